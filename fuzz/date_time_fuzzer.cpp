// Date-times as they come from the backend, the credential store and stored
// values of earlier versions: the strict UTC instant and the lenient reader.
// A value either reader accepts must be valid, and must read back unchanged
// from the text we would write for it, or it could not be stored and read
// again.

#include "foundation/format_exception.h"
#include "foundation/iso_instant.h"
#include "fuzz/reader_fuzzing.h"

#include <string>

using namespace np;
using namespace np::fuzzing;

namespace {

std::string describe(const QDateTime &value)
{
    return value.toString(Qt::ISODateWithMs).toStdString() + " (spec " + std::to_string(int(value.timeSpec()))
           + ")";
}

void checkInstant(QStringView text)
{
    constexpr char kReader[] = "tryParseInstant";
    const std::optional<QDateTime> instant = tryParseInstant(text);
    bool thrown = false;
    try {
        (void)parseInstant(text);
    } catch (const FormatException &) {
        thrown = true;
    }
    if (thrown == instant.has_value())
        fail(kReader, "parseInstant and tryParseInstant disagree");
    if (!instant)
        return;
    if (!instant->isValid() || instant->timeSpec() != Qt::UTC)
        fail(kReader, "accepted an invalid or non-UTC instant: " + describe(*instant));
    for (const QString &written : {formatInstantWithMillis(*instant), formatInstant(*instant)}) {
        const std::optional<QDateTime> again = tryParseInstant(written);
        if (!again)
            fail(kReader, "refuses what we write for " + describe(*instant) + ": " + written.toStdString());
        if (written == formatInstantWithMillis(*instant) && *again != *instant)
            fail(kReader, "reads back " + describe(*again) + " for " + describe(*instant));
    }
}

void checkLenient(QStringView text)
{
    constexpr char kReader[] = "tryParseLenientDateTime";
    const std::optional<QDateTime> value = tryParseLenientDateTime(text);
    if (!value)
        return;
    if (!value->isValid())
        fail(kReader, "accepted an invalid date-time");
    if (value->timeSpec() != Qt::LocalTime && value->timeSpec() != Qt::UTC)
        fail(kReader, "kept a zone other than local time or UTC: " + describe(*value));
    const QString written = formatLenientDateTime(*value);
    const std::optional<QDateTime> again = tryParseLenientDateTime(written);
    if (!again)
        fail(kReader, "refuses what we write for " + describe(*value) + ": " + written.toStdString());
    if (*again != *value || again->timeSpec() != value->timeSpec())
        fail(kReader, "reads back " + describe(*again) + " for " + describe(*value));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    checkInstant(text);
    checkLenient(text);
    return 0;
}
