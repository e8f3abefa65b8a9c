// What the what's-new dialog's memory decides, over the real preference file:
// a fresh installation never shows it, a new version shows it once, a new
// build of the same version does not.

#include "app/updates/release_notes.h"
#include "app/updates/whats_new_service.h"
#include "foundation/format_exception.h"
#include "platform/settings_preference_store.h"
#include "tests/updates/about_fixture.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

namespace np::test {
namespace {

struct WhatsNewCase {
    const char *what;
    std::optional<const char *> stored; // none: nothing stored yet
    const char *running;
    bool shows;
    const char *storedAfter; // what the preference holds once asked
};

class WhatsNewDecision : public ::testing::TestWithParam<WhatsNewCase> {};

// Each case gets its own temporary folder, so no record leaks from one to the next. The order of
// calls matters: the first question may itself write the record, the second must see that write
// and still answer the same, and markSeen then overwrites whatever is there.
TEST_P(WhatsNewDecision, ComparesOnlyTheVersionText)
{
    const WhatsNewCase &c = GetParam();
    QTemporaryDir folder;
    SettingsPreferenceStore preferences(folder.filePath(QStringLiteral("preferences.ini")));
    // Without a stored value the key is never written, which is a different start from the blank
    // text of the second case, though both must end alike.
    if (c.stored)
        preferences.setString(WhatsNewService::lastSeenAppVersionKey, QString::fromUtf8(*c.stored));
    ScriptedVersionInfo info(QString::fromUtf8(c.running), QStringLiteral("58"));
    WhatsNewService service(preferences, &info);

    EXPECT_EQ(service.shouldShow(), c.shows);
    // The fallback text turns a missing record into a readable mismatch.
    EXPECT_EQ(
        preferences.getString(WhatsNewService::lastSeenAppVersionKey).value_or(QStringLiteral("<none>")),
        QString::fromUtf8(c.storedAfter));
    // Asking again changes nothing until the dialog is marked seen.
    EXPECT_EQ(service.shouldShow(), c.shows);

    service.markSeen();
    EXPECT_EQ(preferences.getString(WhatsNewService::lastSeenAppVersionKey),
              std::optional<QString>(QString::fromUtf8(c.running)));
    EXPECT_FALSE(service.shouldShow()) << "seen once, the same version shows nothing";
}

// Asking writes only when there is no usable record; a differing version stays stored, so the
// answer remains true until markSeen. The test is for difference, not for order: 0.12.0 stored
// against a running 0.11.0 shows just as 0.10.0 does. The part after the plus sign does not count,
// so 0.11.0+41 equals 0.11.0 and the record keeps its suffix. Tests are named by index because the
// descriptions contain spaces, which GoogleTest does not accept in parameter names.
INSTANTIATE_TEST_SUITE_P(
    Cases, WhatsNewDecision,
    ::testing::Values(
        WhatsNewCase{"first run stores the running version", std::nullopt, "0.11.0", false, "0.11.0"},
        WhatsNewCase{"a blank record counts as none", "  ", "0.11.0", false, "0.11.0"},
        WhatsNewCase{"an older version", "0.10.0", "0.11.0", true, "0.10.0"},
        WhatsNewCase{"a newer version going back", "0.12.0", "0.11.0", true, "0.12.0"},
        WhatsNewCase{"the same version", "0.11.0", "0.11.0", false, "0.11.0"},
        WhatsNewCase{"another build of the same version", "0.11.0+41", "0.11.0", false, "0.11.0+41"}),
    [](const ::testing::TestParamInfo<WhatsNewCase> &info) { return "case" + std::to_string(info.index); });

TEST(WhatsNewService, WithoutARunningVersionItNeverShowsAndStoresNothing)
{
    QTemporaryDir folder;
    SettingsPreferenceStore preferences(folder.filePath(QStringLiteral("preferences.ini")));
    // This record differs from 0.11.0, so a readable version would show the dialog; the false
    // below can only come from the version being unavailable.
    preferences.setString(WhatsNewService::lastSeenAppVersionKey, QStringLiteral("0.10.0"));
    ScriptedVersionInfo failing(QStringLiteral("0.11.0"), QStringLiteral("58"), true);
    // The casts give both list elements one pointer type, without which the loop's braced list has
    // no deducible type.
    for (const AppVersionInfo *info :
         {static_cast<const AppVersionInfo *>(&failing), static_cast<const AppVersionInfo *>(nullptr)}) {
        WhatsNewService service(preferences, info);
        EXPECT_FALSE(service.shouldShow());
        service.markSeen();
        EXPECT_EQ(preferences.getString(WhatsNewService::lastSeenAppVersionKey),
                  std::optional<QString>(QStringLiteral("0.10.0")));
    }
}

TEST(ReleaseNotesData, TheCarriedNotesStartWithTheLatestReleaseAndItsThreeSections)
{
    const ReleaseNotes notes = ReleaseNotes::loadBundled();
    // Stops the test before the dereference of latest() and the at(1) calls below, which need
    // entries to exist.
    ASSERT_GE(notes.entries().size(), 3);
    const ReleaseEntry &latest = *notes.latest();
    EXPECT_EQ(latest.version, QStringLiteral("0.11.0"));
    EXPECT_EQ(latest.dateLabel, QStringLiteral("Open Beta — Early October 2026"));
    QStringList headings;
    for (const ReleaseSection &section : latest.sections) {
        headings << section.heading;
        EXPECT_FALSE(section.bullets.isEmpty()) << section.heading.toStdString();
    }
    EXPECT_EQ(headings, (QStringList{QStringLiteral("Improvements"), QStringLiteral("Security"),
                                     QStringLiteral("Known Issues")}));
    EXPECT_EQ(notes.entries().at(1).version, QStringLiteral("0.10.0"));
    EXPECT_EQ(notes.entries().at(1).dateLabel, QStringLiteral("August 30, 2026"));
    // The previous releases are the entries without the first, in the same order, so their front
    // is entry 1.
    EXPECT_EQ(notes.previous().size(), notes.entries().size() - 1);
    EXPECT_EQ(notes.previous().front().version, QStringLiteral("0.10.0"));
}

TEST(ReleaseNotesData, RefusesNotesOfTheWrongShape)
{
    // In turn: sections missing, an empty version, a number where a bullet text belongs, an
    // unknown key beside an otherwise valid empty list, and an array at the root.
    for (
        const char *document : {
            R"({"releases": [{"version": "1.0.0", "dateLabel": "May 1"}]})",
            R"({"releases": [{"version": "", "dateLabel": "May 1", "sections": []}]})",
            R"({"releases": [{"version": "1.0.0", "dateLabel": "May 1", "sections": [{"heading": "A", "bullets": [1]}]}]})",
            R"({"releases": [], "extra": true})",
            R"([1, 2])",
        }) {
        SCOPED_TRACE(document);
        EXPECT_THROW(ReleaseNotes::fromJson(QByteArray(document)), FormatException);
    }
    // An empty release list is valid, and a null latest() is how callers learn of it.
    EXPECT_EQ(ReleaseNotes::fromJson(QByteArray(R"({"releases": []})")).latest(), nullptr);
}

} // namespace
} // namespace np::test
