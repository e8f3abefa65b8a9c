#include "app/ui/format_dob.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <ctime>
#include <optional>

namespace np {
namespace {

// Sets the process time zone for one test and puts the old one back.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char *zone)
        : m_hadZone(qEnvironmentVariableIsSet("TZ"))
        , m_previous(qgetenv("TZ"))
    {
        qputenv("TZ", zone);
        tzset();
    }
    ~ScopedTimeZone()
    {
        if (m_hadZone)
            qputenv("TZ", m_previous);
        else
            qunsetenv("TZ");
        tzset();
    }
    ScopedTimeZone(const ScopedTimeZone &) = delete;
    ScopedTimeZone &operator=(const ScopedTimeZone &) = delete;

private:
    bool m_hadZone;
    QByteArray m_previous;
};

// POSIX zone strings need no zone database: "EST5" is five hours west of
// UTC, "JST-9" nine hours east.
constexpr const char *kWest = "EST5";
constexpr const char *kEast = "JST-9";

struct DobCase {
    const char *zone;
    std::optional<const char *> input;
    const char *expected;
};

void PrintTo(const DobCase &c, std::ostream *os)
{
    *os << c.zone << " " << (c.input ? *c.input : "<none>");
}

class FormatDob : public ::testing::TestWithParam<DobCase> {};

TEST_P(FormatDob, ShowsLocalCalendarDateOrTheTextItself)
{
    const DobCase &c = GetParam();
    const ScopedTimeZone zone(c.zone);
    const std::optional<QString> input =
        c.input ? std::optional<QString>(QString::fromUtf8(*c.input)) : std::nullopt;
    EXPECT_EQ(formatDob(input).toStdString(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FormatDob,
    ::testing::Values(
        // Nothing to show.
        DobCase{kWest, std::nullopt, "N/A"}, DobCase{kWest, "", "N/A"}, DobCase{kWest, " \t ", "N/A"},
        // A date alone is a local calendar date, the same everywhere.
        DobCase{kWest, "1980-05-01", "05/01/1980"}, DobCase{kEast, "1980-05-01", "05/01/1980"},
        DobCase{kWest, "19800501", "05/01/1980"}, DobCase{kWest, " 1980-05-01 ", "05/01/1980"},
        // A date-time without a zone is local too.
        DobCase{kWest, "1980-05-01T00:00:00", "05/01/1980"}, DobCase{kEast, "1980-05-01 23:59", "05/01/1980"},
        // Midnight UTC is still the day before west of UTC.
        DobCase{kWest, "1980-05-01T00:00:00Z", "04/30/1980"},
        DobCase{kWest, "1980-05-01T00:00:00.000Z", "04/30/1980"},
        DobCase{kEast, "1980-05-01T00:00:00Z", "05/01/1980"},
        // An offset is honoured before converting.
        DobCase{kWest, "1980-05-01T23:30:00-05:00", "05/01/1980"},
        DobCase{kEast, "1980-05-01T23:30:00-05:00", "05/02/1980"},
        DobCase{kEast, "1980-05-01T01:00:00+0200", "05/01/1980"},
        // Not a date: shown as it is, never rolled into another date.
        DobCase{kWest, "unknown", "unknown"}, DobCase{kWest, "05/01/1980", "05/01/1980"},
        DobCase{kWest, "1980-13-01", "1980-13-01"}, DobCase{kWest, "1980-02-30", "1980-02-30"},
        DobCase{kWest, "1980-05-01T25:00:00Z", "1980-05-01T25:00:00Z"},
        DobCase{kWest, "1980-05-01T10:00:00+25:00", "1980-05-01T10:00:00+25:00"}));

TEST(FormatDobPlaceholder, ReplacesOnlyBlankInput)
{
    EXPECT_EQ(formatDob(std::nullopt, QStringLiteral("-")), QStringLiteral("-"));
    EXPECT_EQ(formatDob(QStringLiteral("  "), QStringLiteral("Not recorded")),
              QStringLiteral("Not recorded"));
    EXPECT_EQ(formatDob(QStringLiteral("soon"), QStringLiteral("-")), QStringLiteral("soon"));
}

// The plain "yyyy-MM-dd" form has a path of its own; a date-time without a
// zone names the same local date through the general one, so both must show
// the same text, padding of small years and leap days included.
TEST(FormatDobPlainDate, ShowsWhatTheGeneralReadingShows)
{
    const ScopedTimeZone zone(kEast);
    for (const char *date :
         {"0001-01-01", "0999-12-31", "1000-01-01", "1961-04-12", "2000-02-29", "2024-12-31", "9999-12-31"}) {
        const QString plain = QString::fromLatin1(date);
        EXPECT_EQ(formatDob(plain), formatDob(plain + QStringLiteral("T00:00"))) << date;
    }
    EXPECT_EQ(formatDob(QStringLiteral("0999-12-31")), QStringLiteral("12/31/0999"));
    // Not dates, though shaped like one: shown as they are.
    for (const char *odd : {"0000-01-01", "1900-02-29", "2023-00-10", "2023-04-31", "2023-4-012",
                            "2023-04-1x", "\u0661\u0669\u0668\u0660-05-01"}) {
        const QString text = QString::fromUtf8(odd);
        EXPECT_EQ(formatDob(text), text) << odd;
    }
}

// A list's formatter gives formatDob's text for every entry, the ones it
// has seen before too.
TEST(DobFormatter, GivesWhatFormatDobGives)
{
    const ScopedTimeZone zone(kWest);
    DobFormatter dates;
    const QStringList inputs{QStringLiteral("1980-05-01T00:00:00Z"),
                             QStringLiteral("1980-05-01"),
                             QStringLiteral("unknown"),
                             QStringLiteral(" 1980-05-01T00:00:00Z"),
                             QStringLiteral("1980-05-01T00:00:00Z"),
                             QStringLiteral("unknown")};
    for (const QString &input : inputs)
        EXPECT_EQ(dates(input), formatDob(input)) << input.toStdString();
    EXPECT_EQ(dates(QStringLiteral(" "), QStringLiteral("cutoff date")), QStringLiteral("cutoff date"));
    EXPECT_EQ(dates(std::nullopt), QStringLiteral("N/A"));
}

} // namespace
} // namespace np
