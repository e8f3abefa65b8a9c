#pragma once

#include <QDateTime>
#include <QString>
#include <QVariantMap>

#include <nlohmann/json.hpp>

#include <optional>

namespace np {

// Where the server says a clinician's setup stands. Declared in the order
// the server's vocabulary lists them.
enum class ClinicianEnrollmentStatus {
    detailsRequired,
    preparing,
    ready,
    reviewRequired,
    interrupted,
    retryRequired,
    actionRequired,
    restricted,
};

// What the server expects to happen next.
enum class ClinicianEnrollmentAction {
    submitDetails,
    resume,
    wait,
    refreshSession,
    selectHcp,
    finishSetup,
    awaitReview,
    resumeAfterDelay,
    retry,
    completeRequiredStep,
    contactSupport,
    accessReview,
};

// The wire names ("details_required", "select_hcp", …) and back; none for a
// name that is not in the vocabulary.
QString wireValueOf(ClinicianEnrollmentStatus status);
QString wireValueOf(ClinicianEnrollmentAction action);
std::optional<ClinicianEnrollmentStatus> enrollmentStatusFromWire(const QString &value);
std::optional<ClinicianEnrollmentAction> enrollmentActionFromWire(const QString &value);

// Whether the server may pair `status` with `action` (none: no next action).
bool isAllowedEnrollmentPair(ClinicianEnrollmentStatus status,
                             std::optional<ClinicianEnrollmentAction> action);

// What a clinician tells us about their practice. Values read by fromJson
// are trimmed, and an optional value that is blank is none; a value built by
// hand is checked again when it is sent (toRegistrationJson).
struct ClinicianProfessionalDetails {
    static constexpr qsizetype maxFullNameLength = 200;
    static constexpr qsizetype maxDesignationLength = 80;
    static constexpr qsizetype maxOrganizationLength = 200;
    static constexpr qsizetype maxNpiLength = 10;
    static constexpr qsizetype maxNotesLength = 2000;

    QString fullName;
    QString designation;
    std::optional<QString> organization;
    std::optional<QString> npi;
    std::optional<QString> notes;

    // {"fullName", "designation", "organization", "npi", "notes"}; other keys
    // are not read. Throws FormatException "Professional details are invalid.".
    static ClinicianProfessionalDetails fromJson(const nlohmann::ordered_json &json);

    // The registration document, keys in the server's order, the designation
    // in upper case and absent values as null. Checks the whole set again
    // first and fails as fromJson does.
    nlohmann::ordered_json toRegistrationJson() const;

    // The same five keys as fromJson reads; absent values as null.
    nlohmann::ordered_json toJson() const;
    // For a panel: the same keys, absent values left out.
    QVariantMap toVariantMap() const;
    // A form's values as they were typed (strings under the five keys), not
    // yet checked.
    static ClinicianProfessionalDetails fromVariantMap(const QVariantMap &values);

    bool operator==(const ClinicianProfessionalDetails &other) const = default;
};

// The server's account of one clinician's setup, as the document
// "clinician-enrollment-state-v1" carries it.
struct ClinicianEnrollment {
    static constexpr const char *schemaVersionValue = "clinician-enrollment-state-v1";

    ClinicianEnrollmentStatus status = ClinicianEnrollmentStatus::detailsRequired;
    std::optional<ClinicianEnrollmentAction> nextAction;
    bool clinicalWorkspaceReady = false;
    bool canRetry = false;
    // None exactly when details are still required.
    std::optional<qint64> version;
    std::optional<QDateTime> retryAt;
    // None exactly when details are still required.
    std::optional<ClinicianProfessionalDetails> details;
    // "private" or "existing".
    std::optional<QString> workspaceKind;

    // Throws FormatException naming the first rule the document breaks: the
    // rules are checked in a fixed order, so one document always fails with
    // the same message.
    static ClinicianEnrollment fromJson(const nlohmann::ordered_json &json);
};

} // namespace np
