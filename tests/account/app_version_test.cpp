/*
 * Runs tables of version texts through two free functions, one that orders two versions and one
 * that joins a build number to a version, and compares each result with the expected value.
 */
#include "app/account/app_version.h"

#include <gtest/gtest.h>

namespace np {
namespace {

TEST(CompareAppVersions, NumbersFirstThenBuildNumber)
{
    struct Case {
        const char *left;
        const char *right;
        // The result must be exactly 1, 0 or -1, since the check is for equality and not just for
        // the sign.
        int expected;
    };
    const Case cases[] = {
        {"1.10.0", "1.9.9", 1},
        {"1.9.9", "1.10.0", -1},
        {"1.2", "1.2.0", 0},
        {"1.2.3+10", "1.2.3+9", 1},
        {"1.2.3", "1.2.3+0", 0},
        {"1.2.3", "1.2.3+1", -1},
        {"2.0.0+1", "1.99.99+999", 1},
        {"1.x.3", "1.0.3", 0},       // an unreadable part counts as 0
        {"1.2.3+abc", "1.2.3", 0},   // so does an unreadable build number
        {"1.2.3+5+9", "1.2.3+5", 0}, // only up to a second "+"
        {"", "0.0.0", 0},
        {"10.0.0", "9.0.0", 1}, // numbers, not texts
    };
    for (const auto &c : cases) {
        EXPECT_EQ(compareAppVersions(QString::fromUtf8(c.left), QString::fromUtf8(c.right)), c.expected)
            << c.left << " vs " << c.right;
    }
}

TEST(FormatAppVersion, AddsTheBuildNumberUnlessThereIsOne)
{
    struct Case {
        const char *build;
        const char *version;
        const char *expected;
    };
    // Both inputs are trimmed before they are joined, so " 57 " and " 2.4.0 " give 2.4.0+57. A
    // blank build adds nothing, and a version that already ends in +56 keeps it over build 57.
    const Case cases[] = {
        {"57", "2.4.0", "2.4.0+57"}, {" 57 ", " 2.4.0 ", "2.4.0+57"}, {"", "2.4.0", "2.4.0"},
        {"  ", "2.4.0", "2.4.0"},    {"57", "2.4.0+56", "2.4.0+56"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(formatAppVersionFromPackageInfo(QString::fromUtf8(c.build), QString::fromUtf8(c.version)),
                  QString::fromUtf8(c.expected))
            << c.build << " / " << c.version;
    }
}

} // namespace
} // namespace np
