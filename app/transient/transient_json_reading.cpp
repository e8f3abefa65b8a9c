/*
 * Reads single members out of loosely typed JSON and gives a default or no value where a member
 * does not fit. The lookups go through member(), which turns a missing key or a non-object into
 * null, so the readers built on it need no check of their own. Text readings build on
 * stringForm(), and integer() and instant() try the native JSON form before they parse text. The
 * last two functions work on values already read: a template key and a server time.
 */
#include "app/transient/transient_json_reading.h"

#include "foundation/iso_instant.h"
#include "foundation/strict_object.h"

#include <cmath>
#include <limits>

namespace np::transient_json {

const Json &member(const Json &object, std::string_view key)
{
    // Static because the function returns a reference. A found member is likewise a reference into
    // the object and must not outlive it.
    static const Json null;
    if (!object.is_object())
        return null;
    const auto found = object.find(key);
    return found == object.end() ? null : *found;
}

bool contains(const Json &object, std::string_view key)
{
    // A key that holds null counts as present here, while member() gives null for both cases.
    return object.is_object() && object.find(key) != object.end();
}

std::optional<QString> stringForm(const Json &object, std::string_view key)
{
    return StrictObject::textForm(member(object, key));
}

std::optional<QString> textValue(const Json &object, std::string_view key)
{
    std::optional<QString> text = stringForm(object, key);
    if (!text)
        return std::nullopt;
    QString trimmed = text->trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

QString textWithDefault(const Json &object, std::string_view key, const QString &fallback)
{
    return stringForm(object, key).value_or(fallback);
}

std::optional<qint64> integerOf(const Json &value)
{
    // Unsigned comes first because is_number_integer() is also true for unsigned values, and
    // reading one above the signed maximum as qint64 would change its value.
    if (value.is_number_unsigned()) {
        const auto number = value.get<quint64>();
        if (number > quint64(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return qint64(number);
    }
    if (value.is_number_integer())
        return value.get<qint64>();
    if (value.is_number_float()) {
        // Cuts toward zero, so 7.9 gives 7 and -7.9 gives -7.
        const double truncated = std::trunc(value.get<double>());
        // 2^63 itself is out of range; every double below it converts exactly.
        if (!std::isfinite(truncated) || truncated >= 9223372036854775808.0
            || truncated < -9223372036854775808.0)
            return std::nullopt;
        return qint64(truncated);
    }
    if (value.is_null())
        return std::nullopt;
    const std::optional<QString> text = StrictObject::textForm(value);
    if (!text)
        return std::nullopt;
    const QString trimmed = text->trimmed();
    // Only a sign and ASCII digits: toLongLong alone would also take other
    // spellings.
    for (qsizetype i = 0; i < trimmed.size(); ++i) {
        const QChar c = trimmed.at(i);
        // A sign counts only in first place with something after it: "-5" passes, while "-" and
        // "+-5" are refused.
        const bool sign = i == 0 && (c == u'-' || c == u'+') && trimmed.size() > 1;
        if (!sign && (c < u'0' || c > u'9'))
            return std::nullopt;
    }
    bool ok = false;
    // Blank text passes the loop above and fails here, as does a digit string too large for 64
    // bits.
    const qint64 parsed = trimmed.toLongLong(&ok, 10);
    if (!ok)
        return std::nullopt;
    return parsed;
}

std::optional<qint64> integer(const Json &object, std::string_view key)
{
    return integerOf(member(object, key));
}

std::optional<QDateTime> instant(const Json &object, std::string_view key)
{
    // The form the server writes, read without building texts: a list of
    // notes holds several instants per note.
    if (const Json &value = member(object, key); value.is_string()) {
        // Text that this strict reader declines is not an error; it falls through to the lenient
        // parser below.
        if (const std::optional<qint64> millis = canonicalInstantMillis(value.get_ref<const std::string &>()))
            return QDateTime::fromMSecsSinceEpoch(*millis, Qt::UTC);
    }
    const std::optional<QString> text = textValue(object, key);
    if (!text)
        return std::nullopt;
    const std::optional<QDateTime> parsed = tryParseLenientDateTime(*text);
    if (!parsed || !parsed->isValid())
        return std::nullopt;
    return parsed->toUTC();
}

bool flag(const Json &object, std::string_view key)
{
    const Json &value = member(object, key);
    return value.is_boolean() && value.get<bool>();
}

std::optional<Json> object(const Json &object, std::string_view key)
{
    const Json &value = member(object, key);
    if (!value.is_object())
        return std::nullopt;
    // Returns a copy, unlike member(), so the result may outlive the document.
    return value;
}

std::optional<QString> normalisedTemplate(const std::optional<QString> &raw)
{
    if (!raw)
        return std::nullopt;
    const QString key = raw->toLower();
    if (key == u"soap")
        return QStringLiteral("progress");
    if (key == u"hp" || key == u"admission")
        return QStringLiteral("h&p");
    // An unknown key is kept in lower case: "Consult" gives "consult".
    return key;
}

QDateTime serverTimeAt(const std::optional<QDateTime> &serverNow, const QDateTime &receivedAt,
                       const QDateTime &now)
{
    if (!serverNow)
        return now.toUTC();
    // With a server time of 10:00:00 received at 09:58:00 device time, a device time of 09:58:30
    // gives 10:00:30. A constant offset between the clocks cancels out.
    return serverNow->addMSecs(receivedAt.msecsTo(now)).toUTC();
}

} // namespace np::transient_json
