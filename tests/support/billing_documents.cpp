#include "tests/support/billing_documents.h"

#include "foundation/format_exception.h"

namespace np::test {

using Json = nlohmann::ordered_json;

Json billingCptReference()
{
    return Json{
        {"status", "available"},
        {"family", "cpt"},
        {"referenceId", "cpt-2026-ama"},
        {"version", "CPT2026"},
        {"contentSha256", "6f1ed002ab5595859014ebf0951522d9b4a2c81bee1e4c2d6d5c1a9e8f0b3c7a"},
        {"effectiveFrom", "2026-01-01"},
        {"effectiveThrough", "2026-12-31"},
        {"accessBindingId", "tenant-7.cpt:binding_2"},
    };
}

Json billingMdmAttestation()
{
    return Json{
        {"schemaVersion", "billing-mdm-attestation-v1"},
        {"statementVersion", "personal-em-mdm-v1"},
        {"mdmLevel", "moderate"},
        {"mdmLevelConfirmed", true},
        {"actorUserId", "clinician_17"},
        {"confirmedAt", "2026-03-10T14:22:05.120Z"},
        {"serviceContext", Json{{"schemaVersion", "coding-service-context-v1"},
                                {"serviceDate", "2026-03-10"},
                                {"serviceFamily", "office_outpatient"},
                                {"patientStatus", "established"},
                                {"codingMethod", "mdm"}}},
        {"reference", billingCptReference()},
        {"catalog", Json{{"family", "cpt"},
                         {"referenceId", "cpt-2026-ama"},
                         {"referenceVersion", "CPT2026"},
                         {"code", "99214"},
                         {"display", "Office or other outpatient visit, established patient, moderate MDM"}}},
    };
}

Json billingMdmWorkspace(const Json &attestation)
{
    return Json{
        {"schemaVersion", "billing-mdm-workspace-v1"},
        {"levels", Json::array({Json{{"level", "low"}, {"label", "Low"}},
                                Json{{"level", "moderate"}, {"label", "Moderate"}}})},
        {"suggestion",
         Json{{"level", "moderate"}, {"evidenceRefs", Json::array({"assessment.plan", "hpi.onset"})}}},
        {"attestation", attestation},
        {"referenceStatus", "available"},
        {"referenceReason", nullptr},
    };
}

Json billingTimeEstimate()
{
    return Json{
        {"schemaVersion", "billing-time-estimate-v1"},
        {"formulaVersion", "active-capture-times-two-v1"},
        {"status", "available"},
        {"activeCaptureMs", 600000},
        {"suggestedMinutes", 20},
        {"sourceBasis", "ambient_recording_durations"},
        {"sourceCompleteness", "unverified"},
    };
}

Json billingUnavailableTimeEstimate()
{
    return Json{
        {"schemaVersion", "billing-time-estimate-v1"},
        {"formulaVersion", "active-capture-times-two-v1"},
        {"status", "unavailable"},
        {"activeCaptureMs", nullptr},
        {"suggestedMinutes", nullptr},
        {"sourceBasis", nullptr},
        {"sourceCompleteness", "unavailable"},
    };
}

Json billingTimeAttestation()
{
    return Json{
        {"schemaVersion", "billing-time-attestation-v1"},
        {"statementVersion", "personal-em-time-v1"},
        {"qualifyingTimeConfirmed", true},
        {"serviceFamily", "office_outpatient"},
        {"totalMinutes", 45},
        {"actorUserId", "clinician_17"},
        {"confirmedAt", "2026-03-10T09:22:05-05:00"},
        {"captureEstimate", billingTimeEstimate()},
    };
}

Json billingTimeWorkspace(const Json &attestation)
{
    return Json{
        {"schemaVersion", "billing-time-workspace-v1"},
        {"captureEstimate", billingTimeEstimate()},
        {"serviceFamilies", Json::array({"office_outpatient", "home_residence"})},
        {"attestation", attestation},
    };
}

Json withKeysReversed(const Json &value)
{
    if (value.is_object()) {
        Json copy = Json::object();
        for (auto it = value.rbegin(); it != value.rend(); ++it)
            copy[it.key()] = withKeysReversed(it.value());
        return copy;
    }
    if (value.is_array()) {
        Json copy = Json::array();
        for (const auto &element : value)
            copy.push_back(withKeysReversed(element));
        return copy;
    }
    return value;
}

std::function<void(Json &)> setAt(const char *pointer, Json value)
{
    return [pointer, value](Json &json) { json[Json::json_pointer(pointer)] = value; };
}

std::function<void(Json &)> eraseAt(const char *pointer)
{
    return [pointer](Json &json) {
        const Json::json_pointer path(pointer);
        json[path.parent_pointer()].erase(path.back());
    };
}

BlockChange blockOnly(std::function<void(Json &)> change)
{
    return [change](Json &json, std::optional<Json> &) { change(json); };
}

std::vector<BlockCase> statementPairingCases(const std::string &invalid)
{
    const std::string accepted = "accepted";
    return {
        {"StatementKeysInAnotherOrder",
         [](Json &block, std::optional<Json> &) {
             block["attestation"] = withKeysReversed(block["attestation"]);
         },
         accepted},
        {"RevisionKeysInAnotherOrder",
         [](Json &, std::optional<Json> &revision) { revision = withKeysReversed(*revision); }, accepted},
        {"RevisionHasNoStatement", [](Json &, std::optional<Json> &revision) { revision.reset(); }, invalid},
        {"RevisionStatementNull", [](Json &, std::optional<Json> &revision) { revision = nullptr; }, invalid},
        {"BlockHasNoStatement", blockOnly(setAt("/attestation", nullptr)), invalid},
        {"NeitherHasAStatement",
         [](Json &block, std::optional<Json> &revision) {
             block["attestation"] = nullptr;
             revision.reset();
         },
         accepted},
        {"NeitherHasAStatementRevisionNull",
         [](Json &block, std::optional<Json> &revision) {
             block["attestation"] = nullptr;
             revision = nullptr;
         },
         accepted},
        {"RevisionHasAnExtraKey", [](Json &, std::optional<Json> &revision) { (*revision)["note"] = "x"; },
         invalid},
        // The same value on both sides that is no statement: the comparison
        // passes and the block's own reading refuses it.
        {"StatementNotObject",
         [](Json &block, std::optional<Json> &revision) {
             block["attestation"] = "statement";
             revision = "statement";
         },
         invalid},
    };
}

BlockInput blockInput(const Json &input)
{
    if (input.is_array() && input.size() == 2)
        return {&input[0], input[1]};
    if (input.is_object() && input.contains("attestation"))
        return {&input, input["attestation"]};
    return {&input, std::nullopt};
}

std::string readOutcome(const std::function<void()> &read)
{
    try {
        read();
        return "accepted";
    } catch (const FormatException &error) {
        return error.message().toStdString();
    }
}

} // namespace np::test
