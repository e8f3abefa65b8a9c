#pragma once

#include "app/workspace/coding_review.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace np {

class CanonicalDraftWorkspace;

// Date of service and setting of the visit, "coding-service-context-v1".
struct CodingServiceContext {
    std::optional<QString> serviceDate;
    std::optional<QString> serviceFamily;
    std::optional<QString> patientStatus;
    std::optional<QString> codingMethod;

    // Every failure is "Invalid coding context".
    static CodingServiceContext fromJson(const nlohmann::ordered_json &json);
    // The five keys in the server's order, nulls included.
    nlohmann::ordered_json toJson() const;

    // "YYYY-MM-DD" naming a real day: it reads as that day at midnight UTC
    // and writes back as the same ten characters (2025-02-30 does not).
    static bool validDate(const QString &text);
    QString toString() const { return QStringLiteral("CodingServiceContext"); }
    bool operator==(const CodingServiceContext &other) const = default;
};

// The automatic assessment of one family.
struct CanonicalCodingAssessmentState {
    QString availability;
    std::optional<QString> jobId;  // none without a job
    std::optional<QString> status; // the job's status; none without a job
    bool retryAvailable = false;
    bool hasAttempt = false;
    bool waitingForPriorAttempt = false;

    static CanonicalCodingAssessmentState fromJson(const nlohmann::ordered_json &json, CodeFamily family);
    // Available and either waiting for a prior attempt or with a job queued,
    // running or waiting to retry: the record will change without us.
    bool active() const;
    QString toString() const { return QStringLiteral("CanonicalCodingAssessmentState"); }
    bool operator==(const CanonicalCodingAssessmentState &other) const = default;
};

// The clinician's review of one family, "coding-review-v2". Its reference
// object is checked against the document's but not kept.
struct CodingFamilyReview {
    CodeFamily family = CodeFamily::icd10cm;
    QString sourceFingerprint;
    QString status;                // of the assessment
    std::optional<QString> reason; // why suggestions failed or are unavailable
    QString disposition;
    std::optional<QString> dispositionOrigin;
    QList<CodingReviewItem> items;

    static CodingFamilyReview fromJson(const nlohmann::ordered_json &json);
    bool isClosed() const;
    // Something in the family still asks for the clinician: an open item
    // that needs review again, or one not accepted that has candidates.
    bool hasSupportedReview() const;
    QString toString() const { return QStringLiteral("CodingFamilyReview"); }
    bool operator==(const CodingFamilyReview &other) const = default;
};

// The values of a draft that a coding record must have been computed from.
// The draft document builds it; the coding record knows nothing else of it.
struct CodingDraftBinding {
    QString noteId;
    QString patientId;
    QString encounterId;
    QString organizationId;
    qint64 noteVersion = 0;
    QString revisionId;
    QString contentFingerprint;
    QString captureMode;
    QString status; // "final" and "amended" are signed notes

    static CodingDraftBinding of(const CanonicalDraftWorkspace &draft);
};

// The coding record of one note, "canonical-coding-workspace-v1".
struct CanonicalCodingWorkspace {
    QString noteId;
    QString patientId;
    QString encounterId;
    QString tenantId;
    QString masterRevisionId;
    QString masterContentFingerprint;
    QString sourceFingerprint;
    QString workflow;
    QString state;
    qint64 noteVersion = 0;
    CodingServiceContext serviceContext;
    qint64 codingVersion = 0; // 0 without a coding record
    std::optional<QString> codingRevisionId;
    std::optional<QString> codingOperationId;
    bool requiresSynchronization = false;
    std::optional<bool> replay;
    std::optional<QString> appliedRevisionId;
    QList<CodingFamilyReview> families; // in family order; empty without a coding record
    QMap<CodeFamily, CanonicalCodingAssessmentState> assessments;
    // Each family's reference object, keys as received.
    QMap<CodeFamily, nlohmann::ordered_json> references;

    static CanonicalCodingWorkspace fromJson(const nlohmann::ordered_json &json);

    // The family's reference as an object; "Invalid coding response" otherwise.
    nlohmann::ordered_json reference(CodeFamily family) const;
    bool hasActiveAssessments() const;
    // A synchronization would admit an assessment the server has not started.
    bool needsAssessmentAdmission() const;
    // Computed from the draft in its present form: a record that is not is
    // never shown as current and never changed.
    bool matchesClinical(const CodingDraftBinding &draft) const;
    bool matchesClinical(const CanonicalDraftWorkspace &draft) const;

    QString toString() const { return QStringLiteral("CanonicalCodingWorkspace"); }
    bool operator==(const CanonicalCodingWorkspace &other) const = default;
};

// An available reference, checked against the date of service (any value;
// a non-string is no date). Refuses with the reference messages.
void validateAvailableCodingReference(const nlohmann::ordered_json &reference,
                                      const nlohmann::ordered_json &serviceDate);
void validateAvailableCodingReference(const nlohmann::ordered_json &reference,
                                      const std::optional<QString> &serviceDate);

// Equal whatever the order of keys in any object of either.
bool sameCodingReference(const nlohmann::ordered_json &a, const nlohmann::ordered_json &b);

// How the CPT edition of a reference reads on screen: "CPT 2025", or none
// for a missing, unavailable or non-CPT reference.
std::optional<QString> cptReferenceProvenance(const nlohmann::ordered_json *reference);

} // namespace np
