#pragma once

#include <QDateTime>
#include <QString>
#include <QStringView>

#include <optional>

namespace np {

// Instants on the wire are ISO-8601 in UTC ending in "Z".

// "2026-03-04T05:06:07Z"
QString formatInstant(const QDateTime &instant);

// "2026-03-04T05:06:07.089Z"
QString formatInstantWithMillis(const QDateTime &instant);

// Accepts only the UTC "Z" form, with or without a fraction of 1 to 9 digits
// (kept to the millisecond). An offset, a missing zone, a lower-case "t" or
// "z" or an impossible date or time gives nullopt.
std::optional<QDateTime> tryParseInstant(QStringView text);

// The same, raising FormatException that names `what` (never the text).
QDateTime parseInstant(QStringView text, QStringView what = u"instant");

} // namespace np
