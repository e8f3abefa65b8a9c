#pragma once

#include <QMetaType>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace np {

// What the new-chart intake asks of a patient before a chart is created:
// the six entries as the clinician typed them, each trimmed, the optional
// ones absent when nothing is left. The rules here are the device's own
// check; the server still decides whether the chart may be created.
class PatientDemographics {
public:
    PatientDemographics() = default;
    PatientDemographics(QString firstName, QString lastName, QString dateOfBirth,
                        std::optional<QString> phone = std::nullopt,
                        std::optional<QString> email = std::nullopt,
                        std::optional<QString> medicalRecordNumber = std::nullopt);

    const QString &firstName() const { return m_firstName; }
    const QString &lastName() const { return m_lastName; }
    // As entered (trimmed): month-day-year with "-" or "/", or year-month-day.
    const QString &dateOfBirth() const { return m_dateOfBirth; }
    const std::optional<QString> &phone() const { return m_phone; }
    const std::optional<QString> &email() const { return m_email; }
    const std::optional<QString> &medicalRecordNumber() const { return m_medicalRecordNumber; }

    // The message of the first rule the entries break, or none. "Now" is
    // the application clock's, in local time.
    std::optional<QString> validationError() const;
    bool isValid() const { return !validationError().has_value(); }
    // The birth date as YYYY-MM-DD when it names a real calendar day.
    std::optional<QString> normalizedBirthDate() const;
    // The body of the create request. Throws std::logic_error when the
    // birth date is not a date: nothing unchecked is ever sent.
    nlohmann::ordered_json toCreatePatientPayload() const;

    bool operator==(const PatientDemographics &) const = default;

private:
    // `candidate` (YYYY-MM-DD) unchanged when it is a real day of the
    // proleptic Gregorian calendar; none for 30 February, month 13 and the like.
    static std::optional<QString> validateIsoDate(const QString &candidate);

    QString m_firstName;
    QString m_lastName;
    QString m_dateOfBirth;
    std::optional<QString> m_phone;
    std::optional<QString> m_email;
    std::optional<QString> m_medicalRecordNumber;
};

} // namespace np

Q_DECLARE_METATYPE(np::PatientDemographics)
