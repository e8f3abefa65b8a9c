#pragma once

#include <QDateTime>
#include <QString>
#include <QStringView>

#include <optional>
#include <string_view>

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

// Milliseconds since the epoch of exactly the form formatInstantWithMillis
// writes ("2026-03-04T05:06:07.089Z"), without building a QDateTime: for
// hot paths that compare many stored instants. Any other text, or a field
// out of its range, gives nullopt.
std::optional<qint64> canonicalInstantMillis(std::string_view text);

// The same, raising FormatException that names `what` (never the text).
QDateTime parseInstant(QStringView text, QStringView what = u"instant");

// Date-times we keep or receive in looser forms (stored values of earlier
// versions, persona and session documents): with or without milliseconds,
// "T" or a blank, with a zone or without. A text without a zone is a local
// time; one with a zone is kept as the UTC instant it names. Blank or
// unparsable text gives nullopt.
std::optional<QDateTime> tryParseLenientDateTime(QStringView text);
// The counterpart: a local time without a zone designator, anything else as
// its UTC instant ending in "Z"; milliseconds always.
QString formatLenientDateTime(const QDateTime &value);

} // namespace np
