// The billing blocks of a draft and the statements a clinician saves on
// them: the medical decision making level and the qualifying time.

#include "tests/support/contract_reply.h"
#include "tests/support/workspace_contract.h"
#include "tests/support/workspace_contract_detail.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

namespace np::test {

using namespace workspace_detail;

namespace {

// Statements are confirmed during the visit, before it is signed.
const char kConfirmedAt[] = "2026-01-05T10:30:00.000Z";
// Eleven and a half minutes of captured conversation.
constexpr long long kActiveCaptureMs = 690000;

// The position in this array is the level number that levelIndex() returns. kLevelLabels and the
// code columns in emCodeOf() are indexed with that number, so all three must keep the same order.
const std::array<const char *, 4> kLevels{"straightforward", "low", "moderate", "high"};
const std::array<const char *, 4> kLevelLabels{"Straightforward", "Low", "Moderate", "High"};
// These are the families for which methodsOf() offers "time". The emergency department offers
// "mdm" alone, so it is left out, and saveStatement() refuses a time statement that names a family
// not in this list.
const std::array<const char *, 4> kTimeFamilies{"office_outpatient", "inpatient_observation",
                                                "nursing_facility", "home_residence"};

// Compares whole JSON values, so null, a number or another spelling such as "Moderate" gives -1.
// saveStatement() must turn that into a refusal before the number is used as an index.
int levelIndex(const Json &level)
{
    for (std::size_t i = 0; i < kLevels.size(); ++i) {
        if (level == kLevels[i])
            return int(i);
    }
    return -1;
}

Json captureEstimate()
{
    // Dividing by 30000 converts milliseconds to minutes and doubles them in one step: 690000 ms
    // is 11.5 minutes, which gives 23. A part of a minute is rounded up, so 690001 ms would give
    // 24.
    return {{"schemaVersion", "billing-time-estimate-v1"},
            {"formulaVersion", "active-capture-times-two-v1"},
            {"status", "available"},
            {"activeCaptureMs", kActiveCaptureMs},
            {"suggestedMinutes", static_cast<long long>(std::ceil(double(kActiveCaptureMs) / 30000.0))},
            {"sourceBasis", "ambient_recording_durations"},
            {"sourceCompleteness", "unverified"}};
}

// The code points to a string literal, while the display is put together for each call and so must
// own its text.
struct EmCode {
    const char *code;
    std::string display;
};

// The E/M code of an MDM level for the kind of visit; the context is one
// serviceContextProblem() accepts with the method "mdm".
EmCode emCodeOf(const Json &context, int level)
{
    const std::string family = textOf(context, "serviceFamily");
    const bool established = context.value("patientStatus", Json()) == "established";
    // The level is not checked here. It must be 0 to 3, because -1 converted to std::size_t would
    // index far past the array.
    const std::string label = kLevelLabels[std::size_t(level)];
    struct Row {
        const char *family;
        bool established;
        std::array<const char *, 4> codes;
        const char *display;
    };
    // The columns follow kLevels from straightforward to high. Where a kind of visit has one code
    // for its two lowest levels, the code is repeated, so that the level can index each row
    // directly.
    static const Row rows[] = {
        {"office_outpatient",
         false,
         {"99202", "99203", "99204", "99205"},
         "Office or other outpatient visit, new patient"},
        {"office_outpatient",
         true,
         {"99212", "99213", "99214", "99215"},
         "Office or other outpatient visit, established patient"},
        {"emergency_department", false, {"99282", "99283", "99284", "99285"}, "Emergency department visit"},
        {"inpatient_observation",
         false,
         {"99221", "99221", "99222", "99223"},
         "Initial hospital inpatient or observation care"},
        {"inpatient_observation",
         true,
         {"99231", "99231", "99232", "99233"},
         "Subsequent hospital inpatient or observation care"},
        {"nursing_facility", false, {"99304", "99304", "99305", "99306"}, "Initial nursing facility care"},
        {"nursing_facility", true, {"99307", "99308", "99309", "99310"}, "Subsequent nursing facility care"},
        {"home_residence",
         false,
         {"99341", "99342", "99344", "99345"},
         "Home or residence visit, new patient"},
        {"home_residence",
         true,
         {"99347", "99348", "99349", "99350"},
         "Home or residence visit, established patient"},
    };
    for (const Row &row : rows) {
        // An established office visit at level 2 matches the second row and gives 99214 with the
        // display "Office or other outpatient visit, established patient, Moderate MDM".
        if (family == row.family && (family == "emergency_department" || established == row.established))
            return {row.codes[std::size_t(level)], std::string(row.display) + ", " + label + " MDM"};
    }
    // A context that passed serviceContextProblem() with the method "mdm" has a row above, so this
    // fallback is for contexts that did not go through that check.
    return {"99499", "Unlisted evaluation and management service"};
}

} // namespace

// The last step reads note.serviceContext, so the context that startCoding() sets should be in
// place first. Without a date in it the MDM block would start as unavailable.
void WorkspaceContract::startBilling(Note &note)
{
    Json &document = note.document;
    Json &revision = document["revision"];
    revision["schemaVersion"] = "master-note-revision-v3";
    // Each statement is kept twice, in the revision and in its workspace block. Both start as
    // null, and saveStatement() changes the two together.
    revision["billingTimeAttestation"] = nullptr;
    revision["billingMdmAttestation"] = nullptr;
    Json families = Json::array();
    for (const char *family : kTimeFamilies)
        families.push_back(family);
    document["billingTime"] = {{"schemaVersion", "billing-time-workspace-v1"},
                               {"captureEstimate", captureEstimate()},
                               {"serviceFamilies", std::move(families)},
                               {"attestation", nullptr}};
    Json levels = Json::array();
    for (std::size_t i = 0; i < kLevels.size(); ++i)
        levels.push_back({{"level", kLevels[i]}, {"label", kLevelLabels[i]}});
    document["billingMdm"] = {
        {"schemaVersion", "billing-mdm-workspace-v1"},
        {"levels", std::move(levels)},
        {"suggestion", {{"level", "low"}, {"evidenceRefs", Json::array({"sections.assessment"})}}},
        {"attestation", nullptr},
        {"referenceStatus", "available"},
        {"referenceReason", nullptr}};
    // The reference status and reason written above are starting values; this replaces them with
    // what holds for the note's date of service.
    followServiceContext(note);
}

// Runs when a draft starts and again when applyCoding() stores a different service context, which
// keeps the reference shown for MDM in step with the date of service.
void WorkspaceContract::followServiceContext(Note &note)
{
    Json &block = note.document["billingMdm"];
    if (!block.is_object())
        return;
    const Json reference = referenceFor("cpt", note.serviceContext);
    block["referenceStatus"] = reference.at("status");
    // When the reference gives no reason, null is written, which clears the reason left by an
    // earlier context.
    block["referenceReason"] = reference.value("reason", Json());
}

// An empty result means that the statement was saved or withdrawn. Each refusal returns before the
// first write, so a refused action leaves the statements as they were.
std::optional<ContractReply> WorkspaceContract::saveStatement(Note &note, const Json &action,
                                                              const QString &account) const
{
    Json &document = note.document;
    Json &revision = document["revision"];
    // Any type other than "mdm_attestation" is handled as a time statement, so the caller must
    // have sorted out other actions before.
    const bool mdm = action.at("type") == "mdm_attestation";
    const char *const blockKey = mdm ? "billingMdm" : "billingTime";
    const char *const revisionKey = mdm ? "billingMdmAttestation" : "billingTimeAttestation";
    if (!document.contains(blockKey) || !document.at(blockKey).is_object())
        return failure(422, "CANONICAL_OPERATION_UNSUPPORTED", "The note has no such billing statement");
    if (!action.contains("attestation"))
        return failure(400, "CANONICAL_OPERATION_INVALID", "attestation is required");
    const Json &input = action.at("attestation");
    // An explicit null withdraws the statement from both places, whereas a missing key was refused
    // above as a malformed action.
    if (input.is_null()) {
        revision[revisionKey] = nullptr;
        document[blockKey]["attestation"] = nullptr;
        return std::nullopt;
    }

    Json attestation;
    if (mdm) {
        // value() throws on anything but an object, so other input becomes -1, and the test of the
        // level then ends the condition below before it reads the input again.
        const int level = input.is_object() ? levelIndex(input.value("mdmLevel", Json())) : -1;
        if (level < 0 || input.value("mdmLevelConfirmed", Json()) != true)
            return failure(422, "BILLING_MDM_ATTESTATION_INVALID", "A confirmed MDM level is required");
        const Json &context = note.serviceContext;
        // The method is compared separately because serviceContextProblem() also accepts a context
        // whose method is null or "time".
        if (context.value("codingMethod", Json()) != "mdm" || serviceContextProblem(context))
            return failure(422, "CODING_SERVICE_CONTEXT_INVALID",
                           "Medical decision making needs a complete service context");
        const Json reference = referenceFor("cpt", context);
        // An unavailable reference holds just the family, status and reason, so reading its id and
        // version for the catalog entry below would throw.
        if (reference.at("status") != "available")
            return failure(422, "CODING_REFERENCE_UNAVAILABLE",
                           "No CPT reference covers the date of service");
        const EmCode code = emCodeOf(context, level);
        // The service context and the reference are copied in whole, because
        // refuseStaleStatement() later compares both with the current ones.
        attestation = {{"schemaVersion", "billing-mdm-attestation-v1"},
                       {"statementVersion", "personal-em-mdm-v1"},
                       {"mdmLevel", kLevels[std::size_t(level)]},
                       {"mdmLevelConfirmed", true},
                       {"actorUserId", utf8(account)},
                       {"confirmedAt", kConfirmedAt},
                       {"serviceContext", context},
                       {"reference", reference},
                       {"catalog",
                        {{"family", "cpt"},
                         {"referenceId", reference.at("referenceId")},
                         {"referenceVersion", reference.at("version")},
                         {"code", code.code},
                         {"display", code.display}}}};
    } else {
        const Json &block = document.at(blockKey);
        const Json family = input.is_object() ? input.value("serviceFamily", Json()) : Json();
        const Json &offered = block.at("serviceFamilies");
        // The family is looked up in the list stored in the note's own block. Missing or malformed
        // input becomes null, which is not among the names startBilling() puts there.
        const bool known = std::find(offered.begin(), offered.end(), family) != offered.end();
        // The integer test must come first, since the range tests convert the value. The upper
        // limit of 1440 minutes is one full day.
        const bool minutes = input.is_object() && isInteger(input, "totalMinutes")
                             && input.at("totalMinutes").get<long long>() >= 1
                             && input.at("totalMinutes").get<long long>() <= 1440;
        if (!known || !minutes || input.value("qualifyingTimeConfirmed", Json()) != true)
            return failure(422, "BILLING_TIME_ATTESTATION_INVALID",
                           "A confirmed service family and 1 to 1440 minutes are required");
        // The minutes are those the clinician entered. The capture estimate is stored beside them
        // and is not compared with them.
        attestation = {{"schemaVersion", "billing-time-attestation-v1"},
                       {"statementVersion", "personal-em-time-v1"},
                       {"qualifyingTimeConfirmed", true},
                       {"serviceFamily", family},
                       {"totalMinutes", input.at("totalMinutes")},
                       {"actorUserId", utf8(account)},
                       {"confirmedAt", kConfirmedAt},
                       {"captureEstimate", block.at("captureEstimate")}};
    }
    // The revision gets a copy first and the block then takes the value itself; in the reverse
    // order the revision would receive a moved-from value.
    revision[revisionKey] = attestation;
    document[blockKey]["attestation"] = std::move(attestation);
    return std::nullopt;
}

// Looks at the MDM statement alone, since a time statement records neither a service context nor a
// reference to compare. An empty result means there is nothing to refuse.
std::optional<ContractReply> WorkspaceContract::refuseStaleStatement(const Note &note) const
{
    const Json &revision = note.document.at("revision");
    const auto found = revision.find("billingMdmAttestation");
    if (found == revision.end() || !found->is_object())
        return std::nullopt;
    // The level was confirmed for a kind of visit and a code edition that no
    // longer hold.
    if (!sameDocument(found->at("serviceContext"), note.serviceContext)
        || !sameDocument(found->at("reference"), referenceFor("cpt", note.serviceContext)))
        return failure(409, "BILLING_MDM_RECONFIRMATION_REQUIRED",
                       "The MDM statement must be confirmed again for the current service context");
    return std::nullopt;
}

} // namespace np::test
