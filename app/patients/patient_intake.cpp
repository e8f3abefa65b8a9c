/*
 * Holds the trimmed intake entries, checks them and builds the create request from them. The
 * constructor settles what counts as absent, validationError then goes through the rules in a
 * fixed order and stops at the first one broken, and toCreatePatientPayload applies the same rules
 * again before it writes any JSON. The birth date is stored as entered; validation and payload
 * both derive the YYYY-MM-DD form from it when they need it.
 */
#include "app/patients/patient_intake.h"

#include "foundation/clock.h"

#include <QDate>
#include <QRegularExpression>
#include <QStringList>

#include <stdexcept>
#include <tuple>
#include <utility>

namespace np {
namespace {

constexpr int kMaxNameLength = 100;
constexpr int kMaxMedicalRecordNumberLength = 50;
// Measured between calendar years: with today in 2024, a birth year of 1874 gives 150 and passes,
// 1873 gives 151 and does not, whatever the day.
constexpr int kMaxYearsAgo = 150;

// "\s" is any Unicode white space here, as a person may paste it; digits in
// the date patterns are ASCII only.
const QRegularExpression kEmail(QStringLiteral("^[^\\s@]+@[^\\s@]+\\.[^\\s@]+\\z"),
                                QRegularExpression::UseUnicodePropertiesOption);
// The 10 to 20 characters after the optional plus include spaces, hyphens and parentheses, not
// digits alone: "(555) 123-4567" counts as 14, and "555-1234" with its 8 is too short.
const QRegularExpression kPhone(QStringLiteral("^[+]?[0-9\\s\\-()]{10,20}\\z"),
                                QRegularExpression::UseUnicodePropertiesOption);
// \z matches at the very end only, where $ would also accept a final line feed.
const QRegularExpression kIsoDate(QStringLiteral("^[0-9]{4}-[0-9]{2}-[0-9]{2}\\z"));
const QRegularExpression kMonthDayYear(QStringLiteral("^([0-9]{2})[-/]([0-9]{2})[-/]([0-9]{4})\\z"));

// Absent and blank become one state, so a phone of three spaces is neither checked nor sent and
// compares equal to none at all.
std::optional<QString> presentTrimmed(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    QString trimmed = text->trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

bool isLeapYear(int year)
{
    // 2024 and 2000 are leap years, 1900 is not: a century counts only when 400 divides it.
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

int daysInMonth(int year, int month)
{
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month indexes the table, so it must already be 1 to 12; validateIsoDate tests that
    // earlier in the same condition.
    return month == 2 && isLeapYear(year) ? 29 : days[month - 1];
}

// The JSON library expects its strings in UTF-8, which is what toStdString yields.
std::string utf8(const QString &text)
{
    return text.toStdString();
}

} // namespace

PatientDemographics::PatientDemographics(QString firstName, QString lastName, QString dateOfBirth,
                                         std::optional<QString> phone, std::optional<QString> email,
                                         std::optional<QString> medicalRecordNumber)
    : m_firstName(firstName.trimmed())
    , m_lastName(lastName.trimmed())
    , m_dateOfBirth(dateOfBirth.trimmed())
    , m_phone(presentTrimmed(phone))
    , m_email(presentTrimmed(email))
    , m_medicalRecordNumber(presentTrimmed(medicalRecordNumber))
{
}

std::optional<QString> PatientDemographics::validationError() const
{
    if (m_firstName.isEmpty())
        return QStringLiteral("First name is required");
    if (m_firstName.size() > kMaxNameLength)
        return QStringLiteral("First name must be 100 characters or less");
    if (m_lastName.isEmpty())
        return QStringLiteral("Last name is required");
    if (m_lastName.size() > kMaxNameLength)
        return QStringLiteral("Last name must be 100 characters or less");
    const std::optional<QString> birthDate = normalizedBirthDate();
    if (!birthDate)
        return QStringLiteral("Date of birth must be a valid date in MM-DD-YYYY format");
    // Compared as calendar days: the birthday's local midnight lies after
    // "now" exactly when the day is after today.
    const QStringList parts = birthDate->split(QLatin1Char('-'));
    // normalizedBirthDate has already established three numeric parts, so neither the indexing nor
    // toInt is checked again.
    const int year = parts[0].toInt();
    const int month = parts[1].toInt();
    const int day = parts[2].toInt();
    const QDate today = Clock::current().now().toLocalTime().date();
    // Tuples compare the year first, then month, then day: if today is 2024-03-15, that day passes
    // and 2024-03-16 is refused.
    if (std::tuple(year, month, day) > std::tuple(today.year(), today.month(), today.day()))
        return QStringLiteral("Date of birth cannot be in the future");
    // Whole calendar years: the month and day do not count.
    if (today.year() - year > kMaxYearsAgo)
        return QStringLiteral("Date of birth cannot be more than 150 years ago");
    // The optional entries are tested only when present, so a blank one breaks no rule.
    if (m_email && !kEmail.match(*m_email).hasMatch())
        return QStringLiteral("Invalid email format");
    if (m_phone && !kPhone.match(*m_phone).hasMatch())
        return QStringLiteral("Invalid phone format");
    if (m_medicalRecordNumber && m_medicalRecordNumber->size() > kMaxMedicalRecordNumberLength)
        return QStringLiteral("Medical record number must be 50 characters or less");
    return std::nullopt;
}

std::optional<QString> PatientDemographics::normalizedBirthDate() const
{
    const QString text = m_dateOfBirth.trimmed();
    QString candidate;
    if (kIsoDate.match(text).hasMatch()) {
        candidate = text;
    } else if (const QRegularExpressionMatch parts = kMonthDayYear.match(text); parts.hasMatch()) {
        const QLatin1Char zero('0');
        // The groups were captured as month, day, year and are put together year first:
        // "03/15/1978" becomes "1978-03-15".
        candidate = parts.captured(3).rightJustified(4, zero) + QLatin1Char('-')
                    + parts.captured(1).rightJustified(2, zero) + QLatin1Char('-')
                    + parts.captured(2).rightJustified(2, zero);
    } else {
        return std::nullopt;
    }
    // The patterns check only digits and separators. Both forms meet here for the calendar check,
    // so "02/30/2024" matches its pattern and still ends as none.
    return validateIsoDate(candidate);
}

std::optional<QString> PatientDemographics::validateIsoDate(const QString &candidate)
{
    const QStringList parts = candidate.split(QLatin1Char('-'));
    if (parts.size() != 3)
        return std::nullopt;
    int numbers[3] = {};
    for (int i = 0; i < 3; ++i) {
        bool ok = false;
        // toInt reads base 10 by default, so the leading zero of "08" does not make it octal.
        numbers[i] = parts[i].toInt(&ok);
        if (!ok)
            return std::nullopt;
    }
    const auto [year, month, day] = numbers;
    // A day that would roll over into the next month or year is refused,
    // not moved.
    if (year < 0 || month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month))
        return std::nullopt;
    return candidate;
}

nlohmann::ordered_json PatientDemographics::toCreatePatientPayload() const
{
    // Checked whole, not only the date: an entry the form would refuse is
    // never sent by another caller either.
    const std::optional<QString> birthDate = normalizedBirthDate();
    if (!birthDate || !isValid())
        throw std::logic_error("Patient demographics must be valid before submission");
    // Each inner pair starts with a string, which is what makes the library build an object here
    // and not an array of arrays.
    nlohmann::ordered_json payload = {
        {"firstName", utf8(m_firstName)}, {"lastName", utf8(m_lastName)}, {"dateOfBirth", utf8(*birthDate)}};
    // An absent optional entry adds no key at all, not a null.
    if (m_phone)
        payload["phone"] = utf8(*m_phone);
    // Lower case is applied to the request only; email() and equality keep the letters as typed.
    if (m_email)
        payload["email"] = utf8(m_email->toLower());
    if (m_medicalRecordNumber)
        payload["mrn"] = utf8(*m_medicalRecordNumber);
    return payload;
}

} // namespace np
