/*
 * Checks what the coding readers return, calling fail with the reader's name when an accepted
 * value breaks a rule. The checks nest as the data does: a workspace runs the review and
 * assessment checks, a review its items, an item its candidates, and a candidate its catalog
 * entry. Each level adds the rules that tie its own parts together, so a fuzzer for a small part
 * can call the matching check alone. The workspace check also builds an operation from the record,
 * to see that accepted data can be used.
 */
#include "fuzz/coding_checks.h"

#include "app/workspace/coding_operation.h"
#include "foundation/format_exception.h"
#include "foundation/identifiers.h"
#include "fuzz/reader_fuzzing.h"

#include <QSet>

#include <algorithm>
#include <exception>
#include <string>

namespace np::fuzzing {
namespace {

using Json = nlohmann::ordered_json;

bool isId(const QString &value)
{
    // isCodingId judges a JSON value, so the text is wrapped as a JSON string first.
    return isCodingId(Json(value.toStdString()));
}

void requireId(const char *reader, const QString &value, const char *what)
{
    if (!isId(value))
        fail(reader, std::string("kept a malformed ") + what);
}

void requireHash(const char *reader, const QString &value, const char *what)
{
    if (!isLowerHex(value, 64))
        fail(reader, std::string("kept a malformed ") + what);
}

bool isClosed(const QString &disposition)
{
    return isClosedCodingDisposition(disposition);
}

} // namespace

void checkCatalogEntry(const char *reader, const CodingCatalogEntry &entry)
{
    requireId(reader, entry.referenceId, "catalog reference id");
    // Blankness is judged on the trimmed text but length on the text as kept, so 513 characters
    // are too many even if some are outer spaces.
    if (entry.referenceVersion.trimmed().isEmpty() || entry.referenceVersion.size() > 512
        || entry.code.trimmed().isEmpty() || entry.code.size() > 512 || entry.display.trimmed().isEmpty()
        || entry.display.size() > 4096)
        fail(reader, "kept a catalog text outside its bounds");
}

void checkCandidate(const char *reader, const SupportedCodeCandidate &candidate)
{
    requireId(reader, candidate.id, "candidate id");
    checkCatalogEntry(reader, candidate.catalog);
    // A set drops repeats, so a smaller set shows them: a, b, a gives 2 entries against 3.
    const QSet<QString> refs(candidate.evidenceRefs.begin(), candidate.evidenceRefs.end());
    if (candidate.evidenceRefs.isEmpty() || refs.size() != candidate.evidenceRefs.size())
        fail(reader, "candidate evidence is empty or repeats");
    for (const QString &ref : candidate.evidenceRefs)
        requireId(reader, ref, "evidence reference");
}

void checkItem(const char *reader, const CodingReviewItem &item)
{
    requireId(reader, item.id, "item id");
    if (item.candidates.size() > CodingReviewItem::kMaxCandidates)
        fail(reader, "more candidates than an item holds");
    // Both sides must agree: an accepted item has a selection, and an item in any other
    // disposition has none.
    if (bool(item.selection) != (item.disposition == u"accepted"))
        fail(reader, "a selection without acceptance or the reverse");
    if (!item.selection && !item.evidenceRefs.isEmpty())
        fail(reader, "selection evidence without a selection");
    if (item.validity != u"current" && item.validity != u"needs_review")
        fail(reader, "unknown validity");
    // Candidate ids need to be unique within one item only; the set starts empty for the next
    // item.
    QSet<QString> ids;
    for (const SupportedCodeCandidate &candidate : item.candidates) {
        checkCandidate(reader, candidate);
        if (ids.contains(candidate.id))
            fail(reader, "two candidates share an id");
        ids.insert(candidate.id);
    }
    if (item.selection)
        checkCatalogEntry(reader, *item.selection);
}

void checkReview(const char *reader, const CodingFamilyReview &review)
{
    requireHash(reader, review.sourceFingerprint, "review fingerprint");
    // A reason belongs to the failed and unavailable states alone, and in those it is required.
    const bool explained = review.status == u"failed" || review.status == u"unavailable";
    if (explained != bool(review.reason))
        fail(reader, "a reason without failure or the reverse");
    QSet<QString> ids;
    bool anyAccepted = false;
    for (const CodingReviewItem &item : review.items) {
        checkItem(reader, item);
        if (ids.contains(item.id))
            fail(reader, "two items share an id");
        ids.insert(item.id);
        anyAccepted = anyAccepted || item.disposition == u"accepted";
        // Closing a family requires every item in it to be closed; an open family may mix open and
        // closed items.
        if (review.isClosed() && !isClosed(item.disposition))
            fail(reader, "an open item in a closed family");
        for (const SupportedCodeCandidate &candidate : item.candidates) {
            // Candidates and the selection are compared with the review's family, which checkItem
            // cannot do because it does not know the family.
            if (candidate.catalog.family != review.family)
                fail(reader, "a candidate of another family");
        }
        if (item.selection && item.selection->family != review.family)
            fail(reader, "a selection of another family");
    }
    // Holds in one direction: an accepted item in a family that is not accepted passes.
    if (review.disposition == u"accepted" && !anyAccepted)
        fail(reader, "an accepted family without an accepted item");
    // This origin goes only with a family left blank and without items.
    if (review.dispositionOrigin == u"no_supported_candidate"
        && (review.disposition != u"leave_blank" || !review.items.isEmpty()))
        fail(reader, "nothing supported, yet something to review");
}

void checkAssessment(const char *reader, const CanonicalCodingAssessmentState &state)
{
    // Job id and status come together or not at all. An attempt without a job is allowed, a job
    // without an attempt is not.
    if (bool(state.jobId) != bool(state.status))
        fail(reader, "a job id without a status or the reverse");
    if (state.jobId) {
        requireId(reader, *state.jobId, "job id");
        if (!state.hasAttempt)
            fail(reader, "a job without an attempt");
    }
    const bool available = state.availability == u"available";
    if (state.retryAvailable && (!state.hasAttempt || !available))
        fail(reader, "a retry that cannot be offered");
    // Waiting and retrying exclude each other, and both need the family to be available.
    if (state.waitingForPriorAttempt && (!available || state.retryAvailable))
        fail(reader, "waiting while a retry is offered or the family is unavailable");
}

void checkServiceContext(const char *reader, const CodingServiceContext &context)
{
    // A missing service date is allowed; only a date that is present has to be real.
    if (context.serviceDate && !CodingServiceContext::validDate(*context.serviceDate))
        fail(reader, "kept a service date that is no calendar date");
    // The catch turns a refusal of the context's own output into a reported failure that includes
    // the reason, instead of letting the exception leave as if the input had been refused.
    try {
        if (!(CodingServiceContext::fromJson(context.toJson()) == context))
            fail(reader, "written context reads back differently: " + context.toJson().dump());
    } catch (const std::exception &error) {
        fail(reader, std::string("written context does not read back: ") + error.what());
    }
}

void checkWorkspace(const char *reader, const CanonicalCodingWorkspace &record)
{
    for (const QString *id :
         {&record.noteId, &record.patientId, &record.encounterId, &record.tenantId, &record.masterRevisionId})
        requireId(reader, *id, "source id");
    requireHash(reader, record.masterContentFingerprint, "content fingerprint");
    requireHash(reader, record.sourceFingerprint, "source fingerprint");
    // Note versions start at 1. Coding version 0 is allowed and goes with a workspace that has no
    // coding record.
    if (record.noteVersion < 1 || record.codingVersion < 0)
        fail(reader, "a version out of range");
    checkServiceContext(reader, record.serviceContext);

    // A record exists exactly when the document had a coding revision.
    const bool hasRecord = !record.families.isEmpty();
    // Four signs must agree: families present, a coding version above 0, a revision id and an
    // operation id. Version 3 with no families, for example, is reported.
    if (hasRecord != (record.codingVersion > 0) || hasRecord != bool(record.codingRevisionId)
        || hasRecord != bool(record.codingOperationId))
        fail(reader, "record fields disagree on whether there is a coding record");
    // Without a record synchronization must be required; with one, either value passes.
    if (!hasRecord && !record.requiresSynchronization)
        fail(reader, "no record, yet no synchronization required");
    if (hasRecord && record.families.size() != qsizetype(kCodeFamilies.size()))
        fail(reader, "a record without all five families");
    for (qsizetype i = 0; i < record.families.size(); ++i) {
        // The position carries meaning: entry i must be the family at index i of kCodeFamilies,
        // which also rules out a family listed twice.
        if (record.families[i].family != kCodeFamilies[std::size_t(i)])
            fail(reader, "families out of order");
        checkReview(reader, record.families[i]);
    }
    // Assessments may be missing altogether, but if there are some, there must be as many as there
    // are families.
    if (!record.assessments.isEmpty() && record.assessments.size() != qsizetype(kCodeFamilies.size()))
        fail(reader, "assessments of only some families");
    for (const CanonicalCodingAssessmentState &state : record.assessments)
        checkAssessment(reader, state);
    if (bool(record.replay) && !record.appliedRevisionId)
        fail(reader, "a replay without the revision it applied");

    // From here on the record is used, not just inspected. An exception from any of these calls
    // means that accepted data cannot serve its purpose, so it is reported as a failure.
    try {
        for (const CodeFamily family : kCodeFamilies) {
            const Json reference = record.reference(family);
            if (reference.value("family", std::string()) != codeFamilyName(family))
                fail(reader, "a reference kept under another family");
            // Comparing a reference with itself must succeed whatever the reference holds,
            // including when the family has little or nothing recorded.
            if (!sameCodingReference(reference, reference))
                fail(reader, "a reference differs from itself");
            (void)cptReferenceProvenance(&reference);
        }
        (void)record.hasActiveAssessments();
        (void)record.needsAssessmentAdmission();

        // An operation on the record carries its versions in a body that
        // reads back as JSON.
        const CanonicalCodingOperation operation(Json{{"type", "synchronize"}}, record,
                                                 newClientOperationId());
        // at() throws when a key is missing, so an absent version ends in the catch below. The
        // revision id must be null exactly when the record has none, hence is_null() == bool(id)
        // marks the faulty case.
        const Json body = Json::parse(operation.body().toStdString());
        if (body.at("expectedNoteVersion") != record.noteVersion
            || body.at("expectedCodingVersion") != record.codingVersion
            || body.at("expectedMasterRevisionId") != record.masterRevisionId.toStdString()
            || body.at("expectedCodingRevisionId").is_null() == bool(record.codingRevisionId))
            fail(reader, "an operation body that does not carry the record's versions");
    } catch (const std::exception &error) {
        fail(reader, std::string("an accepted record refuses its own questions: ") + error.what());
    }
}

} // namespace np::fuzzing
