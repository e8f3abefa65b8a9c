#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>

namespace np::testing {

// Valid coding documents for the tests, the benchmarks and the contract
// backend: one note ("note-1" of "patient-1", "encounter-1", tenant "org-1",
// note version 5) coded for a visit on 2026-03-01, each family with an
// available 2026 reference, a completed assessment and one item under review
// with one candidate. Tests change one value at a time.

// "a" * 64 and the like: a valid fingerprint of one repeated digit.
std::string codingHashOf(char digit);

nlohmann::ordered_json codingServiceContextJson();
nlohmann::ordered_json codingReferenceJson(const std::string &family);
nlohmann::ordered_json codingCatalogEntryJson(const std::string &family, const std::string &code = "C-1");
nlohmann::ordered_json codingCandidateJson(const std::string &family, const std::string &id = "candidate-1",
                                           const std::string &evidenceRef = "assessment.problem-1");
nlohmann::ordered_json codingReviewItemJson(const std::string &family, const std::string &id = "item-1");
nlohmann::ordered_json codingFamilyReviewJson(const std::string &family);
nlohmann::ordered_json codingAssessmentStateJson(const std::string &family);
nlohmann::ordered_json codingRecordRevisionJson();
nlohmann::ordered_json codingWorkspaceJson();

// The same document grown to about `bytes` bytes of compact JSON (never
// more): every family holds as many items as fit, each with `candidates`
// candidates. At most 256 items a family, so very large sizes stop short.
nlohmann::ordered_json largeCodingWorkspaceJson(std::size_t bytes, int candidates = 10);

} // namespace np::testing
