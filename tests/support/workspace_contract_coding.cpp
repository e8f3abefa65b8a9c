// The coding record of each canonical note: its source follows the draft,
// operations make its next revision, assessments finish after a few reads
// and the catalog answers searches.

#include "tests/support/coding_documents.h"
#include "tests/support/contract_backend.h"
#include "tests/support/workspace_contract.h"
#include "tests/support/workspace_contract_detail.h"

#include <QDate>
#include <QRegularExpression>

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

namespace np::test {

using namespace workspace_detail;
using testing::codingCatalogEntryJson;
using testing::codingReferenceJson;
using testing::codingServiceContextJson;

namespace {

// These names are the keys of the record's families, of the assessments and of the references.
// Synchronizing and answering walk this list, so a new family also needs a catalog in catalogOf().
const std::array<const char *, 5> kFamilies{"icd10cm", "cpt", "rxnorm", "snomedct", "hcpcs"};

struct Code {
    const char *code;
    const char *display;
};

// A handful of codes of each family's 2026 edition.
std::vector<Code> catalogOf(const std::string &family)
{
    // The codes that suggestionsFor() names must be listed here, because suggestedItems() reads
    // their catalog entries without checking that they exist.
    if (family == "icd10cm")
        return {{"R05.9", "Cough, unspecified"},
                {"J06.9", "Acute upper respiratory infection, unspecified"},
                {"J20.9", "Acute bronchitis, unspecified"},
                {"I10", "Essential (primary) hypertension"},
                {"E11.9", "Type 2 diabetes mellitus without complications"},
                {"M25.561", "Pain in right knee"}};
    if (family == "cpt")
        return {{"99212", "Office or other outpatient visit, established patient, straightforward MDM"},
                {"99213", "Office or other outpatient visit, established patient, low MDM"},
                {"99214", "Office or other outpatient visit, established patient, moderate MDM"},
                {"99203", "Office or other outpatient visit, new patient, low MDM"},
                {"99204", "Office or other outpatient visit, new patient, moderate MDM"},
                {"99283", "Emergency department visit, low MDM"},
                {"99284", "Emergency department visit, moderate MDM"},
                {"71046", "Radiologic examination, chest; 2 views"},
                {"94640", "Pressurized or nonpressurized inhalation treatment"}};
    if (family == "rxnorm")
        return {{"197361", "Amlodipine 5 MG Oral Tablet"},
                {"308460", "Azithromycin 250 MG Oral Tablet"},
                {"313782", "Acetaminophen 325 MG Oral Tablet"},
                {"860975", "Metformin hydrochloride 500 MG Extended Release Oral Tablet"},
                {"745679", "Albuterol 0.09 MG/ACTUAT Metered Dose Inhaler"}};
    if (family == "snomedct")
        return {{"49727002", "Cough"},
                {"54150009", "Upper respiratory infection"},
                {"10509002", "Acute bronchitis"},
                {"38341003", "Hypertensive disorder"},
                {"44054006", "Diabetes mellitus type 2"}};
    // Any name not handled above ends here and gets the HCPCS codes, so callers check the family
    // with isFamily() or take it from kFamilies.
    return {{"G0438", "Annual wellness visit, initial"},
            {"G0439", "Annual wellness visit, subsequent"},
            {"G2211", "Visit complexity inherent to evaluation and management"},
            {"J7613", "Albuterol, inhalation solution, unit dose, 1 mg"},
            {"A4627", "Spacer, bag or reservoir, for use with metered dose inhaler"}};
}

// An empty result means that the family's table lacks the code; applyCoding() turns that into a
// refused catalog selection. The comparison is exact, so "r05.9" is not found.
std::optional<Json> catalogEntry(const std::string &family, const std::string &code)
{
    for (const Code &entry : catalogOf(family)) {
        if (code == entry.code) {
            Json json = codingCatalogEntryJson(family, entry.code);
            // The display comes from the table above, so searches, suggestions and accepted codes
            // show the same text for a code.
            json["display"] = entry.display;
            return json;
        }
    }
    return std::nullopt;
}

// What the automatic assessment suggests for the demo notes: items, each
// with its codes and the part of the note that supports them. None for the
// families it finds nothing in. The visit's E/M level is an item of its own,
// named for the kind of visit, apart from the other procedures.
struct Suggestion {
    std::string itemId;
    // Each pair is a code and the note section that supports it. The order matters: accepting an
    // item by its id alone takes the first code.
    std::vector<std::pair<const char *, const char *>> codes;
};

std::vector<Suggestion> suggestionsFor(const std::string &family, const Json &serviceContext)
{
    if (family == "icd10cm")
        return {{"icd10cm-1", {{"R05.9", "sections.subjective"}, {"J06.9", "sections.assessment"}}}};
    if (family == "cpt") {
        const Json &service = serviceContext.value("serviceFamily", Json());
        // The established patient codes are the default, so they also serve a visit whose patient
        // status is null. A new patient changes just the codes, while an emergency visit changes
        // the item id as well.
        Suggestion visit{"cpt.office-em",
                         {{"99213", "sections.assessment"}, {"99214", "sections.assessment"}}};
        if (service == "emergency_department")
            visit = {"cpt.emergency-em",
                     {{"99283", "sections.assessment"}, {"99284", "sections.assessment"}}};
        else if (serviceContext.value("patientStatus", Json()) == "new")
            visit.codes = {{"99203", "sections.assessment"}, {"99204", "sections.assessment"}};
        return {visit, {"cpt-2", {{"71046", "sections.subjective"}}}};
    }
    if (family == "snomedct")
        return {{"snomedct-1", {{"49727002", "sections.subjective"}}}};
    // Families without suggestions, here rxnorm and hcpcs, give an empty list, which
    // finishAssessments() records as "leave_blank".
    return {};
}

bool isFamily(const Json &value)
{
    // A true result also tells the caller that the value is a string, so it can be converted
    // without another check.
    return value.is_string() && std::any_of(kFamilies.begin(), kFamilies.end(), [&](const char *name) {
               return value == name;
           });
}

bool isCodingIdentifier(const Json &value)
{
    // Operation ids and item ids must both match this: 1 to 160 characters from letters, digits
    // and _ . : -. An empty string is refused.
    static const QRegularExpression pattern(QStringLiteral("^[a-zA-Z0-9_.:-]{1,160}$"));
    return value.is_string() && pattern.match(QString::fromStdString(value.get<std::string>())).hasMatch();
}

bool isDisposition(const Json &value)
{
    for (const char *name :
         {"pending_review", "review_later", "accepted", "leave_blank", "not_applicable", "rejected"}) {
        if (value == name)
            return true;
    }
    return false;
}

// These two dispositions mean that a decision is still due. One open item is enough for
// settleFamily() to keep the whole family open.
bool isOpen(const Json &disposition)
{
    return disposition == "pending_review" || disposition == "review_later";
}

// A null dispositionOrigin marks a family that nobody has decided on, and finishAssessments()
// fills in suggestions just for such a family. The reference set here is a first value that
// applyCoding() replaces while synchronizing.
Json reviewOf(const std::string &family, const std::string &sourceFingerprint)
{
    return {{"schemaVersion", "coding-review-v2"},
            {"family", family},
            {"assessment", {{"status", "pending"}, {"reason", nullptr}}},
            {"reference", codingReferenceJson(family)},
            {"disposition", "pending_review"},
            {"dispositionOrigin", nullptr},
            {"items", Json::array()},
            {"sourceFingerprint", sourceFingerprint}};
}

Json suggestedItems(const std::string &family, const Json &serviceContext)
{
    Json items = Json::array();
    for (const Suggestion &suggestion : suggestionsFor(family, serviceContext)) {
        Json candidates = Json::array();
        Json dependencies = Json::array();
        for (const auto &[code, ref] : suggestion.codes) {
            // The catalog entry is dereferenced without a check, so a suggested code missing from
            // catalogOf() would be undefined behaviour here.
            candidates.push_back(
                {{"id", "candidate-" + std::string(code)},
                 {"catalog", *catalogEntry(family, code)},
                 {"evidenceRefs", Json::array({ref})},
                 {"evaluator",
                  {{"provider", "rules"}, {"ruleVersion", "rules-2026.1"}, {"modelVersion", nullptr}}}});
            const Json key = {{"key", ref}};
            // A section cited by several codes is listed once. Both office visit codes cite
            // sections.assessment and give one dependency, while icd10cm-1 cites two sections and
            // gives two.
            if (std::find(dependencies.begin(), dependencies.end(), key) == dependencies.end())
                dependencies.push_back(key);
        }
        items.push_back(
            {{"id", suggestion.itemId},
             {"decision",
              {{"disposition", "pending_review"}, {"validity", "current"}, {"selection", nullptr}}},
             {"supportStatus", "current"},
             {"dependencies", std::move(dependencies)},
             {"candidates", std::move(candidates)}});
    }
    return items;
}

// The pointer leads into the review itself, so changes through it are kept. Adding to the items
// array may move its elements, after which the pointer must be fetched again.
Json *itemIn(Json &review, const Json &itemId)
{
    for (Json &item : review["items"]) {
        if (item.at("id") == itemId)
            return &item;
    }
    return nullptr;
}

void decideItem(Json &item, const Json &disposition, const Json &selection)
{
    item["decision"]["disposition"] = disposition;
    // A selection goes with "accepted" alone. Any other disposition clears it, so that a code
    // chosen earlier does not outlive a rejection or a reopening.
    item["decision"]["selection"] = disposition == "accepted" ? selection : Json(nullptr);
}

// Has the same two members as the selection applyCoding() builds for a code picked from the
// catalog, so accepted items look alike whichever way they were chosen.
Json selectionOf(const Json &candidate)
{
    return {{"catalog", candidate.at("catalog")}, {"evidenceRefs", candidate.at("evidenceRefs")}};
}

// The family's disposition after its items changed.
void settleFamily(Json &review)
{
    const Json &items = review["items"];
    // With no items there is nothing to derive from, so the disposition that was set for the
    // family stands.
    if (items.empty())
        return;
    bool open = false;
    bool accepted = false;
    bool uniform = true;
    for (const Json &item : items) {
        const Json &disposition = item["decision"]["disposition"];
        open = open || isOpen(disposition);
        accepted = accepted || disposition == "accepted";
        // Each item is compared with the first, so this stays true just when all of them share one
        // disposition.
        uniform = uniform && disposition == items[0]["decision"]["disposition"];
    }
    // An open item outweighs accepted ones: one accepted and one pending item leave the family at
    // "pending_review", or at "review_later" if it was there already. With none open, one accepted
    // item is enough for "accepted". Otherwise a shared disposition is taken over, and a mix such
    // as "not_applicable" and "rejected" becomes "rejected".
    if (open)
        review["disposition"] = review["disposition"] == "review_later" ? "review_later" : "pending_review";
    else if (accepted)
        review["disposition"] = "accepted";
    else
        review["disposition"] = uniform ? items[0]["decision"]["disposition"] : Json("rejected");
}

// The reply to a refused action.
struct Refusal {
    int status;
    const char *code;
    const char *message;
};

// Takes one of three forms: chosen candidates in "selections", whole items in "itemIds", or
// neither for the family at once. A refusal may come after some items have been changed;
// applyCoding() passes a review from its working copy and drops that copy on a refusal.
std::optional<Refusal> decide(Json &review, const Json &decision)
{
    static const Json kNone = Json::array();
    const Json &disposition = decision.is_object() ? decision.value("disposition", Json()) : Json();
    // A decision that is not an object was read as null and is refused here, so the code below can
    // rely on having an object.
    if (!isDisposition(disposition))
        return Refusal{422, "CANONICAL_CODING_ACTION_INVALID", "Unknown disposition"};
    // Selections are tested first, so itemIds sent along with them are ignored.
    if (decision.contains("selections")) {
        if (disposition != "accepted" || !decision.at("selections").is_array())
            return Refusal{422, "CANONICAL_CODING_ACTION_INVALID", "Selections are accepted codes"};
        for (const Json &pick : decision.at("selections")) {
            Json *item = pick.is_object() ? itemIn(review, pick.value("itemId", Json())) : nullptr;
            const Json *candidate = nullptr;
            // An item that was not found gets the empty list, so an unknown item and an unknown
            // candidate end in the same refusal below.
            const Json &candidates = item ? static_cast<const Json &>((*item)["candidates"]) : kNone;
            for (const Json &entry : candidates) {
                if (entry.at("id") == pick.value("candidateId", Json()))
                    candidate = &entry;
            }
            if (candidate == nullptr)
                return Refusal{422, "CANONICAL_CODING_ITEM_UNKNOWN", "No such suggestion"};
            // Each pick overwrites the item's decision, so when two picks name the same item the
            // later one stands.
            decideItem(*item, disposition, selectionOf(*candidate));
        }
    } else if (decision.contains("itemIds")) {
        if (!decision.at("itemIds").is_array())
            return Refusal{422, "CANONICAL_CODING_ACTION_INVALID", "itemIds must be a list"};
        for (const Json &itemId : decision.at("itemIds")) {
            Json *item = itemIn(review, itemId);
            // An item created by a catalog selection has no candidates, so it cannot be accepted
            // by its id alone; it can still be given any other disposition.
            if (item == nullptr || (disposition == "accepted" && (*item)["candidates"].empty()))
                return Refusal{422, "CANONICAL_CODING_ITEM_UNKNOWN", "No such item to decide"};
            // Accepting by id takes the item's first candidate: for icd10cm-1 that is R05.9 and
            // not J06.9.
            decideItem(*item, disposition,
                       disposition == "accepted" ? selectionOf((*item)["candidates"][0]) : Json());
        }
    } else {
        if (disposition == "accepted")
            return Refusal{422, "CANONICAL_CODING_ACTION_INVALID", "Accepting names the codes accepted"};
        review["disposition"] = disposition;
        review["dispositionOrigin"] = "clinician";
        // A closing disposition such as "rejected" is passed on to each item and clears its
        // selection. An open one changes the family alone and leaves the items' own decisions.
        if (!isOpen(disposition)) {
            for (Json &item : review["items"])
                decideItem(item, disposition, Json());
        }
        // Returns without settleFamily(), which would derive the disposition from the items again:
        // "pending_review" set over items that are all rejected would turn back into "rejected".
        return std::nullopt;
    }
    review["dispositionOrigin"] = "clinician";
    settleFamily(review);
    return std::nullopt;
}

// Checks the shape and leaves the meaning to serviceContextProblem(). All four keys must be
// present, though each may be null, and other keys are dropped, so they cannot affect the source
// fingerprint.
std::optional<Json> serviceContextOf(const Json &context)
{
    if (!context.is_object() || context.value("schemaVersion", Json()) != "coding-service-context-v1")
        return std::nullopt;
    Json normalized = {{"schemaVersion", "coding-service-context-v1"}};
    for (const char *key : {"serviceDate", "serviceFamily", "patientStatus", "codingMethod"}) {
        if (!context.contains(key))
            return std::nullopt;
        const Json &value = context.at(key);
        if (!value.is_null() && !value.is_string())
            return std::nullopt;
        normalized[key] = value;
    }
    return normalized;
}

bool isCalendarDate(const Json &value)
{
    if (!value.is_string())
        return false;
    const QString text = QString::fromStdString(value.get<std::string>());
    static const QRegularExpression shape(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$"));
    const QDate date = QDate::fromString(text, Qt::ISODate);
    // The pattern alone would let 2026-02-30 through, which has no valid QDate. Comparing the text
    // with what Qt writes back requires the exact form, which referenceFor() needs to compare
    // dates as strings.
    return shape.match(text).hasMatch() && date.isValid() && date.toString(Qt::ISODate) == text;
}

// The billing methods each service family offers.
std::optional<std::vector<std::string>> methodsOf(const std::string &family)
{
    // An empty list and an empty optional differ: the first is a known family without a billing
    // method, such as "critical_care", the second an unknown family. serviceContextProblem() has
    // its own message for each.
    if (family == "office_outpatient" || family == "inpatient_observation" || family == "nursing_facility"
        || family == "home_residence")
        return std::vector<std::string>{"mdm", "time"};
    if (family == "emergency_department")
        return std::vector<std::string>{"mdm"};
    if (family == "critical_care" || family == "other")
        return std::vector<std::string>{};
    return std::nullopt;
}

} // namespace

// Derives the reference from the date of service at each call, so the billing and coding code get
// the same answer for the same context. An unavailable result carries a reason in place of the
// reference's own data.
Json workspace_detail::referenceFor(const std::string &family, const Json &serviceContext)
{
    const Json &date = serviceContext.is_object() ? serviceContext.value("serviceDate", Json()) : Json();
    if (!date.is_string())
        return {{"family", family}, {"status", "unavailable"}, {"reason", "service_date_required"}};
    Json reference = codingReferenceJson(family);
    const std::string day = date.get<std::string>();
    // Dates written as YYYY-MM-DD sort as text in calendar order, so no conversion is needed. Both
    // ends of the period are included.
    if (day < reference.at("effectiveFrom").get<std::string>()
        || day > reference.at("effectiveThrough").get<std::string>())
        return {{"family", family}, {"status", "unavailable"}, {"reason", "reference_date_uncovered"}};
    return reference;
}

// Returns the first problem found, or an empty result for an acceptable context. The context must
// have all four keys, each null or a string, as serviceContextOf() ensures; a missing key makes
// at() throw.
std::optional<const char *> workspace_detail::serviceContextProblem(const Json &context)
{
    const Json &date = context.at("serviceDate");
    if (!date.is_null() && !isCalendarDate(date))
        return "The date of service is not a calendar date";
    const Json &status = context.at("patientStatus");
    if (!status.is_null() && status != "new" && status != "established" && status != "not_applicable")
        return "Unknown patient status";
    const Json &method = context.at("codingMethod");
    if (!method.is_null() && method != "mdm" && method != "time")
        return "Unknown coding method";
    const Json &family = context.at("serviceFamily");
    // A context may be filled in step by step, so an empty family is fine as long as no method has
    // been chosen.
    if (family.is_null())
        return method.is_null() ? std::nullopt
                                : std::optional<const char *>("A coding method needs a service family");
    const auto methods = methodsOf(family.get<std::string>());
    if (!methods)
        return "Unknown service family";
    if (method.is_null())
        return std::nullopt;
    // For "critical_care" and "other" the list is empty, so either method is refused. "time" is
    // likewise refused for an emergency visit, which offers "mdm" alone.
    if (std::find(methods->begin(), methods->end(), method.get<std::string>()) == methods->end())
        return "The service family does not offer the coding method";
    // Billing by time puts no condition on the patient status, so the remaining checks are for
    // "mdm".
    if (method != "mdm")
        return std::nullopt;
    // Medical decision making codes differ by patient status; an emergency
    // visit has none.
    if (family == "emergency_department")
        return status == "not_applicable"
                   ? std::nullopt
                   : std::optional<const char *>("An emergency visit has no patient status");
    if (status != "new" && status != "established")
        return "Medical decision making needs a new or established patient";
    return std::nullopt;
}

void WorkspaceContract::startCoding(Note &note)
{
    note.serviceContext = codingServiceContextJson();
    note.serviceContext["serviceDate"] = "2026-01-05";
    // There is no record until a "synchronize" or "service_context" action creates one. Until then
    // codingAnswer() reports that synchronization is required.
    note.codingRecord = nullptr;
}

// Reads just the document and the service context, which lets applyCoding() call it on a temporary
// note that has nothing else filled in.
WorkspaceContract::Json WorkspaceContract::codingSource(const Note &note) const
{
    const Json &document = note.document;
    const Json &revision = document.at("revision");
    const std::string masterFingerprint = revision.at("contentFingerprint").get<std::string>();
    // The source fingerprint hashes the master fingerprint together with the service context, so a
    // change to either makes an existing record out of date. Any status other than "draft" is
    // reported as "signed".
    return {{"schemaVersion", "canonical-coding-source-v1"},
            {"noteId", document.at("noteId")},
            {"patientId", document.at("patientId")},
            {"encounterId", document.at("encounterId")},
            {"tenantId", document.at("organizationId")},
            {"masterRevisionId", revision.at("revisionId")},
            {"masterContentFingerprint", masterFingerprint},
            {"sourceFingerprint", sha256Hex(masterFingerprint + note.serviceContext.dump())},
            {"noteVersion", document.at("noteVersion")},
            {"workflow", document.at("captureMode")},
            {"state", document.at("status") == "draft" ? "draft" : "signed"},
            {"serviceContext", note.serviceContext}};
}

// Builds the whole answer without changing the note. applyCoding() uses it twice: before a change
// to check what the client expects, and afterwards as the reply.
WorkspaceContract::Json WorkspaceContract::codingAnswer(const Note &note) const
{
    const Json source = codingSource(note);
    Json references = Json::object();
    Json assessments = Json::object();
    const std::string noteId = source.at("noteId").get<std::string>();
    for (const char *family : kFamilies) {
        references[family] = referenceFor(family, note.serviceContext);
        // QMap::value() returns a default Family for a name that is missing and does not add it to
        // the map.
        const Family state = note.families.value(QString::fromLatin1(family));
        const bool referenced = references[family].at("status") == "available";
        // Job 0 means that no assessment has been started. Without a reference, a job from an
        // earlier date of service is not shown either.
        if (state.job == 0 || !referenced) {
            assessments[family] = {{"availability", referenced ? "available" : "reference_unavailable"},
                                   {"job", nullptr},
                                   {"retryAvailable", false},
                                   {"hasAttempt", false},
                                   {"waitingForPriorAttempt", false}};
            continue;
        }
        const bool running = state.readsLeft > 0;
        // The job number grows with each start, so for a note "n1" the second icd10cm assessment
        // has the id "n1-icd10cm-job-2". The result revision stays null while the job is running.
        assessments[family] = {
            {"availability", "available"},
            {"job",
             {{"family", family},
              {"jobId", noteId + "-" + family + "-job-" + std::to_string(state.job)},
              {"status", running ? "running" : "succeeded"},
              {"attempts", std::min(state.attempts, 3)},
              {"reason", nullptr},
              {"resultRevisionId",
               running || !state.resultRevisionId ? Json(nullptr) : Json(utf8(*state.resultRevisionId))}}},
            {"retryAvailable", false},
            {"hasAttempt", true},
            {"waitingForPriorAttempt", false}};
    }
    // Compares fingerprints and not note versions, so a new note version with the same content and
    // context needs no synchronization.
    const bool synchronized =
        note.codingRecord.is_object()
        && note.codingRecord["source"].at("sourceFingerprint") == source.at("sourceFingerprint");
    return {{"schemaVersion", "canonical-coding-workspace-v1"},
            {"source", source},
            {"references", std::move(references)},
            {"coding", note.codingRecord},
            {"assessments", std::move(assessments)},
            {"requiresSynchronization", !synchronized}};
}

namespace {

// The record's next revision after `operationId` changed its families.
void nextRevision(Json &record, const std::string &noteId, const std::string &operationId)
{
    // A new record has version 0, so its first revision is 1 with an id ending in "-coding-1". The
    // fingerprint covers the families, so this must run after the last change to them.
    const long long version = record.value("version", 0LL) + 1;
    record["version"] = version;
    record["revisionId"] = noteId + "-coding-" + std::to_string(version);
    record["operationId"] = operationId;
    record["contentFingerprint"] = sha256Hex(record["families"].dump());
}

} // namespace

// Counts one read for each running assessment and completes those that reach zero. getCoding()
// calls this before it builds the answer, so the read that completes an assessment already shows
// its result.
void WorkspaceContract::finishAssessments(Note &note)
{
    bool finished = false;
    for (auto family = note.families.begin(); family != note.families.end(); ++family) {
        // Families that are not running are skipped before the decrement. With two reads left, the
        // first read brings the count to 1 and moves on, and the second brings it to 0 and goes
        // past this test.
        if (family->readsLeft <= 0 || --family->readsLeft > 0)
            continue;
        finished = true;
        // startAssessment() in applyCoding() sets the count together with the record's family
        // entry, so a family that gets here has a review to complete.
        Json &review = note.codingRecord["families"][utf8(family.key())];
        review["assessment"]["status"] = "complete";
        // Suggestions fill a family the clinician has not worked on yet.
        if (review["items"].empty() && review["dispositionOrigin"].is_null()) {
            // A family with items, or with an origin already set, gets the status "complete" and
            // nothing else, so a retry does not overwrite the clinician's work.
            review["items"] = suggestedItems(utf8(family.key()), note.serviceContext);
            if (review["items"].empty()) {
                review["disposition"] = "leave_blank";
                review["dispositionOrigin"] = "no_supported_candidate";
            }
        }
    }
    // A read that completes nothing makes no new revision, so the revision and version the client
    // holds remain valid for its next operation.
    if (!finished)
        return;
    const std::string noteId = note.document.at("noteId").get<std::string>();
    // Families that finish in the same read share one revision. The operation id uses the number
    // nextRevision() is about to assign: at version 1 they end in "-assessment-2" and "-coding-2".
    nextRevision(note.codingRecord, noteId,
                 noteId + "-assessment-" + std::to_string(note.codingRecord.value("version", 0LL) + 1));
    const QString revisionId = QString::fromStdString(note.codingRecord.at("revisionId").get<std::string>());
    // A second pass is needed because the revision id does not exist until nextRevision() has run.
    // Families that already have a result keep their older id.
    for (Family &family : note.families) {
        if (family.readsLeft == 0 && !family.resultRevisionId)
            family.resultRevisionId = revisionId;
    }
}

// Reading moves running assessments forward, so repeated requests can give different answers and a
// newer record.
ContractReply WorkspaceContract::getCoding(const ContractRequest &request)
{
    if (auto refused = refuse(request))
        return *refused;
    Note &note = *find(request);
    ++note.codingReads;
    finishAssessments(note);
    return ContractReply::json(200, codingAnswer(note));
}

// Shows the same answer as getCoding() without counting a read or advancing an assessment. An
// unknown note gives an empty result.
std::optional<WorkspaceContract::Json> WorkspaceContract::coding(const QString &noteId) const
{
    const auto found = m_notes.constFind(noteId);
    return found == m_notes.constEnd() ? std::nullopt : std::optional<Json>(codingAnswer(*found));
}

// Checks the request first, then works on copies of the record, the family states and the service
// context, and stores them together at the end. A refusal anywhere before that leaves the note's
// coding data as it was.
ContractReply WorkspaceContract::applyCoding(const ContractRequest &request)
{
    if (auto refused = refuse(request))
        return *refused;
    Note &note = *find(request);
    const auto body = request.objectBody();
    if (!body || !isCodingIdentifier(body->value("operationId", Json())) || !body->contains("action")
        || !body->at("action").is_object() || !isText(body->at("action"), "type"))
        return failure(400, "CANONICAL_CODING_OPERATION_INVALID", "operationId and action are required");
    const QString operationId = QString::fromStdString(body->at("operationId").get<std::string>());
    // This must come before the conflict check: a repeated request still carries the revision and
    // version from before its first run, and would be refused as a conflict although it had
    // succeeded.
    if (auto replay = replayOf(note.codingReplies, operationId))
        return *replay;

    const Json current = codingAnswer(note);
    const Json &source = current.at("source");
    const Json &record = note.codingRecord;
    // Before the first record exists, the client has to expect a null revision and version 0.
    const Json expectedRevision = record.is_object() ? record.at("revisionId") : Json(nullptr);
    const Json expectedVersion = record.is_object() ? record.at("version") : Json(0);
    // A left out expectation is read as null, so it counts as a conflict, except for the coding
    // revision of a note without a record. An assessment that finished since the client's last
    // look also changes the version and ends here.
    if (body->value("expectedNoteVersion", Json()) != source.at("noteVersion")
        || body->value("expectedMasterRevisionId", Json()) != source.at("masterRevisionId")
        || body->value("expectedSourceFingerprint", Json()) != source.at("sourceFingerprint")
        || body->value("expectedCodingRevisionId", Json()) != expectedRevision
        || body->value("expectedCodingVersion", Json()) != expectedVersion)
        return failure(409, "CANONICAL_CODING_CONFLICT", "The coding record changed since it was loaded");

    const Json &action = body->at("action");
    const std::string type = action.at("type").get<std::string>();
    // These two actions bring an outdated record up to date, so they are the ones allowed while
    // synchronization is required. They cover all families, which is why they need no family name.
    const bool synchronizing = type == "synchronize" || type == "service_context";
    if (current.at("requiresSynchronization").get<bool>() && !synchronizing)
        return failure(409, "CANONICAL_CODING_SYNCHRONIZATION_REQUIRED",
                       "The coding record must be synchronized");
    const Json &familyName = action.value("family", Json());
    if (!synchronizing && !isFamily(familyName))
        return failure(422, "CANONICAL_CODING_ACTION_INVALID", "Unknown code family");

    Json next = record;
    QMap<QString, Family> families = note.families;
    // Starts or restarts one family's assessment in the working copies. The attempts stop at 3
    // while the job number keeps growing, so synchronizing after three attempts still starts job
    // 4.
    const auto startAssessment = [&](const std::string &family) {
        Family &state = families[QString::fromStdString(family)];
        state.readsLeft = kAssessmentReads;
        state.attempts = std::min(state.attempts + 1, 3);
        ++state.job;
        // finishAssessments() sets a result id just where there is none, so the old one must go or
        // the new job would report an earlier revision.
        state.resultRevisionId.reset();
        next["families"][family]["assessment"] = {{"status", "pending"}, {"reason", nullptr}};
    };
    Json serviceContext = note.serviceContext;
    if (synchronizing) {
        if (type == "service_context") {
            const auto context = serviceContextOf(action.value("context", Json()));
            if (!context)
                return failure(422, "CODING_SERVICE_CONTEXT_INVALID", "The service context is not valid");
            // With m_checkServiceContexts off, a combination that breaks these rules is stored all
            // the same; the shape was checked above in either case.
            if (const auto problem = serviceContextProblem(*context); problem && m_checkServiceContexts)
                return failure(422, "CODING_SERVICE_CONTEXT_INVALID", *problem);
            serviceContext = *context;
        }
        // The record is computed again from the draft as it stands.
        Note rebasedNote;
        // The new context is not in the note yet, so the source is computed from a temporary note
        // that joins the current draft with it.
        rebasedNote.document = note.document;
        rebasedNote.serviceContext = serviceContext;
        const Json rebased = codingSource(rebasedNote);
        // The first synchronization creates the record. The blank ids and version 0 are filled in
        // by nextRevision() below, and the empty source is replaced right after this block.
        if (!next.is_object()) {
            next = {{"schemaVersion", "coding-record-revision-v1"},
                    {"version", 0},
                    {"revisionId", ""},
                    {"recordId", rebased.at("noteId").get<std::string>() + "-coding"},
                    {"operationId", ""},
                    {"contentFingerprint", ""},
                    {"source", Json::object()},
                    {"families", Json::object()}};
            for (const char *family : kFamilies)
                next["families"][family] =
                    reviewOf(family, rebased.at("sourceFingerprint").get<std::string>());
        }
        // The fingerprint stored here is the one codingAnswer() compares with the current source
        // to tell whether the record is out of date.
        next["source"] = {{"noteId", rebased.at("noteId")},
                          {"patientId", rebased.at("patientId")},
                          {"encounterId", rebased.at("encounterId")},
                          {"tenantId", rebased.at("tenantId")},
                          {"workflow", rebased.at("workflow")},
                          {"noteVersion", rebased.at("noteVersion")},
                          {"sourceFingerprint", rebased.at("sourceFingerprint")}};
        for (const char *family : kFamilies) {
            Json &review = next["families"][family];
            review["sourceFingerprint"] = rebased.at("sourceFingerprint");
            review["reference"] = referenceFor(family, serviceContext);
            if (review["reference"].at("status") == "available") {
                // Items and decisions the family already has are kept; the new assessment fills in
                // suggestions just where nothing was decided. This runs even if the source has not
                // changed.
                startAssessment(family);
                continue;
            }
            // Without a reference nothing can be suggested or chosen.
            families[QString::fromLatin1(family)].readsLeft = 0;
            review["assessment"] = {{"status", "unavailable"}, {"reason", review["reference"].at("reason")}};
            review["items"] = Json::array();
            review["disposition"] = "pending_review";
            // Resetting the origin to null lets the suggestions come back once a later date of
            // service is covered by a reference.
            review["dispositionOrigin"] = nullptr;
        }
    } else {
        const std::string family = familyName.get<std::string>();
        Json &review = next["families"][family];
        // Reading the reference stored in the record is enough here, since an outdated record was
        // refused above.
        const bool referenced = review["reference"].value("status", Json()) == "available";
        // Decisions and reopening remain possible without a reference; a retry and a catalog
        // selection need its codes.
        if (!referenced && (type == "assessment_retried" || type == "catalog_selection"))
            return failure(409, "CODING_REFERENCE_UNAVAILABLE",
                           "No code reference covers the date of service");
        if (type == "clinician_decision") {
            if (const auto refusal = decide(review, action.value("decision", Json())))
                return failure(refusal->status, refusal->code, refusal->message);
        } else if (type == "reopened") {
            // The item is optional. Without one the family alone is reopened and its items keep
            // their decisions and selections.
            if (action.contains("itemId")) {
                Json *item = itemIn(review, action.at("itemId"));
                if (item == nullptr)
                    return failure(422, "CANONICAL_CODING_ITEM_UNKNOWN", "No such item to reopen");
                decideItem(*item, "pending_review", Json());
            }
            // The family's disposition is set directly and not through settleFamily(), which would
            // close it again when no item is open.
            review["disposition"] = "pending_review";
            review["dispositionOrigin"] = "clinician_reopened";
        } else if (type == "assessment_retried") {
            // The synchronization that creates the record counts as the first attempt, which
            // leaves two retries if nothing else starts an assessment.
            if (families.value(QString::fromStdString(family)).attempts >= 3)
                return failure(409, "CANONICAL_ASSESSMENT_RETRY_UNAVAILABLE", "No attempts are left");
            startAssessment(family);
        } else if (type == "catalog_selection") {
            const auto entry = catalogEntry(family, textOf(action, "code"));
            // Testing the item id here also guarantees that the key exists, which the at() calls
            // below depend on.
            if (!entry || !isCodingIdentifier(action.value("itemId", Json())))
                return failure(422, "CANONICAL_CODING_ACTION_INVALID",
                               "The code is not in the family's catalog");
            Json *item = itemIn(review, action.at("itemId"));
            // An unknown item id adds a new item without candidates. For a known one just the
            // decision changes, and its suggested candidates remain.
            if (item == nullptr) {
                review["items"].push_back({{"id", action.at("itemId")},
                                           {"decision", Json::object()},
                                           {"supportStatus", "current"},
                                           {"dependencies", Json::array()},
                                           {"candidates", Json::array()}});
                // The pointer is taken after the item has been added, because adding can move the
                // whole array.
                item = &review["items"].back();
            }
            // The code was picked by hand, so the evidence names the selection itself and not a
            // section of the note.
            decideItem(*item, "accepted",
                       {{"catalog", *entry}, {"evidenceRefs", Json::array({"clinician.selection"})}});
            (*item)["decision"]["validity"] = "current";
            review["dispositionOrigin"] = "clinician";
            // Picking one code does not close the family while other items are open: with
            // icd10cm-1 still pending, the family stays at "pending_review".
            settleFamily(review);
        } else {
            return failure(422, "CANONICAL_CODING_ACTION_UNSUPPORTED", "The action is not supported");
        }
    }
    const std::string noteId = note.document.at("noteId").get<std::string>();
    // From here on nothing is refused. The revision is made once all families have their final
    // content, and then the copies replace the note's own data.
    nextRevision(next, noteId, utf8(operationId));
    note.codingRecord = std::move(next);
    note.families = std::move(families);
    // The context is stored before followServiceContext() runs, because that call reads it from
    // the note to update the MDM block.
    if (note.serviceContext != serviceContext) {
        note.serviceContext = std::move(serviceContext);
        followServiceContext(note);
    }

    // Built from the updated note, so it carries the new revision and version that the client must
    // send with its next operation. The reply is filed in codingReplies under the operation id,
    // the place the replay check above looks in.
    Json answer = codingAnswer(note);
    answer["replay"] = false;
    answer["appliedRevisionId"] = note.codingRecord.at("revisionId");
    return remember(note.codingReplies, operationId, answer);
}

// Searches one family's codes and leaves the note unchanged. The client must name the source and
// the reference it works with, so that codes of another edition are not offered for the current
// date of service.
ContractReply WorkspaceContract::searchCatalog(const ContractRequest &request)
{
    if (auto refused = refuse(request))
        return *refused;
    const Note &note = *find(request);
    const auto body = request.objectBody();
    if (!body || !isFamily(body->value("family", Json())) || !body->value("query", Json()).is_string()
        || !body->value("reference", Json()).is_object())
        return failure(400, "CANONICAL_CATALOG_SEARCH_INVALID", "family, reference and query are required");
    const QString query = QString::fromStdString(body->at("query").get<std::string>()).trimmed();
    // The length is tested after trimming, so a single letter between spaces is refused.
    if (query.size() < 2 || query.size() > 200)
        return failure(400, "CANONICAL_CATALOG_SEARCH_INVALID", "The query must have 2 to 200 characters");
    const Json source = codingSource(note);
    if (body->value("expectedSourceFingerprint", Json()) != source.at("sourceFingerprint"))
        return failure(409, "CANONICAL_CODING_CONFLICT", "The coding record changed since it was loaded");
    const std::string family = body->at("family").get<std::string>();
    // Tested before the comparison below, so a date without a reference gets its own error and not
    // the one for a changed reference.
    if (referenceFor(family, note.serviceContext).at("status") != "available")
        return failure(409, "CODING_REFERENCE_UNAVAILABLE", "No code reference covers the date of service");
    if (!sameDocument(body->at("reference"), referenceFor(family, note.serviceContext)))
        return failure(409, "CANONICAL_CODING_REFERENCE_CHANGED", "The code reference changed");

    // A missing or non-integer limit means 20; other values are brought into range, so 0 becomes 1
    // and 500 becomes 20.
    const int limit = isInteger(*body, "limit") ? std::clamp(body->at("limit").get<int>(), 1, 20) : 20;
    Json entries = Json::array();
    for (const Code &code : catalogOf(family)) {
        const QString text =
            QString::fromLatin1(code.code) + QLatin1Char(' ') + QString::fromLatin1(code.display);
        // The query is matched as one piece of text against the code and display together,
        // ignoring case. "cough" finds R05.9 and "j20" finds J20.9, but "cough unspecified" finds
        // nothing because of the comma in the display.
        if (text.contains(query, Qt::CaseInsensitive) && int(entries.size()) < limit)
            entries.push_back(*catalogEntry(family, code.code));
    }
    return ContractReply::json(200, {{"reference", body->at("reference")},
                                     {"sourceFingerprint", source.at("sourceFingerprint")},
                                     {"entries", std::move(entries)}});
}

} // namespace np::test
