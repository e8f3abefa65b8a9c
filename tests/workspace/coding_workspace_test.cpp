// The coding workspace document: its reader, rule by rule, and the questions
// the coding controller and panels ask of the record.

#include "app/workspace/coding_workspace.h"
#include "app/workspace/draft_workspace.h"
#include "tests/support/coding_documents.h"
#include "tests/support/draft_documents.h"
#include "tests/workspace/coding_test_support.h"

#include <gtest/gtest.h>

namespace np {
namespace {

using Json = nlohmann::ordered_json;
using testing::codingAssessmentStateJson;
using testing::codingCatalogEntryJson;
using testing::codingFamilyReviewJson;
using testing::codingHashOf;
using testing::codingReferenceJson;
using testing::CodingRefusal;
using testing::codingReviewItemJson;
using testing::codingWorkspaceJson;
using testing::refusalOf;

// Answers a value of the wrong shape, such as a list where an object belongs, and also a required
// text that is blank, absent or too long. Because several steps share it, the rows that test order
// pair it with a rule that has a different message.
constexpr char kResponse[] = "Invalid coding response";
// Answers a wrong number of assessments. Five entries under a wrong name pass this count and fail
// later, when the reader looks up each family.
constexpr char kAllAssessments[] = "All coding assessment families are required";
constexpr char kWorkspace[] = "Unsupported coding workspace response";
constexpr char kContext[] = "Invalid coding context";
constexpr char kReference[] = "Invalid coding reference";
constexpr char kDates[] = "Invalid coding reference dates";
constexpr char kPolicy[] = "Invalid coding reference selection policy";
// Answers a review that does not fit the family slot it is stored under or the workspace reference
// beside it. The next message is for the record as a whole, compared with the source of the
// document, and the one after that for rules inside a single review.
constexpr char kFamilyBinding[] = "Invalid coding family binding";
constexpr char kRevisionBinding[] = "Invalid coding revision binding";
constexpr char kReview[] = "Unsupported coding review response";
constexpr char kAvailability[] = "Unsupported coding assessment availability";
// Covers the flags around a job: attempted, retry available, waiting. The assessment message below
// it covers the fields of the job itself.
constexpr char kRecovery[] = "Invalid coding recovery state";
constexpr char kAssessment[] = "Invalid coding assessment state";
constexpr char kIdentifier[] = "Invalid coding identifier";
constexpr char kFingerprint[] = "Invalid coding fingerprint";
constexpr char kList[] = "Invalid coding list";

// Returns a reference into the document, so a write through it changes the document. The non-const
// operator[] adds an absent key as null, so calling this after dropRecord would bring a coding
// object back. ordered_json keeps its members in a vector, so a reference held across the adding
// or erasing of a sibling key may no longer be valid.
Json &review(Json &doc, const char *family)
{
    return doc["coding"]["families"][family];
}

// Like review, this creates what it does not find: on an assessment without a job it would add a
// null one.
Json &job(Json &doc, const char *family)
{
    return doc["assessments"][family]["job"];
}

// A record-less document: the note has never been coded.
void dropRecord(Json &doc)
{
    // Both steps belong together. A document without a record is refused unless it also says that
    // synchronization is due, as NoRecordWithoutSynchronization shows.
    doc.erase("coding");
    doc["requiresSynchronization"] = true;
}

// The suites below share this fixture and together fix the reader's order: shape of the top-level
// parts, count of assessments, envelope, service context, then family by family the assessment,
// the reference and the review, and after the families the record's binding and the ids of the
// source. A step moved in the reader can change which message a document with two errors gets, and
// the rows named "Before" are there to notice it.
class CodingWorkspaceRefusals : public ::testing::TestWithParam<CodingRefusal> {};

TEST_P(CodingWorkspaceRefusals, NameTheFirstRuleBroken)
{
    // The starting document passes the reader unchanged, as ReadsEveryFieldOfTheRecord shows, so
    // the refusal comes from the row's change.
    Json doc = codingWorkspaceJson();
    GetParam().change(doc);
    EXPECT_EQ(refusalOf([&] { CanonicalCodingWorkspace::fromJson(doc); }), GetParam().message);
}

// Step 1 and the envelope.
INSTANTIATE_TEST_SUITE_P(
    Envelope, CodingWorkspaceRefusals,
    ::testing::Values(
        CodingRefusal{"SourceNotAnObject", [](Json &d) { d["source"] = "note-1"; }, kResponse},
        CodingRefusal{"ReferencesAList", [](Json &d) { d["references"] = Json::array(); }, kResponse},
        CodingRefusal{"CodingAString", [](Json &d) { d["coding"] = "none"; }, kResponse},
        CodingRefusal{"AssessmentsNull", [](Json &d) { d["assessments"] = nullptr; }, kResponse},
        CodingRefusal{"FourAssessments", [](Json &d) { d["assessments"].erase("hcpcs"); }, kAllAssessments},
        CodingRefusal{"SchemaVersion", [](Json &d) { d["schemaVersion"] = "canonical-coding-workspace-v2"; },
                      kWorkspace},
        CodingRefusal{"SourceSchemaVersion", [](Json &d) { d["source"]["schemaVersion"] = "coding-source-v1"; },
                      kWorkspace},
        CodingRefusal{"NoteVersionZero", [](Json &d) { d["source"]["noteVersion"] = 0; }, kWorkspace},
        CodingRefusal{"NoteVersionWithFraction", [](Json &d) { d["source"]["noteVersion"] = 5.0; }, kWorkspace},
        CodingRefusal{"NoteVersionAsText", [](Json &d) { d["source"]["noteVersion"] = "5"; }, kWorkspace},
        CodingRefusal{"NoteVersionBeyond64Bits",
                      [](Json &d) { d["source"]["noteVersion"] = 18446744073709551615ull; }, kWorkspace},
        CodingRefusal{"CodingVersionNegative", [](Json &d) { d["coding"]["version"] = -1; }, kWorkspace},
        CodingRefusal{"CodingVersionWithFraction", [](Json &d) { d["coding"]["version"] = 3.0; }, kWorkspace},
        CodingRefusal{"SynchronizationMissing", [](Json &d) { d.erase("requiresSynchronization"); }, kWorkspace},
        CodingRefusal{"SynchronizationAsText", [](Json &d) { d["requiresSynchronization"] = "false"; },
                      kWorkspace},
        CodingRefusal{"NoRecordWithoutSynchronization",
                      [](Json &d) {
                          // dropRecord sets the flag to true, so it has to run before the flag is
                          // put back to false.
                          dropRecord(d);
                          d["requiresSynchronization"] = false;
                      },
                      kWorkspace},
        CodingRefusal{"NullRecordWithoutSynchronization", [](Json &d) { d["coding"] = nullptr; }, kWorkspace},
        CodingRefusal{"UnknownWorkflow", [](Json &d) { d["source"]["workflow"] = "dictation"; }, kWorkspace},
        CodingRefusal{"UnknownState", [](Json &d) { d["source"]["state"] = "final"; }, kWorkspace},
        CodingRefusal{"SixReferences", [](Json &d) { d["references"]["loinc"] = codingReferenceJson("loinc"); },
                      kWorkspace},
        CodingRefusal{"ReplayAsText",
                      [](Json &d) {
                          // A proper applied revision is supplied so that the type of the replay
                          // flag is the one thing wrong.
                          d["replay"] = "true";
                          d["appliedRevisionId"] = "coding-revision-3";
                      },
                      kWorkspace},
        CodingRefusal{"ReplayWithoutAppliedRevision", [](Json &d) { d["replay"] = true; }, kWorkspace},
        CodingRefusal{"ReplayWithNullAppliedRevision",
                      [](Json &d) {
                          // The flag is false here, and a null applied revision is still refused.
                          // The document needs a text or, when it carries no replay flag, no key
                          // at all.
                          d["replay"] = false;
                          d["appliedRevisionId"] = nullptr;
                      },
                      kWorkspace},
        CodingRefusal{"AppliedRevisionNumberWithoutReplay", [](Json &d) { d["appliedRevisionId"] = 3; },
                      kWorkspace},
        // Two rules at once: the earlier step decides.
        CodingRefusal{"ShapeBeforeEnvelope",
                      [](Json &d) {
                          // The schema version alone would give the workspace message. The
                          // response message shows that the shape of the parts is checked before
                          // the envelope's values.
                          d["schemaVersion"] = "other-v1";
                          d["references"] = nullptr;
                      },
                      kResponse},
        CodingRefusal{"AssessmentCountBeforeEnvelope",
                      [](Json &d) {
                          // Four assessments are counted before the schema version is looked at,
                          // so the count message wins over the workspace one.
                          d["schemaVersion"] = "other-v1";
                          d["assessments"].erase("cpt");
                      },
                      kAllAssessments},
        CodingRefusal{"EnvelopeBeforeContext",
                      [](Json &d) {
                          // The state fails in the envelope and the coding method in the service
                          // context. The workspace message shows that the envelope is finished
                          // before the context is read.
                          d["source"]["state"] = "final";
                          d["source"]["serviceContext"]["codingMethod"] = "units";
                      },
                      kWorkspace}),
    testing::refusalName);

// The context keys have to be present even when their value is null: erasing patientStatus is
// refused, while the round trip of a default context further down is accepted with nulls. The
// service date has to be a text naming a real day and nothing more, so 2025-02-30, a day with a
// time, and the number 20260301 fail alike.
INSTANTIATE_TEST_SUITE_P(
    ServiceContext, CodingWorkspaceRefusals,
    ::testing::Values(
        CodingRefusal{"ContextNull", [](Json &d) { d["source"]["serviceContext"] = nullptr; }, kResponse},
        CodingRefusal{
            "ContextSchemaVersion",
            [](Json &d) { d["source"]["serviceContext"]["schemaVersion"] = "coding-service-context-v2"; },
            kContext},
        CodingRefusal{"ContextKeyMissing",
                      [](Json &d) { d["source"]["serviceContext"].erase("patientStatus"); }, kContext},
        CodingRefusal{"ServiceDateNotADay",
                      [](Json &d) { d["source"]["serviceContext"]["serviceDate"] = "2025-02-30"; }, kContext},
        CodingRefusal{"ServiceDateWithTime",
                      [](Json &d) { d["source"]["serviceContext"]["serviceDate"] = "2026-03-01T00:00:00Z"; },
                      kContext},
        CodingRefusal{"ServiceDateNumber",
                      [](Json &d) { d["source"]["serviceContext"]["serviceDate"] = 20260301; }, kContext},
        CodingRefusal{"UnknownServiceFamily",
                      [](Json &d) { d["source"]["serviceContext"]["serviceFamily"] = "telehealth"; },
                      kContext},
        CodingRefusal{"UnknownPatientStatus",
                      [](Json &d) { d["source"]["serviceContext"]["patientStatus"] = "old"; }, kContext},
        CodingRefusal{"UnknownCodingMethod",
                      [](Json &d) { d["source"]["serviceContext"]["codingMethod"] = 1; }, kContext},
        CodingRefusal{"ContextBeforeReferences",
                      [](Json &d) {
                          // Both errors have a message of their own, context and reference, so the
                          // result shows which is read first.
                          d["source"]["serviceContext"]["codingMethod"] = "units";
                          d["references"]["icd10cm"]["family"] = "cpt";
                      },
                      kContext}),
    testing::refusalName);

// The recovery rows describe which flags may stand together. Waiting for a prior attempt needs an
// available assessment, no running job and no offered retry. A retry needs an earlier attempt, a
// provider that is not unavailable and a job that did not succeed. A job beside hasAttempt false
// is a contradiction. The job rows come after these: its family has to match its slot, and
// attempts stop at 3 and have to be integers, so 1.0 is refused.
INSTANTIATE_TEST_SUITE_P(
    Assessments, CodingWorkspaceRefusals,
    ::testing::Values(
        CodingRefusal{"EntryNotAnObject", [](Json &d) { d["assessments"]["cpt"] = "available"; }, kResponse},
        CodingRefusal{"FamilyMissingAmongFive",
                      [](Json &d) {
                          // Swapping one family for another keeps the count at five, so the count
                          // rule passes and the lookup of cpt is what fails.
                          d["assessments"].erase("cpt");
                          d["assessments"]["loinc"] = codingAssessmentStateJson("loinc");
                      },
                      kResponse},
        CodingRefusal{"UnknownAvailability", [](Json &d) { d["assessments"]["cpt"]["availability"] = "off"; },
                      kAvailability},
        CodingRefusal{"JobNotAnObject", [](Json &d) { job(d, "cpt") = "job-cpt"; }, kResponse},
        CodingRefusal{"RetryFlagAsText", [](Json &d) { d["assessments"]["cpt"]["retryAvailable"] = "no"; },
                      kRecovery},
        CodingRefusal{"WaitingFlagAsNumber",
                      [](Json &d) { d["assessments"]["cpt"]["waitingForPriorAttempt"] = 0; }, kRecovery},
        CodingRefusal{"WaitingWhilePaused",
                      [](Json &d) {
                          // The fixture's job has succeeded and is not running, which leaves the
                          // paused availability as the conflict with waiting.
                          d["assessments"]["cpt"]["availability"] = "paused";
                          d["assessments"]["cpt"]["waitingForPriorAttempt"] = true;
                      },
                      kRecovery},
        CodingRefusal{"WaitingBesideARunningJob",
                      [](Json &d) {
                          // The availability stays as it was, so the running job is what rules out
                          // waiting for an earlier attempt.
                          job(d, "cpt")["status"] = "running";
                          d["assessments"]["cpt"]["waitingForPriorAttempt"] = true;
                      },
                      kRecovery},
        CodingRefusal{"WaitingWithRetry",
                      [](Json &d) {
                          // The job must not stay succeeded here: a retry after success is refused
                          // by itself, as a later row shows, and the clash between the two flags
                          // would go untested.
                          job(d, "cpt")["status"] = "cancelled";
                          d["assessments"]["cpt"]["retryAvailable"] = true;
                          d["assessments"]["cpt"]["waitingForPriorAttempt"] = true;
                      },
                      kRecovery},
        CodingRefusal{"RetryWithoutAttempt",
                      [](Json &d) {
                          // Replacing the whole entry also drops the job and the hasAttempt key.
                          // Without a job hasAttempt defaults to false, so the retry has nothing
                          // to repeat.
                          d["assessments"]["cpt"] = {{"availability", "available"}, {"retryAvailable", true}};
                      },
                      kRecovery},
        CodingRefusal{"RetryWhileProviderUnavailable",
                      [](Json &d) {
                          // A job that needs attention may be retried while the assessment is
                          // available, as AssessmentDefaultsFollowTheJob shows. Here the
                          // unavailable provider is what rules the retry out.
                          job(d, "cpt")["status"] = "needs_attention";
                          d["assessments"]["cpt"]["availability"] = "provider_unavailable";
                          d["assessments"]["cpt"]["retryAvailable"] = true;
                      },
                      kRecovery},
        CodingRefusal{"JobWithoutAttempt", [](Json &d) { d["assessments"]["cpt"]["hasAttempt"] = false; },
                      kRecovery},
        CodingRefusal{"RetryAfterSuccess", [](Json &d) { d["assessments"]["cpt"]["retryAvailable"] = true; },
                      kRecovery},
        CodingRefusal{"JobOfAnotherFamily", [](Json &d) { job(d, "cpt")["family"] = "icd10cm"; },
                      kAssessment},
        CodingRefusal{"FourAttempts", [](Json &d) { job(d, "cpt")["attempts"] = 4; }, kAssessment},
        CodingRefusal{"AttemptsWithFraction", [](Json &d) { job(d, "cpt")["attempts"] = 1.0; }, kAssessment},
        CodingRefusal{"UnknownJobStatus", [](Json &d) { job(d, "cpt")["status"] = "done"; }, kAssessment},
        CodingRefusal{"UnknownJobReason", [](Json &d) { job(d, "cpt")["reason"] = "reference_missing"; },
                      kAssessment},
        CodingRefusal{"ResultRevisionNotAnId", [](Json &d) { job(d, "cpt")["resultRevisionId"] = "rev 3"; },
                      kIdentifier},
        CodingRefusal{"JobIdMissing", [](Json &d) { job(d, "cpt").erase("jobId"); }, kResponse},
        CodingRefusal{"AvailabilityBeforeJobShape",
                      [](Json &d) {
                          // A number in place of the job would give the response message. The
                          // availability message shows that the job is not looked at until the
                          // availability is known.
                          d["assessments"]["cpt"]["availability"] = "off";
                          job(d, "cpt") = 1;
                      },
                      kAvailability},
        CodingRefusal{"RecoveryBeforeJob",
                      [](Json &d) {
                          // Nine attempts break a job rule, but the flag that denies the attempt
                          // is checked first, so the recovery message comes out.
                          d["assessments"]["cpt"]["hasAttempt"] = false;
                          job(d, "cpt")["attempts"] = 9;
                      },
                      kRecovery},
        CodingRefusal{"JobRulesBeforeJobId",
                      [](Json &d) {
                          // The job's rules run before its id is read; otherwise the blank in "job
                          // cpt" would give the identifier message.
                          job(d, "cpt")["attempts"] = 9;
                          job(d, "cpt")["jobId"] = "job cpt";
                      },
                      kAssessment},
        CodingRefusal{"AssessmentBeforeReferenceOfTheSameFamily",
                      [](Json &d) {
                          // Both errors belong to cpt, so this row fixes the order within one
                          // family: assessment first, reference second.
                          job(d, "cpt")["attempts"] = 9;
                          d["references"]["cpt"]["status"] = "gone";
                      },
                      kAssessment}),
    testing::refusalName);

// An available reference needs ids, a version, a content hash and dates that cover the date of
// service. An unavailable one needs a known reason and must not carry a selection policy, even a
// null one. Without a date of service no reference may be available, and the reason has to be the
// missing date.
INSTANTIATE_TEST_SUITE_P(
    References, CodingWorkspaceRefusals,
    ::testing::Values(
        CodingRefusal{"ReferenceNotAnObject", [](Json &d) { d["references"]["cpt"] = "CPT2026"; }, kResponse},
        CodingRefusal{"ReferenceMissingAmongFive",
                      [](Json &d) {
                          // The count stays at five, so the refusal comes from looking up cpt and
                          // not from the envelope rule that SixReferences breaks.
                          d["references"].erase("cpt");
                          d["references"]["loinc"] = codingReferenceJson("loinc");
                      },
                      kResponse},
        CodingRefusal{"ReferenceOfAnotherFamily", [](Json &d) { d["references"]["cpt"]["family"] = "hcpcs"; },
                      kReference},
        CodingRefusal{"UnknownReferenceStatus", [](Json &d) { d["references"]["cpt"]["status"] = "gone"; },
                      kReference},
        CodingRefusal{"UnavailableWithUnknownReason",
                      [](Json &d) {
                          // provider_unavailable is a valid availability of an assessment but no
                          // valid reason for a reference.
                          d["references"]["cpt"] = {{"family", "cpt"},
                                                    {"status", "unavailable"},
                                                    {"reason", "provider_unavailable"}};
                      },
                      kReference},
        CodingRefusal{"NoServiceDateWithAvailableReferences",
                      [](Json &d) { d["source"]["serviceContext"]["serviceDate"] = nullptr; }, kReference},
        CodingRefusal{"NoServiceDateWithAnotherReason",
                      [](Json &d) {
                          // Dropping the record takes the stored reviews out of the document, so
                          // the reason given by the references is left as the cause of the
                          // refusal.
                          dropRecord(d);
                          d["source"]["serviceContext"]["serviceDate"] = nullptr;
                          // The families are changed together, because an available reference
                          // without a date of service would be refused by itself. The reason
                          // reference_missing is valid when there is a date, but here the reader
                          // expects service_date_required.
                          for (const char *family : {"icd10cm", "cpt", "rxnorm", "snomedct", "hcpcs"})
                              d["references"][family] = {{"family", family},
                                                         {"status", "unavailable"},
                                                         {"reason", "reference_missing"}};
                      },
                      kReference},
        CodingRefusal{"UnavailableWithNullPolicy",
                      [](Json &d) {
                          // The key's presence counts, not its value: a null policy on an
                          // unavailable reference is still refused. On an available one a null
                          // policy gives the response message instead, as PolicyNull shows further
                          // down.
                          d["references"]["cpt"] = {{"family", "cpt"},
                                                    {"status", "unavailable"},
                                                    {"reason", "reference_missing"},
                                                    {"selectionPolicy", nullptr}};
                      },
                      "Unavailable reference has selection policy"},
        CodingRefusal{"ReferenceIdNotAnId",
                      [](Json &d) { d["references"]["cpt"]["referenceId"] = "cpt 2026"; }, kIdentifier},
        CodingRefusal{"AccessBindingMissing",
                      [](Json &d) { d["references"]["cpt"].erase("accessBindingId"); }, kResponse},
        CodingRefusal{"VersionTooLong",
                      [](Json &d) { d["references"]["cpt"]["version"] = std::string(513, 'v'); }, kResponse},
        CodingRefusal{"ContentHashUpperCase",
                      [](Json &d) { d["references"]["cpt"]["contentSha256"] = std::string(64, 'C'); },
                      kFingerprint},
        CodingRefusal{"EffectiveFromNotADay",
                      [](Json &d) { d["references"]["cpt"]["effectiveFrom"] = "2026-13-01"; }, kDates},
        CodingRefusal{"RangeReversed",
                      [](Json &d) { d["references"]["cpt"]["effectiveFrom"] = "2027-01-01"; }, kDates},
        CodingRefusal{"ServiceDateOutsideTheRange",
                      [](Json &d) { d["source"]["serviceContext"]["serviceDate"] = "2027-01-04"; }, kDates},
        CodingRefusal{"PolicyOnAnIcdReference",
                      [](Json &d) {
                          // The icd10cm dates still cover the date of service. What fails is the
                          // policy, which is accepted here for cpt references and for no other
                          // family tested.
                          d["references"]["icd10cm"]["selectionPolicy"] = {
                              {"mode", "tenant_authorized_prior_edition"},
                              {"editionYear", "2025"},
                              {"serviceYear", "2026"}};
                      },
                      kPolicy},
        CodingRefusal{"ReferenceBeforeReview",
                      [](Json &d) {
                          // The range now ends on 2026-02-01, before the date of service
                          // 2026-03-01. The dates message shows that a family's reference is
                          // checked before its review.
                          d["references"]["icd10cm"]["effectiveThrough"] = "2026-02-01";
                          review(d, "icd10cm")["schemaVersion"] = "coding-review-v1";
                      },
                      kDates},
        CodingRefusal{"EarlierFamilyFirst",
                      [](Json &d) {
                          // The reader finishes icd10cm, review included, before it turns to cpt.
                          // Checking the references of the five families first would give the
                          // reference message instead.
                          d["references"]["cpt"]["status"] = "gone";
                          review(d, "icd10cm")["schemaVersion"] = "coding-review-v1";
                      },
                      kReview}),
    testing::refusalName);

// A review is read in this order: family, shape of its parts, items, the rules of the review, its
// fingerprint, and last the comparison with its slot and the workspace reference. An item that
// fails keeps its own message and is not reported as a bad review. A closed family may not hold an
// open item, and an accepted family needs an accepted item and none left for later.
INSTANTIATE_TEST_SUITE_P(
    FamilyReviews, CodingWorkspaceRefusals,
    ::testing::Values(
        CodingRefusal{"FamiliesNotAnObject", [](Json &d) { d["coding"]["families"] = Json::array(); }, kResponse},
        CodingRefusal{"ReviewMissing", [](Json &d) { d["coding"]["families"].erase("rxnorm"); }, kResponse},
        CodingRefusal{"UnknownReviewFamily", [](Json &d) { review(d, "cpt")["family"] = "loinc"; },
                      "Unsupported coding family"},
        CodingRefusal{"AssessmentNotAnObject", [](Json &d) { review(d, "cpt")["assessment"] = "complete"; },
                      kResponse},
        CodingRefusal{"ReviewReferenceMissing", [](Json &d) { review(d, "cpt").erase("reference"); }, kResponse},
        CodingRefusal{"ItemsNotAList", [](Json &d) { review(d, "cpt")["items"] = Json::object(); }, kList},
        CodingRefusal{"ItemNotAnObject", [](Json &d) { review(d, "cpt")["items"] = {"item-1"}; }, kResponse},
        CodingRefusal{"ItemRuleKeepsItsMessage",
                      [](Json &d) { review(d, "cpt")["items"][0]["supportStatus"] = "old"; }, "Invalid coding item"},
        CodingRefusal{"ReviewSchemaVersion", [](Json &d) { review(d, "cpt")["schemaVersion"] = "coding-review-v1"; },
                      kReview},
        CodingRefusal{"UnknownAssessmentStatus", [](Json &d) { review(d, "cpt")["assessment"]["status"] = "done"; },
                      kReview},
        CodingRefusal{"UnknownDisposition", [](Json &d) { review(d, "cpt")["disposition"] = "maybe"; }, kReview},
        CodingRefusal{"UnknownOrigin", [](Json &d) { review(d, "cpt")["dispositionOrigin"] = "server"; }, kReview},
        CodingRefusal{"ReviewReferenceStatus", [](Json &d) { review(d, "cpt")["reference"]["status"] = "gone"; },
                      kReview},
        CodingRefusal{"ReviewReferenceFamily", [](Json &d) { review(d, "cpt")["reference"]["family"] = "hcpcs"; },
                      kReview},
        CodingRefusal{"UnavailableReferenceWhileComplete",
                      [](Json &d) {
                          // This reference also differs from the workspace one, which would give
                          // the family binding message. The review's own rule, that a complete
                          // assessment needs an available reference, comes first.
                          review(d, "cpt")["reference"] = {
                              {"family", "cpt"}, {"status", "unavailable"}, {"reason", "reference_missing"}};
                      },
                      kReview},
        CodingRefusal{"ReasonWhileComplete",
                      [](Json &d) { review(d, "cpt")["assessment"]["reason"] = "temporary_failure"; }, kReview},
        CodingRefusal{"FailedWithoutReason", [](Json &d) { review(d, "cpt")["assessment"]["status"] = "failed"; },
                      kReview},
        CodingRefusal{"FailedWithUnknownReason",
                      [](Json &d) {
                          // A failed assessment needs a reason, and the reason has to be one the
                          // reader knows. lease_expired is not, so it fares no better than no
                          // reason at all.
                          review(d, "cpt")["assessment"] = {{"status", "failed"}, {"reason", "lease_expired"}};
                      },
                      kReview},
        CodingRefusal{"NothingSupportedWithItems",
                      [](Json &d) {
                          // The item is closed as well, so the rule against open items in a closed
                          // family does not apply. What remains is the origin
                          // no_supported_candidate, which does not allow items.
                          review(d, "cpt")["disposition"] = "leave_blank";
                          review(d, "cpt")["dispositionOrigin"] = "no_supported_candidate";
                          review(d, "cpt")["items"][0]["decision"]["disposition"] = "leave_blank";
                      },
                      kReview},
        CodingRefusal{"ClosedFamilyWithAnOpenItem", [](Json &d) { review(d, "cpt")["disposition"] = "rejected"; },
                      kReview},
        CodingRefusal{"AcceptedFamilyWithAnItemForLater",
                      [](Json &d) {
                          // The ids differ so that the rule on repeated item ids stays out of
                          // play. The accepted item would satisfy the family's disposition by
                          // itself; the one marked review_later is what breaks it.
                          Json later = codingReviewItemJson("cpt", "item-2");
                          later["decision"]["disposition"] = "review_later";
                          Json accepted = codingReviewItemJson("cpt", "item-1");
                          accepted["decision"]["disposition"] = "accepted";
                          // The evidence list of a selection may be empty, unlike that of a
                          // candidate. Items are read before the review's rules, so the expected
                          // review message shows that this item passed.
                          accepted["decision"]["selection"] = {{"catalog", codingCatalogEntryJson("cpt")},
                                                               {"evidenceRefs", Json::array()}};
                          review(d, "cpt")["items"] = {accepted, later};
                          review(d, "cpt")["disposition"] = "accepted";
                      },
                      kReview},
        CodingRefusal{"AcceptedFamilyWithoutAcceptedItem",
                      [](Json &d) {
                          // The item is closed, which an accepted family allows, but no item is
                          // accepted, and one is needed.
                          review(d, "cpt")["items"][0]["decision"]["disposition"] = "rejected";
                          review(d, "cpt")["disposition"] = "accepted";
                      },
                      kReview},
        CodingRefusal{"RepeatedItemId",
                      [](Json &d) { review(d, "cpt")["items"].push_back(codingReviewItemJson("cpt")); }, kReview},
        CodingRefusal{"SelectionOfAnotherFamily",
                      [](Json &d) {
                          // The alias points into the items list and is done with before the
                          // review object is written again. The item is valid on its own, as it
                          // does not know which family it is stored under; the comparison of the
                          // selection's family is left to the review.
                          Json &item = review(d, "cpt")["items"][0];
                          item["decision"]["disposition"] = "accepted";
                          item["decision"]["selection"] = {{"catalog", codingCatalogEntryJson("hcpcs")},
                                                           {"evidenceRefs", Json::array()}};
                          // Accepting the family as well keeps item and family consistent, so the
                          // foreign selection is the remaining error.
                          review(d, "cpt")["disposition"] = "accepted";
                      },
                      kReview},
        CodingRefusal{"CandidateOfAnotherEdition",
                      [](Json &d) {
                          // The review's reference is version CPT2026, so a candidate taken from
                          // CPT2025 does not belong to it even though the family matches.
                          review(d, "cpt")["items"][0]["candidates"][0]["catalog"]["referenceVersion"] = "CPT2025";
                      },
                      kReview},
        CodingRefusal{"CandidateOfAnotherFamily",
                      [](Json &d) {
                          review(d, "cpt")["items"][0]["candidates"][0]["catalog"] = codingCatalogEntryJson("hcpcs");
                      },
                      kReview},
        CodingRefusal{"ReviewFingerprint", [](Json &d) { review(d, "cpt")["sourceFingerprint"] = "b"; },
                      kFingerprint},
        CodingRefusal{"ReviewOfAnotherFamily",
                      [](Json &d) { review(d, "cpt") = codingFamilyReviewJson("icd10cm"); }, kFamilyBinding},
        CodingRefusal{"ReviewReferenceDiffers",
                      [](Json &d) { review(d, "cpt")["reference"]["contentSha256"] = codingHashOf('e'); },
                      kFamilyBinding},
        CodingRefusal{"ItemsBeforeReviewRules",
                      [](Json &d) {
                          // The broken item id gives the identifier message, which shows that the
                          // items are read before the review's schema version is checked.
                          review(d, "cpt")["schemaVersion"] = "coding-review-v1";
                          review(d, "cpt")["items"][0]["id"] = "item 1";
                      },
                      kIdentifier},
        CodingRefusal{"FamilyBeforeShape",
                      [](Json &d) {
                          // The family is parsed before the assessment's shape is checked; a null
                          // assessment alone would give the response message.
                          review(d, "cpt")["family"] = "loinc";
                          review(d, "cpt")["assessment"] = nullptr;
                      },
                      "Unsupported coding family"},
        CodingRefusal{"ReviewRulesBeforeFingerprint",
                      [](Json &d) {
                          // "b" is no fingerprint, but it is read after the review's rules have
                          // passed, so the disposition decides the message.
                          review(d, "cpt")["disposition"] = "maybe";
                          review(d, "cpt")["sourceFingerprint"] = "b";
                      },
                      kReview},
        CodingRefusal{"ReviewBeforeRevision",
                      [](Json &d) {
                          // Reviews are checked while the families are walked, and the record's
                          // own schema version after that.
                          review(d, "cpt")["disposition"] = "maybe";
                          d["coding"]["schemaVersion"] = "coding-record-revision-v2";
                      },
                      kReview}),
    testing::refusalName);

// The record's source is compared with the document's source: note, tenant, workflow, patient and
// the source fingerprint have to agree, and the record's note version may be lower but not higher.
// A change to one side alone therefore ends in the revision binding message and does not reach the
// checks of the ids. Rows that aim at an id change it on both sides.
INSTANTIATE_TEST_SUITE_P(
    RevisionAndSource, CodingWorkspaceRefusals,
    ::testing::Values(
        CodingRefusal{"RecordSourceMissing", [](Json &d) { d["coding"].erase("source"); }, kResponse},
        CodingRefusal{"RecordSchemaVersion",
                      [](Json &d) { d["coding"]["schemaVersion"] = "coding-record-revision-v2"; },
                      kRevisionBinding},
        CodingRefusal{"RecordVersionZero", [](Json &d) { d["coding"]["version"] = 0; }, kRevisionBinding},
        CodingRefusal{"RecordVersionNull", [](Json &d) { d["coding"]["version"] = nullptr; },
                      kRevisionBinding},
        CodingRefusal{"SixReviews",
                      [](Json &d) { d["coding"]["families"]["loinc"] = codingFamilyReviewJson("cpt"); },
                      kRevisionBinding},
        CodingRefusal{"RecordOfAnotherNote", [](Json &d) { d["coding"]["source"]["noteId"] = "note-2"; },
                      kRevisionBinding},
        CodingRefusal{"RecordOfAnotherTenant", [](Json &d) { d["coding"]["source"]["tenantId"] = "org-2"; },
                      kRevisionBinding},
        CodingRefusal{"RecordOfAnotherWorkflow",
                      [](Json &d) { d["coding"]["source"]["workflow"] = "transient_conversion"; },
                      kRevisionBinding},
        CodingRefusal{"RecordPatientMissing", [](Json &d) { d["coding"]["source"].erase("patientId"); },
                      kRevisionBinding},
        CodingRefusal{"RecordOfALaterNoteVersion", [](Json &d) { d["coding"]["source"]["noteVersion"] = 6; },
                      kRevisionBinding},
        CodingRefusal{"RecordNoteVersionAsText", [](Json &d) { d["coding"]["source"]["noteVersion"] = "5"; },
                      kRevisionBinding},
        CodingRefusal{"RecordOfAnotherSource",
                      [](Json &d) { d["coding"]["source"]["sourceFingerprint"] = codingHashOf('e'); },
                      kRevisionBinding},
        CodingRefusal{"ContentFingerprint",
                      [](Json &d) { d["coding"]["contentFingerprint"] = codingHashOf('g'); }, kFingerprint},
        CodingRefusal{"RevisionIdNotAnId", [](Json &d) { d["coding"]["revisionId"] = "rev/3"; }, kIdentifier},
        CodingRefusal{"RecordIdMissing", [](Json &d) { d["coding"].erase("recordId"); }, kResponse},
        CodingRefusal{"OperationIdBlank", [](Json &d) { d["coding"]["operationId"] = " "; }, kResponse},
        CodingRefusal{"NoteIdBlank",
                      [](Json &d) {
                          // Both sides get the same blank id, so the comparison passes and the
                          // check of the id itself is reached.
                          d["source"]["noteId"] = " ";
                          d["coding"]["source"]["noteId"] = " ";
                      },
                      kResponse},
        CodingRefusal{"PatientIdTooLong",
                      [](Json &d) {
                          // 161 characters are one more than an id may have, and length is
                          // reported with the response message, not the identifier one.
                          d["source"]["patientId"] = std::string(161, 'p');
                          d["coding"]["source"]["patientId"] = std::string(161, 'p');
                      },
                      kResponse},
        CodingRefusal{"EncounterIdNotAnId",
                      [](Json &d) {
                          // The length is fine here and the # is outside the alphabet of ids,
                          // hence the identifier message.
                          d["source"]["encounterId"] = "encounter#1";
                          d["coding"]["source"]["encounterId"] = "encounter#1";
                      },
                      kIdentifier},
        CodingRefusal{"MasterRevisionMissing", [](Json &d) { d["source"].erase("masterRevisionId"); },
                      kResponse},
        CodingRefusal{"MasterFingerprint",
                      [](Json &d) { d["source"]["masterContentFingerprint"] = codingHashOf('A'); },
                      kFingerprint},
        CodingRefusal{"SourceFingerprintWhileSynchronizing",
                      [](Json &d) {
                          // With synchronization due, the record's source fingerprint is not
                          // compared with the document's, so the malformed value reaches its own
                          // check. With the flag off, the same value gives the binding message, as
                          // the next row shows.
                          d["requiresSynchronization"] = true;
                          d["source"]["sourceFingerprint"] = "b";
                      },
                      kFingerprint},
        CodingRefusal{"BindingBeforeSourceFingerprint",
                      [](Json &d) { d["source"]["sourceFingerprint"] = "b"; }, kRevisionBinding},
        CodingRefusal{"RevisionBeforeSourceIds",
                      [](Json &d) {
                          // Version 0 breaks the record's rules and the blank breaks an id of the
                          // source. The binding message shows that the record is checked before
                          // the source ids are read.
                          d["coding"]["version"] = 0;
                          d["source"]["masterRevisionId"] = "rev 5";
                      },
                      kRevisionBinding},
        CodingRefusal{"RecordShapeBeforeBinding",
                      [](Json &d) {
                          // The record's source has to be an object before anything in it can be
                          // compared, so its shape is checked ahead of the record's schema
                          // version.
                          d["coding"]["source"] = nullptr;
                          d["coding"]["schemaVersion"] = "coding-record-revision-v2";
                      },
                      kResponse}),
    testing::refusalName);

TEST(CodingWorkspaceDocument, ReadsEveryFieldOfTheRecord)
{
    const CanonicalCodingWorkspace record = CanonicalCodingWorkspace::fromJson(codingWorkspaceJson());
    EXPECT_EQ(record.noteId, u"note-1");
    EXPECT_EQ(record.patientId, u"patient-1");
    EXPECT_EQ(record.encounterId, u"encounter-1");
    EXPECT_EQ(record.tenantId, u"org-1");
    EXPECT_EQ(record.masterRevisionId, u"revision-5");
    EXPECT_EQ(record.masterContentFingerprint, QString::fromStdString(codingHashOf('a')));
    EXPECT_EQ(record.sourceFingerprint, QString::fromStdString(codingHashOf('b')));
    EXPECT_EQ(record.workflow, u"ambient");
    EXPECT_EQ(record.state, u"draft");
    EXPECT_EQ(record.noteVersion, 5);
    EXPECT_EQ(record.serviceContext.serviceDate, u"2026-03-01"_qs);
    EXPECT_EQ(record.serviceContext.codingMethod, u"mdm"_qs);
    // The coding version, revision and operation come from the record under "coding", while the
    // note version above comes from the document's source. The two numbers are independent: here 3
    // and 5.
    EXPECT_EQ(record.codingVersion, 3);
    EXPECT_EQ(record.codingRevisionId, u"coding-revision-3"_qs);
    EXPECT_EQ(record.codingOperationId, u"operation-3"_qs);
    EXPECT_FALSE(record.requiresSynchronization);
    EXPECT_FALSE(record.replay);
    EXPECT_FALSE(record.appliedRevisionId);
    // ASSERT protects the indexing in the loop below, which would run past the end of a shorter
    // list.
    ASSERT_EQ(record.families.size(), 5);
    for (qsizetype i = 0; i < 5; ++i) {
        // The families come back in the order of kCodeFamilies, which later tests rely on when
        // they take families[1] and families[4].
        EXPECT_EQ(record.families[i].family, kCodeFamilies[std::size_t(i)]);
        EXPECT_EQ(record.families[i].status, u"complete");
        EXPECT_EQ(record.families[i].items.size(), 1);
    }
    EXPECT_EQ(record.assessments.size(), 5);
    EXPECT_EQ(record.assessments[CodeFamily::cpt].jobId, u"job-cpt"_qs);
    EXPECT_EQ(record.assessments[CodeFamily::cpt].status, u"succeeded"_qs);
    EXPECT_TRUE(record.assessments[CodeFamily::cpt].hasAttempt);
    // Comparing the dumped texts also checks that the reference keeps its keys in the order in
    // which they arrived.
    EXPECT_EQ(record.references[CodeFamily::cpt].dump(), codingReferenceJson("cpt").dump());
    EXPECT_EQ(record.reference(CodeFamily::hcpcs), codingReferenceJson("hcpcs"));
    EXPECT_EQ(record.toString(), u"CanonicalCodingWorkspace");
}

TEST(CodingWorkspaceDocument, AcceptsTheVariantsTheServerSends)
{
    // Without a record the reader reports no families, version 0 and no revision id, so callers
    // can tell a note that was never coded from one whose first revision has version 1 or more.
    Json noRecord = codingWorkspaceJson();
    dropRecord(noRecord);
    const CanonicalCodingWorkspace empty = CanonicalCodingWorkspace::fromJson(noRecord);
    EXPECT_TRUE(empty.families.isEmpty());
    EXPECT_EQ(empty.codingVersion, 0);
    EXPECT_FALSE(empty.codingRevisionId);

    Json nullRecord = noRecord;
    // A null record is the same as an absent one. That does not hold for assessments: they may be
    // absent, as below, but null is refused.
    nullRecord["coding"] = nullptr;
    EXPECT_EQ(CanonicalCodingWorkspace::fromJson(nullRecord), empty);

    Json noAssessments = codingWorkspaceJson();
    noAssessments.erase("assessments");
    EXPECT_TRUE(CanonicalCodingWorkspace::fromJson(noAssessments).assessments.isEmpty());

    // Before the visit has a date no catalog edition can be chosen.
    Json undated = noRecord;
    // Built on the document without a record, so that no stored review with an available reference
    // stands against the undated ones.
    undated["source"]["serviceContext"]["serviceDate"] = nullptr;
    for (const char *family : {"icd10cm", "cpt", "rxnorm", "snomedct", "hcpcs"})
        undated["references"][family] = {
            {"family", family}, {"status", "unavailable"}, {"reason", "service_date_required"}};
    EXPECT_FALSE(CanonicalCodingWorkspace::fromJson(undated).serviceContext.serviceDate);

    // A replay flag needs an applied revision beside it. The case after this one shows that the
    // reverse is not so: an applied revision is accepted without the flag.
    Json replayed = codingWorkspaceJson();
    replayed["replay"] = true;
    replayed["appliedRevisionId"] = "";
    const CanonicalCodingWorkspace replay = CanonicalCodingWorkspace::fromJson(replayed);
    EXPECT_EQ(replay.replay, true);
    EXPECT_EQ(replay.appliedRevisionId, u""_qs);

    Json applied = codingWorkspaceJson();
    applied["appliedRevisionId"] = "coding-revision-3";
    EXPECT_EQ(CanonicalCodingWorkspace::fromJson(applied).appliedRevisionId, u"coding-revision-3"_qs);

    // The same reference with its keys in another order still binds.
    Json reordered = codingWorkspaceJson();
    // ordered_json keeps keys in the order of insertion, so filling this object from the end of
    // the list gives the same reference with its keys reversed. A comparison that depended on key
    // order would refuse it as a family binding error.
    Json backwards = Json::object();
    const Json reference = codingReferenceJson("cpt");
    std::vector<std::pair<std::string, Json>> entries;
    for (auto it = reference.begin(); it != reference.end(); ++it)
        entries.emplace_back(it.key(), it.value());
    for (auto it = entries.rbegin(); it != entries.rend(); ++it)
        backwards[it->first] = it->second;
    review(reordered, "cpt")["reference"] = backwards;
    EXPECT_NO_THROW(CanonicalCodingWorkspace::fromJson(reordered));

    // While synchronization is due, the review may lag behind the
    // references and the source.
    Json lagging = codingWorkspaceJson();
    // This flag is what permits the two differences below. Without it the changed reference hash
    // is refused as a family binding and the changed source fingerprint as a revision binding, as
    // the tables above show.
    lagging["requiresSynchronization"] = true;
    review(lagging, "cpt")["reference"]["contentSha256"] = codingHashOf('e');
    lagging["coding"]["source"]["sourceFingerprint"] = codingHashOf('e');
    EXPECT_TRUE(CanonicalCodingWorkspace::fromJson(lagging).requiresSynchronization);

    Json earlierNote = codingWorkspaceJson();
    // A record from note version 3 is accepted for a note now at 5 even without synchronization
    // due, because the source fingerprints still agree. The version reported is the document's.
    earlierNote["coding"]["source"]["noteVersion"] = 3;
    EXPECT_EQ(CanonicalCodingWorkspace::fromJson(earlierNote).noteVersion, 5);

    Json rejected = codingWorkspaceJson();
    review(rejected, "cpt")["disposition"] = "rejected";
    // The item has to be closed before the family can be, but with any closed disposition:
    // not_applicable goes with a rejected family.
    review(rejected, "cpt")["items"][0]["decision"]["disposition"] = "not_applicable";
    EXPECT_TRUE(CanonicalCodingWorkspace::fromJson(rejected).families[1].isClosed());

    Json nothingFound = codingWorkspaceJson();
    review(nothingFound, "hcpcs")["disposition"] = "leave_blank";
    review(nothingFound, "hcpcs")["dispositionOrigin"] = "no_supported_candidate";
    // The items have to be removed, as the origin no_supported_candidate is refused beside an
    // item. Index 4 below is hcpcs, the last family.
    review(nothingFound, "hcpcs")["items"] = Json::array();
    EXPECT_EQ(CanonicalCodingWorkspace::fromJson(nothingFound).families[4].dispositionOrigin,
              u"no_supported_candidate"_qs);

    // Keys the document does not name are ignored.
    Json extra = codingWorkspaceJson();
    // Unknown keys pass at the top level and inside the source. Inside references, assessments and
    // families the number of keys is checked, so an extra one there is refused.
    extra["serverTiming"] = 12;
    extra["source"]["traceId"] = "t";
    EXPECT_NO_THROW(CanonicalCodingWorkspace::fromJson(extra));
}

TEST(CodingWorkspaceDocument, AssessmentDefaultsFollowTheJob)
{
    // With no job and no flags the state reads as never attempted, and job id and status stay
    // empty instead of turning into blank texts.
    Json idle = {{"availability", "available"}};
    const auto none = CanonicalCodingAssessmentState::fromJson(idle, CodeFamily::cpt);
    EXPECT_FALSE(none.hasAttempt);
    EXPECT_FALSE(none.jobId);
    EXPECT_FALSE(none.status);

    Json running = codingAssessmentStateJson("cpt");
    running["job"]["status"] = "running";
    // With the key removed, hasAttempt has to be derived from the job: a job is itself an attempt.
    // Stating false beside a job would be refused.
    running.erase("hasAttempt");
    running.erase("retryAvailable");
    const auto withJob = CanonicalCodingAssessmentState::fromJson(running, CodeFamily::cpt);
    EXPECT_TRUE(withJob.hasAttempt);
    EXPECT_TRUE(withJob.active());

    Json retry = codingAssessmentStateJson("cpt");
    retry["job"]["status"] = "needs_attention";
    retry["job"]["reason"] = "attempts_exhausted";
    // Three is the highest number of attempts accepted. A job that used them up may still offer a
    // retry while the assessment is available.
    retry["job"]["attempts"] = 3;
    retry["retryAvailable"] = true;
    EXPECT_TRUE(CanonicalCodingAssessmentState::fromJson(retry, CodeFamily::cpt).retryAvailable);
}

// One row for active(): the inputs it depends on and the expected answer.
struct ActiveCase {
    const char *availability;
    const char *jobStatus; // nullptr: no job
    bool waiting;
    bool active;
};

class AssessmentActivity : public ::testing::TestWithParam<ActiveCase> {};

TEST_P(AssessmentActivity, IsAvailableWorkUnderWay)
{
    const ActiveCase &c = GetParam();
    // The state is filled by hand and does not go through fromJson, so the rules of the reader
    // play no part and active() is tested alone.
    CanonicalCodingAssessmentState state;
    state.availability = QString::fromLatin1(c.availability);
    // Without a job the status has to stay empty; fromLatin1 of a null pointer would give it a
    // value instead.
    if (c.jobStatus)
        state.status = QString::fromLatin1(c.jobStatus);
    state.waitingForPriorAttempt = c.waiting;
    EXPECT_EQ(state.active(), c.active);
}

// Active means available and either a job in queued, running or retry_wait, or a wait for a prior
// attempt without a job. A finished job or one that needs attention is not active, and a paused
// assessment is not active even with a running job.
INSTANTIATE_TEST_SUITE_P(Table, AssessmentActivity,
                         ::testing::Values(ActiveCase{"available", "queued", false, true},
                                           ActiveCase{"available", "running", false, true},
                                           ActiveCase{"available", "retry_wait", false, true},
                                           ActiveCase{"available", "succeeded", false, false},
                                           ActiveCase{"available", "needs_attention", false, false},
                                           ActiveCase{"available", nullptr, true, true},
                                           ActiveCase{"available", nullptr, false, false},
                                           ActiveCase{"paused", "running", false, false}));

TEST(CodingWorkspaceRecord, ActiveAssessmentsAndAdmission)
{
    Json doc = codingWorkspaceJson();
    EXPECT_FALSE(CanonicalCodingWorkspace::fromJson(doc).hasActiveAssessments());
    // One queued job among the five families is enough to make the whole workspace active.
    job(doc, "rxnorm")["status"] = "queued";
    EXPECT_TRUE(CanonicalCodingWorkspace::fromJson(doc).hasActiveAssessments());

    // Admission: an available family never assessed whose review waits for one.
    Json admit = codingWorkspaceJson();
    EXPECT_FALSE(CanonicalCodingWorkspace::fromJson(admit).needsAssessmentAdmission());
    // Replacing the entry removes the job, so hasAttempt falls back to false. Together with the
    // review's not_requested status on the next line this meets the condition; the copies below
    // each take one part of it away.
    admit["assessments"]["snomedct"] = {{"availability", "available"}};
    review(admit, "snomedct")["assessment"]["status"] = "not_requested";
    EXPECT_TRUE(CanonicalCodingWorkspace::fromJson(admit).needsAssessmentAdmission());

    Json closed = admit;
    review(closed, "snomedct")["disposition"] = "not_applicable";
    // The item has to be closed together with its family, otherwise the reader refuses the
    // document before the question can be asked.
    review(closed, "snomedct")["items"][0]["decision"]["disposition"] = "not_applicable";
    EXPECT_FALSE(CanonicalCodingWorkspace::fromJson(closed).needsAssessmentAdmission());

    Json attempted = admit;
    // An attempt may be on record without a job. That alone is enough to stop a new admission.
    attempted["assessments"]["snomedct"]["hasAttempt"] = true;
    EXPECT_FALSE(CanonicalCodingWorkspace::fromJson(attempted).needsAssessmentAdmission());

    Json paused = admit;
    // The review still waits for an assessment, but a paused family cannot take one on.
    paused["assessments"]["snomedct"]["availability"] = "paused";
    EXPECT_FALSE(CanonicalCodingWorkspace::fromJson(paused).needsAssessmentAdmission());

    Json noAssessments = admit;
    // Without assessments there is no availability to go by, so the answer is no and not an error.
    noAssessments.erase("assessments");
    EXPECT_FALSE(CanonicalCodingWorkspace::fromJson(noAssessments).needsAssessmentAdmission());
}

// One row for hasSupportedReview: a family with a single item, described by the values the answer
// depends on.
struct SupportCase {
    const char *name;
    const char *familyDisposition;
    const char *itemDisposition;
    const char *validity;
    bool candidates;
    bool supported;
};

class SupportedReview : public ::testing::TestWithParam<SupportCase> {};

TEST_P(SupportedReview, AsksForTheClinicianOnlyWhereSomethingIsOpen)
{
    const SupportCase &c = GetParam();
    // Review and item are built directly, which allows pairs the reader would refuse, such as an
    // open item in a family left blank.
    CodingReviewItem item;
    item.disposition = QString::fromLatin1(c.itemDisposition);
    item.validity = QString::fromLatin1(c.validity);
    // The candidate is default-constructed: what matters to the answer is that the list is not
    // empty.
    if (c.candidates)
        item.candidates.append(SupportedCodeCandidate{});
    // This local hides the helper function review for the rest of the test.
    CodingFamilyReview review;
    review.disposition = QString::fromLatin1(c.familyDisposition);
    review.items = {item};
    EXPECT_EQ(review.hasSupportedReview(), c.supported);
}

// An item asks for attention in two cases: it is open and has candidates, or it is accepted and
// its validity is needs_review. An open item without candidates does not count, nor does a closed
// one whatever its validity. A closed family answers no before its items matter: LeftBlankFamily
// holds an open item with a candidate and is still false.
INSTANTIATE_TEST_SUITE_P(
    Table, SupportedReview,
    ::testing::Values(
        SupportCase{"OpenWithCandidates", "pending_review", "pending_review", "current", true, true},
        SupportCase{"OpenWithoutCandidates", "pending_review", "review_later", "current", false, false},
        SupportCase{"AcceptedAndCurrent", "accepted", "accepted", "current", true, false},
        SupportCase{"AcceptedNeedingReview", "accepted", "accepted", "needs_review", false, true},
        SupportCase{"ClosedItem", "pending_review", "rejected", "needs_review", true, false},
        SupportCase{"RejectedFamily", "rejected", "rejected", "current", true, false},
        SupportCase{"LeftBlankFamily", "leave_blank", "pending_review", "needs_review", true, false}),
    [](const ::testing::TestParamInfo<SupportCase> &info) { return std::string(info.param.name); });

TEST(CodingWorkspaceRecord, MatchesOnlyTheDraftItWasComputedFrom)
{
    const CanonicalCodingWorkspace record = CanonicalCodingWorkspace::fromJson(codingWorkspaceJson());
    // The values are given by position, and most members are strings, so two of them in the wrong
    // order would still compile. The order is note, patient, encounter, organization, note
    // version, revision, content fingerprint, capture mode, status.
    const CodingDraftBinding draft{u"note-1"_qs,
                                   u"patient-1"_qs,
                                   u"encounter-1"_qs,
                                   u"org-1"_qs,
                                   5,
                                   u"revision-5"_qs,
                                   QString::fromStdString(codingHashOf('a')),
                                   u"ambient"_qs,
                                   u"draft"_qs};
    EXPECT_TRUE(record.matchesClinical(draft));

    // Each entry changes one member of a matching draft, so a member left out of matchesClinical
    // shows up under its name. The status has two entries because it is matched by meaning against
    // the record's state: a record in state draft fits neither a final nor an amended draft.
    const std::vector<std::pair<const char *, std::function<void(CodingDraftBinding &)>>> changes{
        {"note", [](CodingDraftBinding &d) { d.noteId = u"note-2"_qs; }},
        {"patient", [](CodingDraftBinding &d) { d.patientId = u"patient-2"_qs; }},
        {"encounter", [](CodingDraftBinding &d) { d.encounterId = u"encounter-2"_qs; }},
        {"organization", [](CodingDraftBinding &d) { d.organizationId = u"org-2"_qs; }},
        {"version", [](CodingDraftBinding &d) { d.noteVersion = 6; }},
        {"revision", [](CodingDraftBinding &d) { d.revisionId = u"revision-6"_qs; }},
        {"fingerprint", [](CodingDraftBinding &d) { d.contentFingerprint = QString(64, u'e'); }},
        {"capture mode", [](CodingDraftBinding &d) { d.captureMode = u"transient_conversion"_qs; }},
        {"signed draft", [](CodingDraftBinding &d) { d.status = u"final"_qs; }},
        {"amended draft", [](CodingDraftBinding &d) { d.status = u"amended"_qs; }},
    };
    for (const auto &[name, change] : changes) {
        // Every change starts from a new copy, so the differences do not add up.
        CodingDraftBinding other = draft;
        change(other);
        EXPECT_FALSE(record.matchesClinical(other)) << name;
    }

    Json signedDoc = codingWorkspaceJson();
    signedDoc["source"]["state"] = "signed";
    CodingDraftBinding amended = draft;
    // The names differ on the two sides: a record in state signed matches a draft with status
    // amended, the same status that was refused above for a record in state draft.
    amended.status = u"amended"_qs;
    EXPECT_TRUE(CanonicalCodingWorkspace::fromJson(signedDoc).matchesClinical(amended));
}

// A loaded draft is compared through the same eight values and its status.
TEST(CodingWorkspaceRecord, TakesItsDraftValuesFromTheDraftDocument)
{
    const Json document = test::draftWorkspaceDocument();
    const auto draft = CanonicalDraftWorkspace::fromJson(document);
    // The expected values below are read from the raw document, not written out, so the fixture
    // can change without this test. The revision id is the one taken from a nested object.
    const CodingDraftBinding binding = CodingDraftBinding::of(draft);
    EXPECT_EQ(binding.noteId.toStdString(), document["noteId"].get<std::string>());
    EXPECT_EQ(binding.noteVersion, document["noteVersion"].get<qint64>());
    EXPECT_EQ(binding.revisionId.toStdString(), document["revision"]["revisionId"].get<std::string>());
    EXPECT_EQ(binding.captureMode.toStdString(), document["captureMode"].get<std::string>());
    EXPECT_EQ(binding.status.toStdString(), document["status"].get<std::string>());

    // Another note's coding record does not match it.
    EXPECT_FALSE(CanonicalCodingWorkspace::fromJson(codingWorkspaceJson()).matchesClinical(draft));
}

TEST(CodingWorkspaceRecord, ReferenceOfAFamilyMustBeAnObject)
{
    // Not const, because the test damages the references after a valid read to reach states that
    // fromJson would refuse.
    CanonicalCodingWorkspace record = CanonicalCodingWorkspace::fromJson(codingWorkspaceJson());
    // A list instead of an object, and further down an entry removed altogether, give the same
    // message. reference() checks when it is called and does not hand out a null or a default
    // value.
    record.references[CodeFamily::cpt] = Json::array();
    EXPECT_EQ(refusalOf([&] { record.reference(CodeFamily::cpt); }), kResponse);
    record.references.remove(CodeFamily::rxnorm);
    EXPECT_EQ(refusalOf([&] { record.reference(CodeFamily::rxnorm); }), kResponse);
}

TEST(CodingServiceContexts, WriteBackTheFiveKeysInOrder)
{
    const CodingServiceContext context = CodingServiceContext::fromJson(testing::codingServiceContextJson());
    // dump writes ordered_json in the order of insertion, so comparing texts fixes the order of
    // the keys as well as their values.
    EXPECT_EQ(context.toJson().dump(),
              R"({"schemaVersion":"coding-service-context-v1","serviceDate":"2026-03-01",)"
              R"("serviceFamily":"office_outpatient","patientStatus":"established","codingMethod":"mdm"})");
    // Unset values are written as null and not left out. That is needed for the round trip below,
    // since the reader refuses a context with an absent key.
    EXPECT_EQ(CodingServiceContext{}.toJson().dump(),
              R"({"schemaVersion":"coding-service-context-v1","serviceDate":null,"serviceFamily":null,)"
              R"("patientStatus":null,"codingMethod":null})");
    EXPECT_EQ(CodingServiceContext::fromJson(CodingServiceContext{}.toJson()), CodingServiceContext{});
}

TEST(CodingServiceContexts, CalendarDatesNameRealDays)
{
    // 2024 is a leap year and has a 29 February, 2023 in the list below is not. The first day of
    // year 1 and the last of 9999 mark the ends of the four-digit years.
    for (const char *day : {"2024-02-29", "2026-03-01", "0001-01-01", "9999-12-31"})
        EXPECT_TRUE(CodingServiceContext::validDate(QString::fromLatin1(day))) << day;
    // Apart from days that do not exist, these rows test the form: two-digit months, hyphens, no
    // blank in front and nothing after the day. One row begins with a full-width digit, which
    // Unicode also counts as a digit but which is refused here. It is the reason for fromUtf8
    // instead of fromLatin1.
    for (const char *day : {"2023-02-29", "2025-13-01", "2025-02-30", "2025-00-10", "2025-1-01", "2025/01/01",
                            "２025-01-01", " 2025-01-01", "2025-01-01Z", ""})
        EXPECT_FALSE(CodingServiceContext::validDate(QString::fromUtf8(day))) << day;
}

// One change to the prior-edition reference, the date it is checked against, and the message
// expected.
struct AvailableCase {
    const char *name;
    std::function<void(Json &)> change;
    // A null pointer stands for a JSON null, that is, a visit without a date.
    const char *serviceDate;
    const char *message; // nullptr: accepted
};

Json priorEditionReference()
{
    Json reference = codingReferenceJson("cpt");
    reference["version"] = "CPT2025";
    reference["effectiveFrom"] = "2025-01-01";
    reference["effectiveThrough"] = "2025-12-31";
    // The policy makes up for a range that ends on 2025-12-31 when the service falls in 2026. Its
    // parts have to agree with the rest: edition year 2025 with version CPT2025 and the 2025
    // dates, service year 2026 with the date of service. The years are texts; a number is refused.
    reference["selectionPolicy"] = {
        {"mode", "tenant_authorized_prior_edition"}, {"editionYear", "2025"}, {"serviceYear", "2026"}};
    return reference;
}

class AvailableReferences : public ::testing::TestWithParam<AvailableCase> {};

TEST_P(AvailableReferences, CoverTheDateOfServiceOrCarryThePriorEditionPolicy)
{
    const AvailableCase &c = GetParam();
    Json reference = priorEditionReference();
    c.change(reference);
    // The test on the pointer is needed because building a JSON text from a null char pointer is
    // undefined behaviour.
    const Json date = c.serviceDate ? Json(c.serviceDate) : Json();
    EXPECT_EQ(refusalOf([&] { validateAvailableCodingReference(reference, date); }),
              c.message ? c.message : "(accepted)");
}

// Without a policy the date of service has to lie within the range, both ends included: 2025-01-01
// and 2025-12-31 pass, 2026-03-01 does not. With a policy only dates in 2026 pass: one in 2025 is
// refused although the range covers it, and so is one in 2027. The policy may have no keys beyond
// its three and applies to cpt alone. The order of checks is status, ids and hash, dates, policy.
INSTANTIATE_TEST_SUITE_P(
    Table, AvailableReferences,
    ::testing::Values(
        AvailableCase{"PriorEditionFor2026", [](Json &) {}, "2026-03-01", nullptr},
        AvailableCase{"PriorEditionFor2025", [](Json &) {}, "2025-06-01", kPolicy},
        AvailableCase{"WithoutPolicyOutsideRange", [](Json &r) { r.erase("selectionPolicy"); }, "2026-03-01",
                      kDates},
        AvailableCase{"WithoutPolicyInsideRange", [](Json &r) { r.erase("selectionPolicy"); }, "2025-12-31",
                      nullptr},
        AvailableCase{"WithoutPolicyFirstDay", [](Json &r) { r.erase("selectionPolicy"); }, "2025-01-01",
                      nullptr},
        AvailableCase{"Unavailable", [](Json &r) { r["status"] = "unavailable"; }, "2026-03-01",
                      "Invalid available coding reference"},
        AvailableCase{"NoDateOfService", [](Json &) {}, nullptr, kDates},
        AvailableCase{"DateOfServiceNotADay", [](Json &) {}, "2026-02-30", kDates},
        AvailableCase{"PolicyNull", [](Json &r) { r["selectionPolicy"] = nullptr; }, "2026-03-01", kResponse},
        AvailableCase{"PolicyWithExtraKey", [](Json &r) { r["selectionPolicy"]["note"] = "x"; }, "2026-03-01",
                      kPolicy},
        AvailableCase{"PolicyWithoutServiceYear", [](Json &r) { r["selectionPolicy"].erase("serviceYear"); },
                      "2026-03-01", kPolicy},
        AvailableCase{"PolicyOtherMode", [](Json &r) { r["selectionPolicy"]["mode"] = "latest"; },
                      "2026-03-01", kPolicy},
        AvailableCase{"PolicyYearAsNumber", [](Json &r) { r["selectionPolicy"]["editionYear"] = 2025; },
                      "2026-03-01", kPolicy},
        AvailableCase{"PolicyOnAnotherVersion", [](Json &r) { r["version"] = "CPT2024"; }, "2026-03-01",
                      kPolicy},
        AvailableCase{"PolicyOnAnotherFamily", [](Json &r) { r["family"] = "hcpcs"; }, "2026-03-01", kPolicy},
        AvailableCase{"PolicyWithA2026Range", [](Json &r) { r["effectiveThrough"] = "2026-01-31"; },
                      "2026-03-01", kPolicy},
        AvailableCase{"PolicyFor2027", [](Json &) {}, "2027-03-01", kPolicy},
        AvailableCase{"StatusBeforeIds",
                      [](Json &r) {
                          // The blank in the id would give the identifier message, so the status
                          // has to be checked first.
                          r["status"] = "unavailable";
                          r["referenceId"] = "x y";
                      },
                      "2026-03-01", "Invalid available coding reference"},
        AvailableCase{"IdsBeforeDates",
                      [](Json &r) {
                          // A hash of one letter gives the fingerprint message, although
                          // 2025-02-30 is no real day and would give the dates message.
                          r["contentSha256"] = "c";
                          r["effectiveFrom"] = "2025-02-30";
                      },
                      "2026-03-01", kFingerprint},
        AvailableCase{"DatesBeforePolicy",
                      [](Json &r) {
                          // The range now starts after its end on 2025-12-31. That is reported
                          // before the unknown mode of the policy, so a policy does not excuse
                          // reversed dates.
                          r["effectiveFrom"] = "2026-01-01";
                          r["selectionPolicy"]["mode"] = "latest";
                      },
                      "2026-03-01", kDates}),
    [](const ::testing::TestParamInfo<AvailableCase> &info) { return std::string(info.param.name); });

TEST(CodingReferences, CompareWhateverTheKeyOrder)
{
    // Parsed from text so that the keys keep the order written here. The second text holds the
    // same values with the keys reversed at each level, including the object inside the list.
    const Json a =
        Json::parse(R"({"family":"cpt","status":"available","nested":{"x":1,"y":[2,{"b":1,"a":2}]}})");
    const Json b =
        Json::parse(R"({"nested":{"y":[2,{"a":2,"b":1}],"x":1},"status":"available","family":"cpt"})");
    // ordered_json compares its members in sequence, so a plain == would call these two different.
    // Only the order of keys is ignored: swapping two list elements, as in the next check, makes
    // another reference, and so does leaving out a key.
    EXPECT_TRUE(sameCodingReference(a, b));
    EXPECT_FALSE(sameCodingReference(a, Json::parse(R"({"family":"cpt","status":"available",)"
                                                    R"("nested":{"x":1,"y":[{"b":1,"a":2},2]}})")));
    EXPECT_FALSE(sameCodingReference(a, Json::parse(R"({"family":"cpt","status":"available"})")));
    // Written texts differ: an integer and the same number with a fraction are not one reference.
    EXPECT_FALSE(sameCodingReference(Json::parse(R"({"v":1})"), Json::parse(R"({"v":1.0})")));
}

// One change to the current cpt reference and the text shown for it.
struct ProvenanceCase {
    const char *name;
    std::function<void(Json &)> change;
    const char *text; // nullptr: none
};

class CptEditionText : public ::testing::TestWithParam<ProvenanceCase> {};

TEST_P(CptEditionText, NamesTheEditionShown)
{
    // The row may change single keys or replace the whole reference, as the prior-edition and
    // icd10cm rows do.
    Json reference = codingReferenceJson("cpt");
    GetParam().change(reference);
    // The reference is passed by pointer because there may be none; the last test covers that
    // case.
    const auto text = cptReferenceProvenance(&reference);
    // toStdString gives UTF-8, which has to match the dash in the expected text of the prior
    // edition. No result is turned into "(none)" on both sides, so it can be told from an empty
    // text.
    EXPECT_EQ(text ? text->toStdString() : std::string("(none)"),
              GetParam().text ? GetParam().text : "(none)");
}

// A version of CPT and exactly four digits gets a space, so CPT2026 becomes "CPT 2026". Anything
// else is shown as it stands: five digits, lower case or a bare year. With a policy the text also
// names the year of service. A null policy counts as none here, although
// validateAvailableCodingReference refuses it. Another family or an unavailable reference gives no
// text.
INSTANTIATE_TEST_SUITE_P(
    Table, CptEditionText,
    ::testing::Values(
        ProvenanceCase{"Edition2026", [](Json &) {}, "CPT 2026"},
        ProvenanceCase{"PriorEditionPolicy", [](Json &r) { r = priorEditionReference(); },
                       "CPT 2025 — authorized prior edition for 2026 service"},
        ProvenanceCase{"NullPolicy", [](Json &r) { r["selectionPolicy"] = nullptr; }, "CPT 2026"},
        ProvenanceCase{"OtherVersionUnchanged", [](Json &r) { r["version"] = "2026"; }, "2026"},
        ProvenanceCase{"FiveDigitsUnchanged", [](Json &r) { r["version"] = "CPT20261"; }, "CPT20261"},
        ProvenanceCase{"LowerCaseUnchanged", [](Json &r) { r["version"] = "cpt2026"; }, "cpt2026"},
        ProvenanceCase{"IcdReference", [](Json &r) { r = codingReferenceJson("icd10cm"); }, nullptr},
        ProvenanceCase{"Unavailable", [](Json &r) { r["status"] = "unavailable"; }, nullptr}),
    [](const ::testing::TestParamInfo<ProvenanceCase> &info) { return std::string(info.param.name); });

TEST(CptEditionTextWithoutReference, IsNone)
{
    // A null pointer means that there is no reference to describe, and the answer is no text
    // instead of an error.
    EXPECT_FALSE(cptReferenceProvenance(nullptr));
}

} // namespace
} // namespace np
