/*
 * Turns a patient record into the short texts of the chart header. The free functions do the
 * parsing and formatting and take the current day as an argument, so they depend on no clock; the
 * model holds the patient and passes in today's local date. Blank and unparsable dates of birth
 * stay distinct cases all the way through.
 */
#include "app/chart/patient_profile_header.h"

#include "app/patients/patient_demographics_screen_view_model.h"
#include "foundation/clock.h"

#include <QDateTime>
#include <QStringList>

namespace np {

std::optional<QDate> calendarDateOfBirth(const std::optional<QString> &dob)
{
    if (!dob)
        return std::nullopt;
    const QString text = dob->trimmed();
    if (text.isEmpty())
        return std::nullopt;
    // Only the first ten characters set the day: "1990-05-04T23:30:00Z" is May 4 in every zone, as
    // no conversion takes place.
    const QDate date = QDate::fromString(text.left(10), Qt::ISODate);
    if (!date.isValid())
        return std::nullopt;
    if (text.size() == 10)
        return date;
    // The rest must still be a date-time, or the text is not a date at all.
    if (!QDateTime::fromString(text, Qt::ISODateWithMs).isValid()
        && !QDateTime::fromString(text, Qt::ISODate).isValid())
        return std::nullopt;
    return date;
}

QString formatCalendarDateOfBirth(const std::optional<QString> &dob)
{
    if (!dob || dob->trimmed().isEmpty())
        return QStringLiteral("N/A");
    if (const std::optional<QDate> date = calendarDateOfBirth(dob))
        return date->toString(QStringLiteral("MM/dd/yyyy"));
    return *dob;
}

int ageOn(QDate birth, QDate today)
{
    // Born 2000-06-15, on 2024-06-14: 24 by the years, less one as the day is not reached, so 23;
    // a day later it is 24. A February 29 birthday counts from March 1 in common years.
    int age = today.year() - birth.year();
    if (today.month() < birth.month() || (today.month() == birth.month() && today.day() < birth.day()))
        --age;
    return age;
}

QString ageText(const std::optional<QString> &dob, QDate today)
{
    if (!dob || dob->trimmed().isEmpty())
        return QStringLiteral("Unknown age");
    const std::optional<QDate> birth = calendarDateOfBirth(dob);
    if (!birth)
        return QString();
    return QString::number(ageOn(*birth, today)) + QStringLiteral(" yo");
}

QString patientInitials(const QString &name)
{
    const QStringList parts = name.trimmed().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return QStringLiteral("?");
    // "Ana Maria Lopez" gives "AL", and the single word "Ana" gives "A" rather than the same
    // letter twice.
    QString initials = parts.first().left(1);
    if (parts.size() > 1)
        initials += parts.last().left(1);
    return initials.toUpper();
}

PatientProfileHeaderModel::PatientProfileHeaderModel(QObject *parent)
    : QObject(parent)
{
}

void PatientProfileHeaderModel::setPatient(const QVariant &patient)
{
    // A variant that holds no Patient and cannot be converted to one yields a default-constructed
    // record, which replaces the former patient.
    m_patient = patient.value<Patient>();
    emit patientChanged();
}

QString PatientProfileHeaderModel::birthLine() const
{
    const QDate today = Clock::current().now().toLocalTime().date();
    const QString gender = m_patient.gender.value_or(QString()).trimmed();
    return QStringLiteral("DOB: ") + formatCalendarDateOfBirth(m_patient.dob) + QStringLiteral(" (")
           + ageText(m_patient.dob, today) + QStringLiteral(") \u2022 Sex: ")
           + (gender.isEmpty() ? QStringLiteral("N/A") : gender);
}

QString PatientProfileHeaderModel::mrnLine() const
{
    return QStringLiteral("MRN: ") + _formatDisplayMrn(m_patient.mrn);
}

} // namespace np
