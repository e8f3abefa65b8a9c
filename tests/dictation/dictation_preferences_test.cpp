#include "app/dictation/dictation_preferences.h"
#include "app/net/platform_services_provider.h"
#include "foundation/provider_container.h"
#include "platform/platform_services.h"
#include "platform/settings_preference_store.h"
#include "tests/support/run_task.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

namespace np {
namespace {

using test::runTask;
using test::spinUntil;

// The two switches side by side: each case runs once per switch.
struct Switch {
    const char *name;
    const ProviderFamily<qint64, DictationPreferenceNotifier> *provider;
    QCoro::Task<void> (*set)(ProviderContainer &, bool, qint64);
    QString (*key)(qint64);
    const QString *failure; // defined in the library, so not copied at start-up
};

const Switch kSwitches[] = {
    {"formatter", &dictationFormatterEnabledProvider, &setDictationFormatterEnabled,
     &KeyValueDictationPreferencesStore::formatterKey,
     &KeyValueDictationPreferencesStore::formatterSaveFailure},
    {"notice", &dictationSpeechRecognitionNoticeEnabledProvider, &setDictationSpeechRecognitionNoticeEnabled,
     &KeyValueDictationPreferencesStore::speechRecognitionNoticeKey,
     &KeyValueDictationPreferencesStore::speechRecognitionNoticeSaveFailure},
};

const Switch &otherThan(const Switch &s)
{
    return &s == &kSwitches[0] ? kSwitches[1] : kSwitches[0];
}

// The application's container on a preference file of the test's own.
class DictationPreferences : public ::testing::Test {
protected:
    void open(const QString &path)
    {
        m_container.reset();
        m_services.preferences = std::make_unique<SettingsPreferenceStore>(path);
        m_container = std::make_unique<ProviderContainer>(
            std::vector<ProviderOverride>{providePlatformServices(m_services)});
    }
    void open() { open(filePath()); }

    QString filePath() const { return m_dir.filePath(QStringLiteral("preferences.ini")); }

