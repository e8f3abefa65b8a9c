#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <array>
#include <optional>

namespace np {

// A chart-connection case as the server last told it: the server owns the
// case, its states and its rules; the client shows what it reads and sends
// decisions naming the version it saw.
struct ProviderPatientLinkCase {
    QString caseId;
    // The workflow state ("review_ready", "second_review_pending",
    // "approved", "activated", "rejected", "hold", or one this client does
    // not know, which offers no action).
    QString state;
    // What the patient is allowed to see of the case.
    QString patientSafeStatus;
    qint64 version = 0;
    // In the zone its text names: UTC when it carried one, local otherwise.
    std::optional<QDateTime> expiresAt;
    // Microseconds past expiresAt's millisecond (0 to 999): QDateTime keeps
    // milliseconds only, and the case card shows microseconds when there are any.
    int expiresAtMicroseconds = 0;
    QStringList missingEvidence;

    // Lenient on types (a numeric case id reads as its text), strict on what
    // the screen needs: an empty id, state or patient status, or a version
    // that is missing or below 1, throws FormatException "Chart-connection
    // case response is invalid". An expiry that does not parse reads as
    // absent; anything but an array of missing evidence reads as none.
    static ProviderPatientLinkCase fromJson(const nlohmann::ordered_json &json);

    bool operator==(const ProviderPatientLinkCase &) const = default;
};

// One identity evidence row of a new case.
struct ProviderPatientLinkEvidence {
    QString evidenceType;
    QString verificationMethod;
    // An opaque reference the practice controls, never document contents or
    // identity numbers; left out of the request when blank.
    QString evidenceReference;

    // {"evidenceType", "verificationMethod", "outcome": "verified"} and
    // "evidenceReference", trimmed, only when it is not blank.
    nlohmann::ordered_json toJson() const;
};

// The wire vocabulary of chart connection.
namespace patient_link {

inline constexpr char outcomeVerified[] = "verified";

inline constexpr char stateReviewReady[] = "review_ready";
inline constexpr char stateSecondReviewPending[] = "second_review_pending";
inline constexpr char stateApproved[] = "approved";
inline constexpr char stateActivated[] = "activated";
inline constexpr char stateRejected[] = "rejected";
inline constexpr char stateHold[] = "hold";

// Rows every new case carries before the clinician's own evidence.
inline constexpr char evidencePatientRequestOrConsent[] = "patient_request_or_consent";
inline constexpr char evidenceAdultEligibilityReview[] = "adult_eligibility_review";

struct Choice {
    const char *wire;
    const char *label;
};

// The evidence a clinician chooses from; the first is the default.
inline constexpr std::array<Choice, 4> evidenceTypes{{
    {"government_identity", "Government identity document"},
    {"in_person_knowledge", "Established in-person knowledge"},
    {"notarized_or_legal", "Notarized or legal documentation"},
    {"organization_governed_remote", "Organization-governed remote review"},
}};

// How the evidence was verified; the first is the default.
inline constexpr std::array<Choice, 5> verificationMethods{{
    {"in_person", "In person"},
    {"live_video", "Live video review"},
    {"records_custodian", "Records custodian review"},
    {"legal_document_review", "Legal document review"},
    {"other_governed", "Other approved practice process"},
}};

// A review decision: its outcome always travels with its reason code.
struct Decision {
    const char *outcome;
    const char *reasonCode;
};

inline constexpr Decision approve{"approved", "identity_and_authority_confirmed"};
inline constexpr Decision placeOnHold{"hold", "additional_review_required"};
inline constexpr Decision reject{"rejected", "identity_not_confirmed"};

// The reason code of an outcome; anything but approval or hold is a rejection's.
QString reasonCodeFor(const QString &outcome);

// The two fixed rows, then the clinician's evidence.
QList<ProviderPatientLinkEvidence> caseEvidence(const ProviderPatientLinkEvidence &chosen);

} // namespace patient_link

} // namespace np
