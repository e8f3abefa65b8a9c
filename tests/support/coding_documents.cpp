/*
 * Builds JSON fixtures for medical coding, from a single hash up to a complete workspace document.
 * Small builders nest into larger ones: a catalog entry sits in a candidate, a candidate in a
 * review item, an item in a family review, and the reviews in a record revision that the workspace
 * embeds. Ids, versions and fingerprints repeat across these levels, so a value changed in one
 * builder usually has to change in the others that cite it. The last function inflates the
 * workspace towards a requested size.
 */
#include "tests/support/coding_documents.h"

#include <algorithm>
#include <array>

namespace np::testing {
namespace {

using Json = nlohmann::ordered_json;

// Sets the key order of the per-family objects, since ordered_json keeps insertion order, and its
// size divides the byte budget in largeCodingWorkspaceJson.
const std::array<const char *, 5> kFamilies{"icd10cm", "cpt", "rxnorm", "snomedct", "hcpcs"};

// Shared by the reference and the catalog entries, so a candidate cites the release its family
// review names, e.g. "cpt-release-2026".
std::string referenceIdOf(const std::string &family)
{
    return family + "-release-2026";
}

std::string versionOf(const std::string &family)
{
    return family == "cpt" ? "CPT2026" : "2026.1";
}

} // namespace

// Repeats one character 64 times, the length of a SHA-256 in hex. The digit is not checked, so
// callers pass a hex one.
std::string codingHashOf(char digit)
{
    return std::string(64, digit);
}

Json codingServiceContextJson()
{
    return {{"schemaVersion", "coding-service-context-v1"},
            {"serviceDate", "2026-03-01"},
            {"serviceFamily", "office_outpatient"},
            {"patientStatus", "established"},
            {"codingMethod", "mdm"}};
}

Json codingReferenceJson(const std::string &family)
{
    return {{"family", family},
            {"status", "available"},
            {"referenceId", referenceIdOf(family)},
            {"version", versionOf(family)},
            {"contentSha256", codingHashOf('c')},
            {"accessBindingId", "grant-" + family},
            {"effectiveFrom", "2026-01-01"},
            {"effectiveThrough", "2026-12-31"}};
}

Json codingCatalogEntryJson(const std::string &family, const std::string &code)
{
    return {{"family", family},
            {"referenceId", referenceIdOf(family)},
            {"referenceVersion", versionOf(family)},
            {"code", code},
            {"display", "Display of " + code}};
}

Json codingCandidateJson(const std::string &family, const std::string &id, const std::string &evidenceRef)
{
    return {
        {"id", id},
        {"catalog", codingCatalogEntryJson(family)},
        {"evidenceRefs", Json::array({evidenceRef})},
        {"evaluator", {{"provider", "rules"}, {"ruleVersion", "rules-2026.1"}, {"modelVersion", nullptr}}}};
}

Json codingReviewItemJson(const std::string &family, const std::string &id)
{
    return {
        {"id", id},
        {"decision", {{"disposition", "pending_review"}, {"validity", "current"}, {"selection", nullptr}}},
        {"supportStatus", "current"},
        {"dependencies", Json::array({{{"key", "assessment.problem-1"}}})},
        {"candidates", Json::array({codingCandidateJson(family)})}};
}

// The 'b' fingerprint is the same one the record's and the workspace's "source" carry, which ties
// the review to that source.
Json codingFamilyReviewJson(const std::string &family)
{
    return {{"schemaVersion", "coding-review-v2"},
            {"family", family},
            {"assessment", {{"status", "complete"}, {"reason", nullptr}}},
            {"reference", codingReferenceJson(family)},
            {"disposition", "pending_review"},
            {"dispositionOrigin", nullptr},
            {"items", Json::array({codingReviewItemJson(family)})},
            {"sourceFingerprint", codingHashOf('b')}};
}

// "resultRevisionId" names the revision that codingRecordRevisionJson builds, so the finished job
// points at the record in the same workspace.
Json codingAssessmentStateJson(const std::string &family)
{
    return {{"availability", "available"},
            {"job",
             {{"family", family},
              {"jobId", "job-" + family},
              {"status", "succeeded"},
              {"attempts", 1},
              {"reason", nullptr},
              {"resultRevisionId", "coding-revision-3"}}},
            {"retryAvailable", false},
            {"hasAttempt", true},
            {"waitingForPriorAttempt", false}};
}

Json codingRecordRevisionJson()
{
    Json families = Json::object();
    for (const char *family : kFamilies)
        families[family] = codingFamilyReviewJson(family);
    return {{"schemaVersion", "coding-record-revision-v1"},
            {"version", 3},
            {"revisionId", "coding-revision-3"},
            {"recordId", "coding-record-1"},
            {"operationId", "operation-3"},
            {"contentFingerprint", codingHashOf('d')},
            {"source",
             {{"noteId", "note-1"},
              {"patientId", "patient-1"},
              {"encounterId", "encounter-1"},
              {"tenantId", "org-1"},
              {"workflow", "ambient"},
              {"noteVersion", 5},
              {"sourceFingerprint", codingHashOf('b')}}},
            {"families", std::move(families)}};
}

Json codingWorkspaceJson()
{
    Json references = Json::object();
    Json assessments = Json::object();
    for (const char *family : kFamilies) {
        references[family] = codingReferenceJson(family);
        assessments[family] = codingAssessmentStateJson(family);
    }
    return {{"schemaVersion", "canonical-coding-workspace-v1"},
            {"source",
             {{"schemaVersion", "canonical-coding-source-v1"},
              {"noteId", "note-1"},
              {"patientId", "patient-1"},
              {"encounterId", "encounter-1"},
              {"tenantId", "org-1"},
              {"masterRevisionId", "revision-5"},
              {"masterContentFingerprint", codingHashOf('a')},
              {"sourceFingerprint", codingHashOf('b')},
              {"noteVersion", 5},
              {"workflow", "ambient"},
              {"state", "draft"},
              {"serviceContext", codingServiceContextJson()}}},
            {"references", std::move(references)},
            {"coding", codingRecordRevisionJson()},
            {"assessments", std::move(assessments)},
            {"requiresSynchronization", false}};
}

// Sizes are those of compact dump() output. The result stays within the requested bytes unless the
// one-item minimum exceeds them, and the cap of 256 items per family can leave it well below.
Json largeCodingWorkspaceJson(std::size_t bytes, int candidates)
{
    Json document = codingWorkspaceJson();
    // One item of the wanted shape, to learn how many fit.
    const auto itemOf = [candidates](const std::string &family, int index) {
        const std::string n = std::to_string(index);
        Json item = codingReviewItemJson(family, "item-" + n);
        // Both keys already exist in the item, so neither lookup inserts. An insertion could move
        // the members of an ordered_json object and leave the first reference dangling.
        Json &dependencies = item["dependencies"];
        Json &list = item["candidates"];
        list = Json::array();
        for (int c = 0; c < candidates; ++c) {
            // Item 3, candidate 1 gives "evidence.3.1", used both as a dependency and as the
            // candidate's evidence reference, so each reference resolves within its item.
            const std::string key = "evidence." + n + "." + std::to_string(c);
            dependencies.push_back({{"key", key}});
            Json candidate = codingCandidateJson(family, "candidate-" + std::to_string(c), key);
            candidate["catalog"]["code"] = "C" + n + "." + std::to_string(c);
            candidate["catalog"]["display"] = "Suggested code " + n + "." + std::to_string(c)
                                              + " supported by the assessment and plan of the visit";
            list.push_back(std::move(candidate));
        }
        return item;
    };
    const std::size_t base = document.dump().size();
    // Index 99999 has more digits than any index used below (at most 255), so the estimate errs on
    // the large side; the extra byte is the separating comma.
    const std::size_t perItem = itemOf("icd10cm", 99999).dump().size() + 1;
    // Guards the unsigned subtraction, which would wrap to a huge value when the base document is
    // already larger than requested.
    const std::size_t room = bytes > base ? bytes - base : 0;
    // With 100000 bytes of room and 2000 per item, 50 items fit, so each of the five families gets
    // 10.
    const std::size_t perFamily = std::min<std::size_t>(256, room / perItem / kFamilies.size());
    for (const char *family : kFamilies) {
        Json &items = document["coding"]["families"][family]["items"];
        items = Json::array();
        // Keeps at least one item per family even when the budget allows none.
        for (std::size_t i = 0; i < std::max<std::size_t>(perFamily, 1); ++i)
            items.push_back(itemOf(family, int(i)));
    }
    return document;
}

} // namespace np::testing
