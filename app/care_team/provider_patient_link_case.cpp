/*
 * Reads a chart-connection case from the server's JSON and writes the evidence rows sent to it.
 * fromJson is strict about the id, state, status and version, and throws when one is absent or
 * unusable, but lenient about the expiry and the missing evidence, which it leaves out when it
 * can't read them. The helpers report an unreadable value as empty or nullopt and leave it to
 * fromJson to decide whether that is an error. The patient_link functions supply the reason code
 * and the evidence list that accompany a decision or a new case.
 */
#include "app/care_team/provider_patient_link_case.h"

#include "foundation/format_exception.h"

#include <QRegularExpression>

#include <cmath>
#include <limits>

namespace np {

namespace {

using Json = nlohmann::ordered_json;

const QString kInvalidCase = QStringLiteral("Chart-connection case response is invalid");

// The text a value stands for: a text as it is, a number or a literal as
// written, a list or an object as its JSON; null stands for nothing.
QString textForm(const Json &value)
{
    // Tested before dump(), which would turn null into the text "null" and let it pass as a
    // filled-in member.
    if (value.is_null())
        return QString();
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    return QString::fromStdString(value.dump());
}

// A missing, null or blank member gives an empty text, so the caller needs only one isEmpty()
// test. The number 42 is accepted as "42".
QString trimmedMember(const Json &object, const char *key)
{
    const auto found = object.find(key);
    return found == object.end() ? QString() : textForm(*found).trimmed();
}

std::optional<qint64> decimalInteger(const QString &text)
{
    // Whole numbers only: "+7" passes, "1.0" and "1e3" do not.
    static const QRegularExpression decimal(QStringLiteral("^[+-]?[0-9]+$"));
    const QString trimmed = text.trimmed();
    if (!decimal.match(trimmed).hasMatch())
        return std::nullopt;
    // The pattern sets no limit on length, so overflow shows only here: "9223372036854775808"
    // matches but does not fit, and gives nullopt.
    bool ok = false;
    const qint64 value = trimmed.toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

std::optional<qint64> versionOf(const Json &object)
{
    const auto found = object.find("version");
    if (found == object.end())
        return std::nullopt;
    const Json &value = *found;
    // Must precede the is_number_integer() test, which is true for unsigned numbers too; a value
    // above the signed maximum would then turn negative instead of being refused.
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return static_cast<qint64>(number);
    }
    if (value.is_number_integer())
        return value.get<std::int64_t>();
    if (value.is_number_float()) {
        // A fraction is cut towards zero: 3.7 gives 3, while 0.9 gives 0, which fromJson then
        // refuses. The lower bound is compared with "<" because -2^63 itself fits in a qint64.
        const double truncated = std::trunc(value.get<double>());
        // 2^63 itself is out of range: the largest double below it is the last.
        if (!std::isfinite(truncated) || truncated >= 9223372036854775808.0
            || truncated < -9223372036854775808.0)
            return std::nullopt;
        return static_cast<qint64>(truncated);
    }
    if (value.is_string())
        return decimalInteger(QString::fromStdString(value.get<std::string>()));
    return std::nullopt;
}

// QDateTime stops at milliseconds, so microseconds holds only the remainder below one, from 0 to
// 999, and not the whole fraction.
struct ParsedInstant {
    QDateTime value;
    int microseconds = 0;
};

// ISO-8601: a date, then optionally "T" (or a blank) and hours:minutes,
// seconds, a fraction of any length and a zone ("Z" or an offset). A text
// with a zone is kept in UTC, one without is a local time. Impossible dates
// and times give nothing.
std::optional<ParsedInstant> parseDateTime(const QString &text)
{
    // Groups 1 to 3 are the date, 4 to 7 the time and its fraction, 8 a "Z", and 9 to 11 the
    // offset's sign, hours and minutes. The zone sits inside the optional time part, so a date
    // alone cannot carry one. Adding a capturing group shifts the numbers used below.
    static const QRegularExpression form(
        QStringLiteral("^([0-9]{4})-([0-9]{2})-([0-9]{2})"
                       "(?:[Tt ]([0-9]{2}):([0-9]{2})(?::([0-9]{2})(?:[.,]([0-9]+))?)?"
                       "(?: ?([Zz])| ?([+-])([0-9]{2})(?::?([0-9]{2}))?)?)?$"));
    const QRegularExpressionMatch match = form.match(text.trimmed());
    if (!match.hasMatch())
        return std::nullopt;
    const QDate date(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
    if (!date.isValid())
        return std::nullopt;
    // Padding on the right before cutting keeps the place value: ".5" becomes "500000", or 500
    // milliseconds. ".1234567" becomes "123456", or 123 milliseconds and 456 microseconds; further
    // digits are dropped, not rounded.
    const QString fraction = (match.captured(7) + QStringLiteral("000000")).left(6);
    const int milliseconds = fraction.left(3).toInt();
    // Groups that did not match read as 0, so a date alone means midnight. QTime refuses hour 24
    // and second 60.
    const QTime time(match.captured(4).toInt(), match.captured(5).toInt(), match.captured(6).toInt(),
                     milliseconds);
    if (!time.isValid())
        return std::nullopt;
    ParsedInstant parsed;
    parsed.microseconds = fraction.mid(3).toInt();
    if (!match.captured(8).isEmpty()) {
        parsed.value = QDateTime(date, time, Qt::UTC);
    } else if (!match.captured(9).isEmpty()) {
        const int hours = match.captured(10).toInt();
        const int minutes = match.captured(11).toInt();
        if (hours > 23 || minutes > 59)
            return std::nullopt;
        const int sign = match.captured(9) == QLatin1String("-") ? -1 : 1;
        // The offset is taken away to reach UTC, hence the reversed sign: 10:00+02:00 becomes
        // 08:00, and 10:00-05:30 becomes 15:30.
        parsed.value = QDateTime(date, time, Qt::UTC).addSecs(-sign * (hours * 3600 + minutes * 60));
    } else {
        parsed.value = QDateTime(date, time, Qt::LocalTime);
    }
    if (!parsed.value.isValid())
        return std::nullopt;
    return parsed;
}

} // namespace

ProviderPatientLinkCase ProviderPatientLinkCase::fromJson(const Json &json)
{
    if (!json.is_object())
        throw FormatException(kInvalidCase);
    ProviderPatientLinkCase record;
    record.caseId = trimmedMember(json, "caseId");
    record.state = trimmedMember(json, "state");
    record.patientSafeStatus = trimmedMember(json, "patientSafeStatus");
    const std::optional<qint64> version = versionOf(json);
    // The version is dereferenced only after the test that it exists; versions start at 1.
    if (record.caseId.isEmpty() || record.state.isEmpty() || record.patientSafeStatus.isEmpty() || !version
        || *version < 1)
        throw FormatException(kInvalidCase);
    record.version = *version;

    // An absent, null or unreadable expiry leaves both expiry fields at their defaults and does
    // not reject the case.
    if (const auto expires = json.find("expiresAt"); expires != json.end()) {
        if (const std::optional<ParsedInstant> parsed = parseDateTime(textForm(*expires))) {
            record.expiresAt = parsed->value;
            record.expiresAtMicroseconds = parsed->microseconds;
        }
    }
    // Anything but a list is ignored. Blank and null entries are skipped; the rest keep their
    // order and duplicates.
    if (const auto missing = json.find("missingEvidence"); missing != json.end() && missing->is_array()) {
        for (const Json &entry : *missing) {
            const QString text = textForm(entry).trimmed();
            if (!text.isEmpty())
                record.missingEvidence << text;
        }
    }
    return record;
}

Json ProviderPatientLinkEvidence::toJson() const
{
    Json json = Json::object();
    json["evidenceType"] = evidenceType.toStdString();
    json["verificationMethod"] = verificationMethod.toStdString();
    // The outcome is fixed: every row is sent as verified, so a row should be built only for
    // evidence that has been checked.
    json["outcome"] = patient_link::outcomeVerified;
    // A blank reference is left out rather than sent as an empty text.
    const QString reference = evidenceReference.trimmed();
    if (!reference.isEmpty())
        json["evidenceReference"] = reference.toStdString();
    return json;
}

namespace patient_link {

// The comparison is exact, without trimming, and any outcome that is neither approve nor
// placeOnHold gets the reject reason.
QString reasonCodeFor(const QString &outcome)
{
    if (outcome == QLatin1String(approve.outcome))
        return QString::fromLatin1(approve.reasonCode);
    if (outcome == QLatin1String(placeOnHold.outcome))
        return QString::fromLatin1(placeOnHold.reasonCode);
    return QString::fromLatin1(reject.reasonCode);
}

// Puts two fixed rows before the chosen one. Their methods are picked by position in
// verificationMethods, so reordering that table changes what is sent. Their empty references are
// dropped by toJson.
QList<ProviderPatientLinkEvidence> caseEvidence(const ProviderPatientLinkEvidence &chosen)
{
    return {
        ProviderPatientLinkEvidence{QString::fromLatin1(evidencePatientRequestOrConsent),
                                    QString::fromLatin1(verificationMethods[4].wire), QString()},
        ProviderPatientLinkEvidence{QString::fromLatin1(evidenceAdultEligibilityReview),
                                    QString::fromLatin1(verificationMethods[2].wire), QString()},
        chosen,
    };
}

} // namespace patient_link

} // namespace np