    QByteArray fileText() const
    {
        QFile file(filePath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // A member's value once its load settled, watched as a screen watches it.
    AsyncValue<bool> settled(const Switch &s, qint64 userId)
    {
        const auto member = (*s.provider)(userId);
        const ProviderSubscription watch = m_container->watch(member);
        EXPECT_TRUE(spinUntil([&] { return !m_container->read(member)->state().isLoading(); }));
        return m_container->read(member)->state();
    }

    bool valueOf(const Switch &s, qint64 userId)
    {
        const AsyncValue<bool> state = settled(s, userId);
        EXPECT_TRUE(state.hasData());
        return state.value().value_or(false);
    }

    ProviderContainer &container() { return *m_container; }

    QTemporaryDir m_dir;
    PlatformServices m_services;
    std::unique_ptr<ProviderContainer> m_container;
};

TEST_F(DictationPreferences, OnUntilTurnedOffAndKeptPerUserAcrossRestarts)
{
    for (const Switch &s : kSwitches) {
        SCOPED_TRACE(s.name);
        QFile::remove(filePath());
        open();
        EXPECT_TRUE(valueOf(s, 7));
        EXPECT_TRUE(valueOf(s, 8));

        runTask((*s.set)(container(), false, 7));
        EXPECT_FALSE(valueOf(s, 7));
        EXPECT_TRUE(valueOf(s, 8)) << "another user on the same device keeps their own";
        EXPECT_TRUE(valueOf(otherThan(s), 7)) << "the other switch is a key of its own";
        EXPECT_TRUE(fileText().contains((s.key(7) + QStringLiteral("=false")).toUtf8())) << fileText().data();

        // As after a restart: the file read afresh, values as text.
        open();
        EXPECT_FALSE(valueOf(s, 7));
        runTask((*s.set)(container(), true, 7));
        EXPECT_TRUE(valueOf(s, 7));
    }
}

TEST_F(DictationPreferences, TheKeysCarryTheUserIdInDecimal)
{
    EXPECT_EQ(KeyValueDictationPreferencesStore::formatterKey(4294967297),
              QStringLiteral("dictation.formatter.level1.enabled.user.4294967297"));
    EXPECT_EQ(KeyValueDictationPreferencesStore::speechRecognitionNoticeKey(0),
              QStringLiteral("dictation.speech_recognition_notice.enabled.user.0"));
}

// A watching screen sees the stored value without asking again: the write
// makes every reader of that user's switch load it anew.
TEST_F(DictationPreferences, AWriteReloadsTheWatchedSwitch)
{
    open();
    for (const Switch &s : kSwitches) {
        SCOPED_TRACE(s.name);
        const auto member = (*s.provider)(7);
        int changes = 0;
        const ProviderSubscription watch = container().watch(member, [&] { ++changes; });
        ASSERT_TRUE(spinUntil([&] { return container().read(member)->state().hasData(); }));
        changes = 0;

        runTask((*s.set)(container(), false, 7));
        ASSERT_TRUE(spinUntil([&] { return container().read(member)->state().hasData(); }));
        EXPECT_EQ(container().read(member)->state().value(), std::optional<bool>(false));
        EXPECT_GT(changes, 0);
    }
}

// A store that cannot write (a file where its folder should be: nobody, root
// included, can write below it) refuses the change with the switch's own
// message, and the readers keep the value they had.
TEST_F(DictationPreferences, ARefusedWriteIsAStateErrorAndReadersKeepTheirValue)
{
    QFile blocker(m_dir.filePath(QStringLiteral("blocked")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    open(m_dir.filePath(QStringLiteral("blocked/preferences.ini")));
    for (const Switch &s : kSwitches) {
        SCOPED_TRACE(s.name);
        const auto member = (*s.provider)(7);
        const ProviderSubscription watch = container().watch(member);
        ASSERT_TRUE(spinUntil([&] { return container().read(member)->state().hasData(); }));
        const auto before = container().read(member);

        try {
            runTask((*s.set)(container(), false, 7));
            FAIL() << "an unsaved preference was reported as saved";
        } catch (const std::logic_error &error) {
            EXPECT_EQ(QString::fromUtf8(error.what()), *s.failure);
        }
        EXPECT_EQ(container().read(member), before) << "a refused write must not reload the readers";
        EXPECT_EQ(before->state().value(), std::optional<bool>(true));
    }
}

// A store that could not write once (its file's place taken for a while)
// saves the next change once it can write again.
TEST_F(DictationPreferences, AfterARefusedWriteTheNextOneIsSaved)
{
    open();
    runTask(setDictationFormatterEnabled(container(), false, 7));
    const QString aside = filePath() + QStringLiteral(".aside");
    ASSERT_TRUE(QFile::rename(filePath(), aside));
    ASSERT_TRUE(QDir().mkdir(filePath()));
    EXPECT_THROW(runTask(setDictationFormatterEnabled(container(), true, 7)), std::logic_error);
    ASSERT_TRUE(QDir().rmdir(filePath()));
    ASSERT_TRUE(QFile::rename(aside, filePath()));

    runTask(setDictationFormatterEnabled(container(), true, 7));
    EXPECT_TRUE(valueOf(kSwitches[0], 7));
    EXPECT_TRUE(fileText().contains(
        (KeyValueDictationPreferencesStore::formatterKey(7) + QStringLiteral("=true")).toUtf8()))
        << fileText().data();
}

// Without a store on the device the switch cannot be read (the screen says
// the default stays on) and a change is refused like any unsaved one.
TEST_F(DictationPreferences, WithoutAStoreReadsFailAndWritesAreRefused)
{
    m_container = std::make_unique<ProviderContainer>(
        std::vector<ProviderOverride>{providePlatformServices(m_services)});
    for (const Switch &s : kSwitches) {
        SCOPED_TRACE(s.name);
        EXPECT_TRUE(settled(s, 7).hasError());
        EXPECT_THROW(runTask((*s.set)(container(), false, 7)), std::logic_error);
    }
}

} // namespace
} // namespace np
