#pragma once

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <optional>

namespace np {

// How much qualifying time the captured audio of the encounter suggests
// ("billing-time-estimate-v1", formula "active-capture-times-two-v1"): the
// recorded conversation is taken as about half of the clinician's
// visit-related work, so the suggestion is twice the captured minutes,
// rounded up. An unavailable estimate has all three values empty.
class CaptureTimeEstimate {
public:
    // Throws FormatException "Unsupported billing time evidence".
    static CaptureTimeEstimate fromJson(const nlohmann::ordered_json &json);
    // The one value that stands for every unavailable estimate.
    static const CaptureTimeEstimate &unavailable();

    // Milliseconds of captured audio divided by 30000 in floating point,
    // rounded up.
    static qint64 suggestedMinutesFor(qint64 activeCaptureMs);

    const std::optional<qint64> &activeCaptureMs() const { return m_activeCaptureMs; }
    const std::optional<qint64> &suggestedMinutes() const { return m_suggestedMinutes; }
    // "ambient_recording_durations" or "transient_active_capture_counter".
    const std::optional<QString> &sourceBasis() const { return m_sourceBasis; }

    bool isAvailable() const { return m_activeCaptureMs.has_value(); }

    bool operator==(const CaptureTimeEstimate &other) const = default;

private:
    CaptureTimeEstimate() = default;

    std::optional<qint64> m_activeCaptureMs;
    std::optional<qint64> m_suggestedMinutes;
    std::optional<QString> m_sourceBasis;
};

// The clinician's confirmed time statement as the server saved it
// ("billing-time-attestation-v1").
class BillingTimeAttestation {
public:
    // Throws FormatException "Unsupported billing time evidence".
    static BillingTimeAttestation fromJson(const nlohmann::ordered_json &json);

    const QString &serviceFamily() const { return m_serviceFamily; }
    int totalMinutes() const { return m_totalMinutes; }
    const QString &actorUserId() const { return m_actorUserId; }

    // The sentence the signed note carries.
    QString statement() const;
    // The same sentence for minutes not saved yet.
    static QString statementFor(int totalMinutes);
    // What a statement save sends for this statement.
    nlohmann::ordered_json toInput() const;

    // Holds a user id: prints as its class name only.
    QString toString() const { return QStringLiteral("BillingTimeAttestation"); }

private:
    BillingTimeAttestation() = default;

    QString m_serviceFamily;
    int m_totalMinutes = 0;
    QString m_actorUserId;
};

// The time-based billing block of a draft ("billing-time-workspace-v1").
class BillingTimeWorkspace {
public:
    // `json` is the draft's "billingTime" value; `revisionAttestation` the
    // note revision's "billingTimeAttestation" (nullopt when the key is
    // absent), which must be the same statement as the block's. Throws
    // FormatException "Unsupported billing time evidence".
    static BillingTimeWorkspace fromJson(const nlohmann::ordered_json &json,
                                         const std::optional<nlohmann::ordered_json> &revisionAttestation);

    const CaptureTimeEstimate &captureEstimate() const { return m_captureEstimate; }
    // One to four distinct service family codes, in document order.
    const QStringList &serviceFamilies() const { return m_serviceFamilies; }
    const std::optional<BillingTimeAttestation> &attestation() const { return m_attestation; }

    // The label of a service family for which time is offered, or the code
    // itself for another.
    static QString familyLabel(const QString &family);

    QString toString() const { return QStringLiteral("BillingTimeWorkspace"); }

private:
    BillingTimeWorkspace() = default;

    CaptureTimeEstimate m_captureEstimate = CaptureTimeEstimate::unavailable();
    QStringList m_serviceFamilies;
    std::optional<BillingTimeAttestation> m_attestation;
};

} // namespace np
