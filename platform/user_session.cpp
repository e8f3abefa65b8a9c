/*
 * Finds out which user, login session and process run this code. The session and process functions
 * fetch raw text and hand it to separate parsers, which can be run on any text. Numbers pass
 * through decimalAtMost; a refused session text becomes 0, a refused stat text becomes none.
 */
#include "platform/user_session.h"

#include <QFile>
#include <QList>

#include <limits>

#include <unistd.h>

namespace np {

namespace {

bool isDecimal(QByteArrayView text)
{
    // The loop below would accept an empty text, which would then count as the number 0.
    if (text.isEmpty()) {
        return false;
    }
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

// Plain decimal digits up to the limit; none for anything else.
std::optional<quint64> decimalAtMost(QByteArrayView text, quint64 limit)
{
    if (!isDecimal(text)) {
        return std::nullopt;
    }
    quint64 value = 0;
    for (const char c : text) {
        const auto digit = quint64(c - '0');
        // Tested before multiplying, so value cannot wrap. With limit 65535 and value 6553, digit
        // 5 passes (65530 / 10 = 6553) and digit 6 is refused (65529 / 10 = 6552). The limit must
        // be at least 9, or the subtraction itself would wrap.
        if (value > (limit - digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 + digit;
    }
    return value;
}

} // namespace

QString currentUserKey()
{
    return QString::number(::geteuid());
}

quint16 loginSessionNumberFrom(QByteArrayView text)
{
    return quint16(decimalAtMost(text, 65535).value_or(0));
}

quint16 currentLoginSessionNumber()
{
    return loginSessionNumberFrom(qgetenv("XDG_SESSION_ID"));
}

std::optional<ProcessIdentity> processIdentityFromStat(QByteArrayView stat)
{
    const qsizetype open = stat.indexOf('(');
    const qsizetype close = stat.lastIndexOf(')');
    // An opening parenthesis at position 0 leaves no room for the process id and is refused too.
    if (open <= 0 || close < open) {
        return std::nullopt;
    }
    // The limit is that of qint64, so the cast in the result cannot change the number.
    const auto pid = decimalAtMost(stat.first(open).trimmed(), quint64(std::numeric_limits<qint64>::max()));
    if (!pid.has_value() || *pid == 0) {
        return std::nullopt;
    }
    // After the name: state (field 3) ... start time (field 22), each after one blank.
    const QList<QByteArray> fields = stat.sliced(close + 1).toByteArray().trimmed().split(' ');
    // Index 0 is field 3, so field 22 is at index 19 and at least 20 entries are needed.
    constexpr qsizetype kStartTimeAfterName = 22 - 3;
    if (fields.size() <= kStartTimeAfterName) {
        return std::nullopt;
    }
    const auto startTime = decimalAtMost(fields.at(kStartTimeAfterName), std::numeric_limits<quint64>::max());
    if (!startTime.has_value()) {
        return std::nullopt;
    }
    return ProcessIdentity{qint64(*pid), *startTime};
}

std::optional<ProcessIdentity> currentProcessIdentity()
{
    QFile file(QStringLiteral("/proc/self/stat"));
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    // The line is well under this; a name cannot make it longer than a few hundred bytes.
    return processIdentityFromStat(file.read(4096));
}

} // namespace np
