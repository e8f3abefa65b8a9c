#pragma once

#include "app/workspace/coding_workspace.h"

namespace np::fuzzing {

// The promises of the coding records that every accepted input must keep;
// each breach ends the run through fail(reader, ...).
void checkCatalogEntry(const char *reader, const CodingCatalogEntry &entry);
void checkCandidate(const char *reader, const SupportedCodeCandidate &candidate);
void checkItem(const char *reader, const CodingReviewItem &item);
void checkReview(const char *reader, const CodingFamilyReview &review);
void checkAssessment(const char *reader, const CanonicalCodingAssessmentState &state);
// Also: the context's written form reads back as the same context.
void checkServiceContext(const char *reader, const CodingServiceContext &context);
void checkWorkspace(const char *reader, const CanonicalCodingWorkspace &record);

} // namespace np::fuzzing
