/*
 * Turns the server's JSON for a coding workspace into checked values and answers questions about
 * them. CanonicalCodingWorkspace::fromJson drives the reading: it checks the envelope, then the
 * service context, then for each code family its assessment state, its reference and, when a
 * record exists, its review, and last the record's binding to the source note. Each part checks
 * its own shape, while the workspace checks what must agree between parts. A document that breaks
 * a rule is refused with an exception, so no half-read value reaches a caller. The queries at the
 * end rely on those checks having passed.
 */
#include "app/workspace/coding_workspace.h"

#include "app/workspace/draft_workspace.h"

#include "foundation/format_exception.h"
#include "foundation/iso_instant.h"

#include <QSet>

#include <algorithm>
#include <limits>
#include <string>

namespace np {
namespace {

using Json = nlohmann::ordered_json;

constexpr char kInvalidResponse[] = "Invalid coding response";
constexpr char kUnsupportedWorkspace[] = "Unsupported coding workspace response";
constexpr char kInvalidContext[] = "Invalid coding context";
constexpr char kInvalidReference[] = "Invalid coding reference";
constexpr char kInvalidDates[] = "Invalid coding reference dates";
constexpr char kInvalidPolicy[] = "Invalid coding reference selection policy";
constexpr char kFamilyBinding[] = "Invalid coding family binding";
constexpr char kRevisionBinding[] = "Invalid coding revision binding";
constexpr char kUnsupportedReview[] = "Unsupported coding review response";
constexpr char kRecoveryState[] = "Invalid coding recovery state";
constexpr char kAssessmentState[] = "Invalid coding assessment state";

// Since this does not return, code after a failed check may rely on what was checked, such as
// dereferencing an optional that the condition found empty. The text is read as Latin-1, so
// messages must stay within that set.
[[noreturn]] void refuse(const char *message)
{
    throw FormatException(QString::fromLatin1(message));
}

bool isNullOrOneOf(const Json &value, std::initializer_list<const char *> allowed)
{
    return value.is_null() || isCodingValueOf(value, allowed);
}

// Integers only: 4.0 is a number but no version, and neither is one beyond 64 bits.
std::optional<qint64> integerOf(const Json &value)
{
    // Unsigned has to be asked first: the JSON library also counts unsigned values as integers,
    // and reading 9223372036854775808 straight into a signed 64-bit number would turn it negative
    // instead of refusing it.
    if (value.is_number_unsigned()) {
        const auto number = value.get<Json::number_unsigned_t>();
        if (number > Json::number_unsigned_t(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return qint64(number);
    }
    if (value.is_number_integer())
        return qint64(value.get<Json::number_integer_t>());
    return std::nullopt;
}

// Null and any other type that is not text both give an empty optional, so a caller that must tell
// a wrong type from an absent value has to check that before calling.
std::optional<QString> optionalText(const Json &value)
{
    if (value.is_string())
        return QString::fromStdString(value.get_ref<const std::string &>());
    return std::nullopt;
}

// The value must already be known to be a string. On another type get_ref throws the JSON
// library's own type error rather than the FormatException that refuse throws.
QString textOf(const Json &value)
{
    return QString::fromStdString(value.get_ref<const std::string &>());
}

bool isValidDate(const Json &value)
{
    return value.is_string() && CodingServiceContext::validDate(textOf(value));
}

// The reference points into the JSON value itself, so it must not outlive the document it was read
// from.
const std::string &stringOf(const Json &value)
{
    return value.get_ref<const std::string &>();
}

// Searching backwards from position 0 can match at the very start only, which makes rfind a prefix
// test that does not scan the rest of the text.
bool startsWith(const Json &value, const char *prefix)
{
    return value.is_string() && stringOf(value).rfind(prefix, 0) == 0;
}

// Shared by two checks: a reference may give these reasons for being unavailable, and an
// assessment may give them too, beside three of its own. A reason added here is accepted in both
// places.
const std::initializer_list<const char *> kReferenceReasons{
    "service_date_required", "reference_missing", "reference_date_uncovered", "reference_integrity_failed",
    "access_unverified"};

bool isAssessmentReason(const Json &value)
{
    return isCodingValueOf(value, kReferenceReasons)
           || isCodingValueOf(value,
                              {"temporary_failure", "invalid_provider_result", "provider_unavailable"});
}

bool isJobReason(const Json &value)
{
    return isCodingValueOf(value, {"temporary_failure", "provider_unavailable", "invalid_provider_result",
                                   "reference_unavailable", "source_changed", "access_changed",
                                   "lease_expired", "attempts_exhausted"});
}

// A flag that reads as `absent` when missing or null and must otherwise be a boolean.
bool flag(const Json &value, bool absent)
{
    if (value.is_null())
        return absent;
    if (!value.is_boolean())
        refuse(kRecoveryState);
    return value.get<bool>();
}

// One family's reference under "references", checked against the date of
// service. The document keeps it as text.
void checkReference(const Json &reference, CodeFamily family, const Json &serviceDate)
{
    codingObject(reference);
    const Json &status = codingMember(reference, "status");
    const Json &reason = codingMember(reference, "reason");
    const bool unavailable = status == "unavailable";
    // The reason is held to the known list for an unavailable reference only; an available one may
    // carry any reason without being refused here.
    if (codingMember(reference, "family") != codeFamilyName(family)
        || !isCodingValueOf(status, {"available", "unavailable"})
        || (unavailable && !isCodingValueOf(reason, kReferenceReasons)))
        refuse(kInvalidReference);
    // Which edition applies depends on the day of the visit: without one
    // no catalog can be chosen yet.
    if (serviceDate.is_null() && !(unavailable && reason == "service_date_required"))
        refuse(kInvalidReference);
    // An available reference gets the full check against the date. An unavailable one has no
    // edition to choose, so the mere presence of a selection policy, even a null one, contradicts
    // it.
    if (!unavailable)
        validateAvailableCodingReference(reference, serviceDate);
    else if (reference.contains("selectionPolicy"))
        refuse("Unavailable reference has selection policy");
}

} // namespace

bool CodingServiceContext::validDate(const QString &text)
{
    // The length is tested first because the reads here and in the loop go up to position 9.
    if (text.size() != 10 || text[4] != u'-' || text[7] != u'-')
        return false;
    // Comparing with '0' and '9' admits ASCII digits alone; digits of other scripts, which Unicode
    // also classes as digits, are refused.
    for (const qsizetype i : {0, 1, 2, 3, 5, 6, 8, 9}) {
        if (text[i] < u'0' || text[i] > u'9')
            return false;
    }
    // A day past the month's end reads as a day of the next month, which
    // writes back differently.
    const auto midnight = tryParseInstant(QString(text + QStringLiteral("T00:00:00Z")));
    // For example 2026-02-30 would come back as 2026-03-02, differ from the input and be refused,
    // while 2026-02-28 comes back unchanged.
    return midnight && formatInstant(*midnight).left(10) == text;
}

CodingServiceContext CodingServiceContext::fromJson(const Json &json)
{
    if (!json.is_object() || codingMember(json, "schemaVersion") != "coding-service-context-v1")
        refuse(kInvalidContext);
    // All four keys must be present even when their value is null: a missing key is an error, a
    // null one means not known yet. This also guarantees that the at() calls below find their
    // keys.
    for (const char *key : {"serviceDate", "serviceFamily", "patientStatus", "codingMethod"}) {
        if (!json.contains(key))
            refuse(kInvalidContext);
    }
    const Json &serviceDate = json.at("serviceDate");
    const Json &serviceFamily = json.at("serviceFamily");
    const Json &patientStatus = json.at("patientStatus");
    const Json &codingMethod = json.at("codingMethod");
    if (!(serviceDate.is_null() || isValidDate(serviceDate))
        || !isNullOrOneOf(serviceFamily, {"office_outpatient", "inpatient_observation", "nursing_facility",
                                          "home_residence", "emergency_department", "critical_care", "other"})
        || !isNullOrOneOf(patientStatus, {"new", "established", "not_applicable"})
        || !isNullOrOneOf(codingMethod, {"mdm", "time"}))
        refuse(kInvalidContext);
    // The values are matched to the members by position, so their order here has to follow the
    // order of declaration. Anything that is not text was narrowed to null above, so an empty
    // optional stands for null alone.
    return {optionalText(serviceDate), optionalText(serviceFamily), optionalText(patientStatus),
            optionalText(codingMethod)};
}

Json CodingServiceContext::toJson() const
{
    // An empty optional is written as an explicit null rather than left out, because fromJson
    // refuses a context that lacks one of the keys.
    const auto value = [](const std::optional<QString> &text) {
        return text ? Json(text->toStdString()) : Json(nullptr);
    };
    return Json{{"schemaVersion", "coding-service-context-v1"},
                {"serviceDate", value(serviceDate)},
                {"serviceFamily", value(serviceFamily)},
                {"patientStatus", value(patientStatus)},
                {"codingMethod", value(codingMethod)}};
}

CanonicalCodingAssessmentState CanonicalCodingAssessmentState::fromJson(const Json &json, CodeFamily family)
{
    const Json &availability = codingMember(json, "availability");
    if (!isCodingValueOf(availability,
                         {"available", "paused", "provider_unavailable", "reference_unavailable"}))
        refuse("Unsupported coding assessment availability");
    const Json &job = codingMember(json, "job");
    if (!job.is_null() && !job.is_object())
        refuse(kInvalidResponse);

    const bool hasJob = job.is_object();
    CanonicalCodingAssessmentState state;
    state.availability = textOf(availability);
    state.retryAvailable = flag(codingMember(json, "retryAvailable"), false);
    // A job implies an attempt, so a missing flag takes its value from the job's presence. An
    // explicit false beside a job is refused in the check below.
    state.hasAttempt = flag(codingMember(json, "hasAttempt"), hasJob);
    state.waitingForPriorAttempt = flag(codingMember(json, "waitingForPriorAttempt"), false);
    const Json &jobStatus = hasJob ? codingMember(job, "status") : job;
    const bool available = state.availability == u"available";
    const bool jobRunning = isCodingValueOf(jobStatus, {"queued", "running", "retry_wait"});
    // The flags must describe one possible situation. Waiting for a prior attempt excludes a retry
    // and a running job. A retry needs an earlier attempt and, if a job is given, one that was
    // cancelled or needs attention: a succeeded job with retryAvailable true is refused. With no
    // job, retryAvailable true passes only if hasAttempt is sent as true, since its default is
    // then false.
    if ((state.waitingForPriorAttempt && (!available || state.retryAvailable || jobRunning))
        || (state.retryAvailable && (!state.hasAttempt || !available)) || (hasJob && !state.hasAttempt)
        || (state.retryAvailable && hasJob && !isCodingValueOf(jobStatus, {"cancelled", "needs_attention"})))
        refuse(kRecoveryState);
    // Without a job the id and status are left as they were constructed; needsAssessmentAdmission
    // later reads the unset job id as one sign that nothing was started.
    if (!hasJob)
        return state;

    const auto attempts = integerOf(codingMember(job, "attempts"));
    const Json &reason = codingMember(job, "reason");
    if (codingMember(job, "family") != codeFamilyName(family) || !attempts || *attempts < 0 || *attempts > 3
        || !isCodingValueOf(jobStatus,
                            {"queued", "running", "retry_wait", "needs_attention", "cancelled", "succeeded"})
        || !(reason.is_null() || isJobReason(reason)))
        refuse(kAssessmentState);
    // The result's id is put through codingId but not kept; the state has no use for it beyond
    // that.
    if (const Json &result = codingMember(job, "resultRevisionId"); !result.is_null())
        codingId(result);
    state.jobId = codingId(codingMember(job, "jobId"));
    state.status = textOf(jobStatus);
    return state;
}

bool CanonicalCodingAssessmentState::active() const
{
    // Availability gates the rest: a queued job of a paused family does not count as active.
    // Waiting for a prior attempt counts even when there is no job.
    return availability == u"available"
           && (waitingForPriorAttempt || status == u"queued" || status == u"running"
               || status == u"retry_wait");
}

CodingFamilyReview CodingFamilyReview::fromJson(const Json &json)
{
    CodingFamilyReview review;
    review.family = parseCodeFamily(codingMember(json, "family"));
    const Json &assessment = codingObject(codingMember(json, "assessment"));
    const Json &reference = codingObject(codingMember(json, "reference"));
    const Json &itemList = codingList(codingMember(json, "items"));
    review.items.reserve(qsizetype(itemList.size()));
    for (const Json &item : itemList)
        review.items.append(CodingReviewItem::fromJson(codingObject(item)));

    const Json &status = codingMember(assessment, "status");
    const Json &reason = codingMember(assessment, "reason");
    const Json &disposition = codingMember(json, "disposition");
    const Json &origin = codingMember(json, "dispositionOrigin");
    const Json &referenceStatus = codingMember(reference, "status");
    const char *familyName = codeFamilyName(review.family);
    // A failed or unavailable assessment must give a known reason, and any other status must give
    // none.
    const bool explained = isCodingValueOf(status, {"failed", "unavailable"});
    // These are the checks that need no look inside an item. An unavailable reference forces an
    // unavailable assessment, but an assessment may be unavailable while its reference is
    // available. The origin no_supported_candidate fits only a blank disposition with no items at
    // all.
    bool consistent =
        codingMember(json, "schemaVersion") == "coding-review-v2"
        && isCodingValueOf(status, {"not_requested", "pending", "complete", "failed", "unavailable"})
        && isCodingDisposition(disposition)
        && isNullOrOneOf(origin, {"clinician", "no_supported_candidate", "clinician_reopened"})
        && isCodingValueOf(referenceStatus, {"available", "unavailable"})
        && codingMember(reference, "family") == familyName
        && !(referenceStatus == "unavailable" && status != "unavailable")
        && (explained ? isAssessmentReason(reason) : reason.is_null())
        && !(origin == "no_supported_candidate" && (disposition != "leave_blank" || !review.items.isEmpty()));
    if (consistent) {
        // The disposition has to be stored before isClosed is asked, since isClosed reads the
        // member. It is known to be text only once the checks above have passed.
        review.disposition = textOf(disposition);
        const bool closed = review.isClosed();
        const bool accepted = review.disposition == u"accepted";
        bool anyAccepted = false;
        const std::optional<QString> referenceId = optionalText(codingMember(reference, "referenceId"));
        const std::optional<QString> referenceVersion = optionalText(codingMember(reference, "version"));
        QSet<QString> ids;
        ids.reserve(review.items.size());
        for (const CodingReviewItem &item : std::as_const(review.items)) {
            anyAccepted = anyAccepted || item.disposition == u"accepted";
            const bool open = item.disposition == u"pending_review" || item.disposition == u"review_later";
            // An item may not contradict its family: a closed review holds no open item, and an
            // accepted one holds none that is pending or put off. Item ids must be unique within
            // the family, and a selected code must belong to it.
            if ((closed && !item.isClosed()) || (accepted && open) || ids.contains(item.id)
                || (item.selection && item.selection->family != review.family)) {
                consistent = false;
                break;
            }
            ids.insert(item.id);
            // Suggestions come from the family's own catalog edition only.
            for (const SupportedCodeCandidate &candidate : item.candidates) {
                // The comparison is with the reference inside this review, not the workspace's.
                // CanonicalCodingWorkspace::fromJson compares those two afterwards, which ties the
                // candidates to the workspace's edition once no synchronization is due.
                if (candidate.catalog.family != review.family || candidate.catalog.referenceId != referenceId
                    || candidate.catalog.referenceVersion != referenceVersion)
                    consistent = false;
            }
        }
        // Accepting a family needs at least one accepted item, so an accepted review with an empty
        // item list is refused too.
        if (accepted && !anyAccepted)
            consistent = false;
    }
    if (!consistent)
        refuse(kUnsupportedReview);

    review.sourceFingerprint = codingHash(codingMember(json, "sourceFingerprint"));
    review.status = textOf(status);
    review.reason = optionalText(reason);
    review.dispositionOrigin = optionalText(origin);
    return review;
}

bool CodingFamilyReview::isClosed() const
{
    return isClosedCodingDisposition(disposition);
}

bool CodingFamilyReview::hasSupportedReview() const
{
    if (isClosed())
        return false;
    // An open item counts when its validity asks for review, even if it was accepted, or when it
    // is not accepted yet and has candidates to offer. An accepted item whose validity is not
    // needs_review does not count, however many candidates it has.
    return std::any_of(items.begin(), items.end(), [](const CodingReviewItem &item) {
        return !item.isClosed()
               && (item.validity == u"needs_review"
                   || (item.disposition != u"accepted" && !item.candidates.isEmpty()));
    });
}

void validateAvailableCodingReference(const Json &reference, const Json &serviceDate)
{
    codingObject(reference);
    if (codingMember(reference, "status") != "available")
        refuse("Invalid available coding reference");
    codingId(codingMember(reference, "referenceId"));
    codingId(codingMember(reference, "accessBindingId"));
    codingText(codingMember(reference, "version"), 512);
    codingHash(codingMember(reference, "contentSha256"));

    const Json &from = codingMember(reference, "effectiveFrom");
    const Json &through = codingMember(reference, "effectiveThrough");
    // The validity tests come first because stringOf needs text; a null service date therefore
    // ends here as invalid. Once all are YYYY-MM-DD, comparing them as text gives calendar order.
    if (!isValidDate(serviceDate) || !isValidDate(from) || !isValidDate(through)
        || stringOf(from) > stringOf(through))
        refuse(kInvalidDates);
    const std::string &date = stringOf(serviceDate);

    if (reference.contains("selectionPolicy")) {
        // The one policy there is: a tenant may keep coding 2026 visits with
        // the CPT 2025 edition it is licensed for.
        const Json &policy = codingObject(reference.at("selectionPolicy"));
        // Three members in all, with these three names among them, leaves no room for an unknown
        // fourth. The years are compared as text, so a numeric 2025 is refused.
        const bool exactKeys = policy.size() == 3 && policy.contains("mode") && policy.contains("editionYear")
                               && policy.contains("serviceYear");
        if (!exactKeys || codingMember(reference, "family") != "cpt"
            || codingMember(reference, "version") != "CPT2025"
            || policy.at("mode") != "tenant_authorized_prior_edition" || policy.at("editionYear") != "2025"
            || policy.at("serviceYear") != "2026" || !startsWith(from, "2025-")
            || !startsWith(through, "2025-") || !startsWith(serviceDate, "2026-")
            || !(date > stringOf(through)))
            refuse(kInvalidPolicy);
        // The range check below must be skipped: with an edition valid from 2025-01-01 through
        // 2025-12-31, a visit on 2026-03-10 is accepted here but would be refused there.
        return;
    }
    // Both ends are inclusive, so a visit on the first or the last day of the edition is covered.
    if (date < stringOf(from) || date > stringOf(through))
        refuse(kInvalidDates);
}

void validateAvailableCodingReference(const Json &reference, const std::optional<QString> &serviceDate)
{
    // A missing date becomes a JSON null, which the other overload refuses; there is no reading of
    // it as "any date".
    validateAvailableCodingReference(reference, serviceDate ? Json(serviceDate->toStdString()) : Json());
}

// Only the order of object keys is ignored. The order of array elements still counts, and so does
// the way a number is written: 4 and 4.0 give different text.
bool sameCodingReference(const Json &a, const Json &b)
{
    // The unordered JSON type keeps object keys sorted, so its compact text
    // is the order-free form of either value.
    return nlohmann::json(a).dump() == nlohmann::json(b).dump();
}

std::optional<QString> cptReferenceProvenance(const Json *reference)
{
    if (!reference || !reference->is_object() || codingMember(*reference, "status") != "available"
        || codingMember(*reference, "family") != "cpt")
        return std::nullopt;
    // The policy is looked at before the version, because the plain label "CPT 2025" would hide
    // that the edition is older than the visit. The fixed wording holds because
    // validateAvailableCodingReference accepts no other policy.
    if (!codingMember(*reference, "selectionPolicy").is_null())
        return QStringLiteral("CPT 2025 — authorized prior edition for 2026 service");
    const Json &version = codingMember(*reference, "version");
    if (!version.is_string())
        return std::nullopt;
    const std::string &text = stringOf(version);
    // Three letters and four digits: "CPT2025" is shown as "CPT 2025", while a version of another
    // form, such as "CPT25", is shown as it stands.
    const bool edition =
        text.size() == 7 && text.rfind("CPT", 0) == 0
        && std::all_of(text.begin() + 3, text.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (edition)
        return QStringLiteral("CPT ") + QString::fromLatin1(text.data() + 3, 4);
    return textOf(version);
}

CanonicalCodingWorkspace CanonicalCodingWorkspace::fromJson(const Json &json)
{
    codingObject(json);
    const Json &source = codingMember(json, "source");
    const Json &references = codingMember(json, "references");
    const Json &coding = codingMember(json, "coding");
    // The assessments may be left out altogether, but once the key is there it must hold an
    // object; a null is refused.
    const bool hasAssessments = json.contains("assessments");
    const Json &assessments = codingMember(json, "assessments");
    if (!source.is_object() || !references.is_object() || !(coding.is_null() || coding.is_object())
        || (hasAssessments && !assessments.is_object()))
        refuse(kInvalidResponse);
    // The count together with the lookup of each family by name in the loop below means exactly
    // the known families, with none missing and none extra.
    if (hasAssessments && assessments.size() != kCodeFamilies.size())
        refuse("All coding assessment families are required");

    const bool hasRecord = coding.is_object();
    const Json &recordVersion = hasRecord ? codingMember(coding, "version") : coding;
    const std::optional<qint64> noteVersion = integerOf(codingMember(source, "noteVersion"));
    // A workspace without a record has version 0. A record whose version is null also gets 0 here
    // and is refused further down, where a record must be at version 1 or later.
    const std::optional<qint64> codingVersion = recordVersion.is_null() ? 0 : integerOf(recordVersion);
    const Json &requiresSynchronization = codingMember(json, "requiresSynchronization");
    // A replayed operation says which revision it had already applied. A
    // revision id that is no text is refused with or without the flag.
    const Json &appliedRevisionId = codingMember(json, "appliedRevisionId");
    const bool replayFits = json.contains("replay")
                                ? codingMember(json, "replay").is_boolean() && appliedRevisionId.is_string()
                                : appliedRevisionId.is_null() || appliedRevisionId.is_string();
    // The empty optionals are tested before they are dereferenced, so the order of these
    // conditions matters. A workspace without a record has to ask for synchronization, since there
    // is nothing yet that could match the note.
    if (codingMember(json, "schemaVersion") != "canonical-coding-workspace-v1"
        || codingMember(source, "schemaVersion") != "canonical-coding-source-v1" || !noteVersion
        || *noteVersion < 1 || !codingVersion || *codingVersion < 0 || !requiresSynchronization.is_boolean()
        || (!hasRecord && requiresSynchronization != true)
        || !isCodingValueOf(codingMember(source, "workflow"), {"ambient", "transient_conversion"})
        || !isCodingValueOf(codingMember(source, "state"), {"draft", "signed"})
        || references.size() != kCodeFamilies.size() || !replayFits)
        refuse(kUnsupportedWorkspace);
    const bool synchronizing = requiresSynchronization.get<bool>();

    const Json &contextJson = codingObject(codingMember(source, "serviceContext"));
    CanonicalCodingWorkspace record;
    record.serviceContext = CodingServiceContext::fromJson(contextJson);
    const Json &serviceDate = contextJson.at("serviceDate");

    for (const CodeFamily family : kCodeFamilies) {
        const char *name = codeFamilyName(family);
        if (hasAssessments)
            record.assessments.insert(family, CanonicalCodingAssessmentState::fromJson(
                                                  codingObject(codingMember(assessments, name)), family));
        const Json &reference = codingMember(references, name);
        // The reference is checked against the date of service before a review is compared with
        // it, so a review cannot pass by agreeing with a reference that is itself invalid.
        checkReference(reference, family, serviceDate);
        record.references.insert(family, reference);
        // Without a record the references and any assessments are still filled in; only the list
        // of reviews stays empty.
        if (!hasRecord)
            continue;
        const Json &families = codingObject(codingMember(coding, "families"));
        const Json &reviewJson = codingObject(codingMember(families, name));
        CodingFamilyReview review = CodingFamilyReview::fromJson(reviewJson);
        // A review made against another catalog edition is only acceptable
        // while the record itself says it must be synchronized.
        if (review.family != family
            || (!synchronizing
                && !sameCodingReference(codingObject(codingMember(reviewJson, "reference")), reference)))
            refuse(kFamilyBinding);
        // Reviews are appended in the order of kCodeFamilies, whatever the order of keys in the
        // document.
        record.families.append(std::move(review));
    }

    if (hasRecord) {
        const Json &recordSource = codingObject(codingMember(coding, "source"));
        if (codingMember(coding, "schemaVersion") != "coding-record-revision-v1" || *codingVersion < 1)
            refuse(kRevisionBinding);
        const Json &families = codingObject(codingMember(coding, "families"));
        if (families.size() != kCodeFamilies.size())
            refuse(kRevisionBinding);
        // These fields say whose note the record belongs to, so they must match even while
        // synchronization is due; the fingerprint further down is let off in that case.
        for (const char *key : {"noteId", "patientId", "encounterId", "tenantId", "workflow"}) {
            if (codingMember(recordSource, key) != codingMember(source, key))
                refuse(kRevisionBinding);
        }
        // A record may lag behind the note but not run ahead of it: with the note at version 5, a
        // record made at version 3 passes and one made at 6 is refused.
        const std::optional<qint64> recordNoteVersion = integerOf(codingMember(recordSource, "noteVersion"));
        if (!recordNoteVersion || *recordNoteVersion > *noteVersion)
            refuse(kRevisionBinding);
        // An older note version alone does not make a record stale. What must agree, unless
        // synchronization is due, is the fingerprint of the source.
        if (!synchronizing
            && codingMember(recordSource, "sourceFingerprint") != codingMember(source, "sourceFingerprint"))
            refuse(kRevisionBinding);
        codingHash(codingMember(coding, "contentFingerprint"));
        record.codingRevisionId = codingId(codingMember(coding, "revisionId"));
        codingId(codingMember(coding, "recordId"));
        record.codingOperationId = codingId(codingMember(coding, "operationId"));
    }

    // The identity is taken from the source, not from the record, so it is filled in for a
    // workspace that has no record yet.
    record.noteId = codingId(codingMember(source, "noteId"));
    record.patientId = codingId(codingMember(source, "patientId"));
    record.encounterId = codingId(codingMember(source, "encounterId"));
    record.tenantId = codingId(codingMember(source, "tenantId"));
    record.masterRevisionId = codingId(codingMember(source, "masterRevisionId"));
    record.masterContentFingerprint = codingHash(codingMember(source, "masterContentFingerprint"));
    record.sourceFingerprint = codingHash(codingMember(source, "sourceFingerprint"));

    record.workflow = textOf(source.at("workflow"));
    record.state = textOf(source.at("state"));
    record.noteVersion = *noteVersion;
    record.codingVersion = *codingVersion;
    record.requiresSynchronization = synchronizing;
    // The value was found to be a boolean in the replay check above; without the key, replay keeps
    // its initial value.
    if (json.contains("replay"))
        record.replay = json.at("replay").get<bool>();
    record.appliedRevisionId = optionalText(appliedRevisionId);
    return record;
}

Json CanonicalCodingWorkspace::reference(CodeFamily family) const
{
    const auto value = references.find(family);
    if (value == references.end() || !value->is_object())
        refuse(kInvalidResponse);
    return *value;
}

bool CanonicalCodingWorkspace::hasActiveAssessments() const
{
    return std::any_of(assessments.begin(), assessments.end(),
                       [](const CanonicalCodingAssessmentState &state) { return state.active(); });
}

bool CanonicalCodingWorkspace::needsAssessmentAdmission() const
{
    // This walks the reviews, so a workspace without a record answers false. A family counts when
    // its assessment is available and shows no trace of a job, attempt, retry or wait, and its
    // review is still open with no assessment requested.
    return std::any_of(families.begin(), families.end(), [this](const CodingFamilyReview &review) {
        const auto state = assessments.find(review.family);
        return state != assessments.end() && state->availability == u"available" && !state->jobId
               && !state->hasAttempt && !state->retryAvailable && !state->waitingForPriorAttempt
               && review.status == u"not_requested" && !review.isClosed();
    });
}

bool CanonicalCodingWorkspace::matchesClinical(const CodingDraftBinding &draft) const
{
    // A final and an amended draft both correspond to the signed state; any other status must meet
    // a workspace in the draft state.
    const bool signedDraft = draft.status == u"final" || draft.status == u"amended";
    // Version, revision and content fingerprint must all agree, so a draft edited since the
    // workspace was read no longer matches, even though it is the same note.
    return draft.noteId == noteId && draft.patientId == patientId && draft.encounterId == encounterId
           && draft.organizationId == tenantId && draft.noteVersion == noteVersion
           && draft.revisionId == masterRevisionId && draft.contentFingerprint == masterContentFingerprint
           && draft.captureMode == workflow && state == (signedDraft ? u"signed" : u"draft");
}

CodingDraftBinding CodingDraftBinding::of(const CanonicalDraftWorkspace &draft)
{
    // The values are matched by position, and several neighbours are ids, so two swapped entries
    // could still compile and make matchesClinical compare the wrong fields.
    return {draft.noteId(),      draft.patientId(),  draft.encounterId(),        draft.organizationId(),
            draft.noteVersion(), draft.revisionId(), draft.contentFingerprint(), draft.captureMode(),
            draft.status()};
}

bool CanonicalCodingWorkspace::matchesClinical(const CanonicalDraftWorkspace &draft) const
{
    // Going through the binding keeps one set of rules for both overloads.
    return matchesClinical(CodingDraftBinding::of(draft));
}

} // namespace np
