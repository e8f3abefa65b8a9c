/*
 * Runs the pending upload queue against the real Secret Service and a temporary preferences file,
 * under a manual clock. The fixture installs a store, and the tests then call the static
 * PendingUploadQueue functions, which work on that installed store. They cover the one-time move
 * of the legacy list from preferences, loose reading of elements, expiry after thirty days,
 * damaged lists, overlapping changes and the provider behind the dashboard. Values are planted and
 * inspected through the inner store, so the write counter reflects only what the queue itself
 * does.
 */
#include "app/ambient/pending_upload_queue.h"
#include "app/net/platform_services_provider.h"
#include "foundation/iso_instant.h"
#include "foundation/manual_clock.h"
#include "foundation/provider_container.h"
#include "foundation/spawn.h"
#include "platform/keychain_secure_store.h"
#include "platform/platform_services.h"
#include "platform/qt_keychain_job_runner.h"
#include "platform/secret_service_probe.h"
#include "platform/settings_preference_store.h"
#include "tests/support/run_task.h"
#include "tests/support/secret_service_check.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <chrono>
#include <memory>

namespace np {
namespace {

using test::runTask;
using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// The same key names the list in both places: the legacy copy in the preferences and the current
// one in the secure store.
const QString kList = QStringLiteral("pending_upload_queue_v1");
// Holds "1" in the secure store once the move is done; from then on the legacy value is ignored.
const QString kMarker = QStringLiteral("pending_upload_queue_secure_migrated_v1");

// The real Secret Service, counting the writes of the list.
class CountingStore final : public SecureKeyValueStore {
public:
    QCoro::Task<std::optional<QString>> read(QString key) override { return inner.read(std::move(key)); }
    QCoro::Task<> write(QString key, QString value) override
    {
        // Only writes of the list count, so setting the migration marker does not disturb the
        // numbers. The count rises when a write is requested, before it has finished.
        if (key == kList)
            ++listWrites;
        return inner.write(std::move(key), std::move(value));
    }
    QCoro::Task<> remove(QString key) override { return inner.remove(std::move(key)); }
    QCoro::Task<bool> containsKey(QString key) override { return inner.containsKey(std::move(key)); }

    // Public so that tests can plant and read values without passing the counter. The process id
    // in the service name keeps test processes running at the same time out of each other's
    // entries.
    KeychainSecureStore inner{
        QStringLiteral("NolderParvex.test.pendingUploads.%1").arg(QCoreApplication::applicationPid()),
        std::make_unique<QtKeychainJobRunner>(), std::make_unique<DBusSecretServiceProbe>()};
    int listWrites = 0;
};

class PendingUploadQueueTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Without a Secret Service the tests are skipped and not failed. GoogleTest still calls
        // TearDown after a skip here.
        if (const QString reason = test::secretServiceMissingReason(); !reason.isEmpty())
            GTEST_SKIP() << reason.toStdString();
        clock.makeCurrent();
        ASSERT_TRUE(folder.isValid());
        preferences = std::make_unique<SettingsPreferenceStore>(folder.filePath(QStringLiteral("prefs.ini")));
        // Clears both keys first, since the credential store outlives the process and could still
        // hold values from a run that ended early under the same id.
        runTask(secure.inner.remove(kList));
        runTask(secure.inner.remove(kMarker));
        renew();
    }
    void TearDown() override
    {
        // Preferences are created only after the checks in SetUp, so a null pointer means there is
        // nothing to clean up and perhaps no Secret Service to call.
        if (!preferences)
            return;
        // The installation is built on the queue, so it goes first.
        installation.reset();
        queue.reset();
        runTask(secure.inner.remove(kList));
        runTask(secure.inner.remove(kMarker));
    }

    // A new process: the one-time work starts over.
    void renew()
    {
        // The old installation must be gone before the assignment below releases the store it was
        // made from.
        installation.reset();
        queue = std::make_shared<PendingUploadQueueStore>(secure, *preferences);
        installation.emplace(*queue);
    }

    void store(const Json &list) { storeText(QString::fromStdString(list.dump())); }
    // Plants a list as if migration had already happened: the marker keeps the legacy path out of
    // the test. Both writes bypass the counter, which then starts at zero for the queue's own
    // writes.
    void storeText(const QString &text)
    {
        runTask(secure.inner.write(kList, text));
        runTask(secure.inner.write(kMarker, QStringLiteral("1")));
        secure.listWrites = 0;
    }
    std::optional<QString> stored() { return runTask(secure.inner.read(kList)); }
    // A missing list becomes JSON null instead of a parse error, so size checks fail with a plain
    // mismatch. Stored text that is not JSON still throws.
    Json storedList() { return Json::parse(stored().value_or(QStringLiteral("null")).toStdString()); }

    // Sets updatedAt but no recordedAt, so the given time alone decides when the entry expires.
    static Json entry(const char *path, const QDateTime &updatedAt)
    {
        return {{"filePath", path},
                {"patientId", "patient-1"},
                {"scopeId", "scope-1"},
                {"updatedAt", formatInstantWithMillis(updatedAt).toStdString()}};
    }
    // Not a pure read of the store: getEntries also drops expired entries and writes the shortened
    // list back.
    QStringList paths() const
    {
        QStringList result;
        for (const PendingUploadEntry &found : runTask(PendingUploadQueue::getEntries()))
            result << found.filePath;
        return result;
    }

    // Fixed at 09:00 UTC on 1 March 2026, so expiry boundaries can be tested to the millisecond.
    ManualClock clock{QDateTime(QDate(2026, 3, 1), QTime(9, 0), Qt::UTC)};
    QTemporaryDir folder;
    CountingStore secure;
    std::unique_ptr<SettingsPreferenceStore> preferences;
    std::shared_ptr<PendingUploadQueueStore> queue;
    // Members are destroyed in reverse order, so the installation goes before the queue, and the
    // queue before the stores it was given.
    std::optional<PendingUploadQueueStore::Installation> installation;
};

// An empty optional means that no value is stored under that key, which differs from a stored
// blank text or an empty list.
struct MigrationCase {
    const char *name;
    std::optional<QString> legacy;
    std::optional<QString> marker;
    std::optional<QString> secureBefore;
    std::optional<QString> secureAfter;
    bool legacyKept;
};

class PendingUploadMigration : public PendingUploadQueueTest,
                               public ::testing::WithParamInterface<MigrationCase> {};

TEST_P(PendingUploadMigration, MovesTheLegacyListOnceWithoutLosingEither)
{
    const MigrationCase &c = GetParam();
    // The inputs are planted directly, before anything has called initialize, so the state looks
    // like that of a device about to migrate.
    if (c.legacy)
        preferences->setString(kList, *c.legacy);
    if (c.marker)
        runTask(secure.inner.write(kMarker, *c.marker));
    if (c.secureBefore)
        runTask(secure.inner.write(kList, *c.secureBefore));

    runTask(PendingUploadQueue::initialize());

    EXPECT_EQ(stored(), c.secureAfter);
    // The legacy value is removed only when it was really moved. With a blank value, or a marker
    // already set, it stays as it was.
    EXPECT_EQ(preferences->getString(kList), c.legacyKept ? c.legacy : std::nullopt);
    // The marker ends up set in every case, even when there was nothing to move.
    EXPECT_EQ(runTask(secure.inner.read(kMarker)), QStringLiteral("1"));

    // Once done, a later legacy value is ignored, in this process and the next.
    preferences->setString(kList, QStringLiteral(R"([{"filePath":"/late"}])"));
    runTask(PendingUploadQueue::initialize());
    // The call above could still rely on what this store remembers. After renewal only the stored
    // marker can prevent a second move.
    renew();
    runTask(PendingUploadQueue::initialize());
    EXPECT_EQ(stored(), c.secureAfter);
}

const QString kLegacy = QStringLiteral(R"([{"filePath":"/legacy.wav","retryCount":1}])");

// The cases show that a move into an empty store copies the text unchanged, while an existing list
// is kept and the legacy elements are appended. Legacy text that does not parse is appended as one
// string element, so it is not lost. The lambda turns the case name into the test name, which
// GoogleTest requires to be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, PendingUploadMigration,
    ::testing::Values(
        MigrationCase{"BlankLegacyIsNotCopied", QStringLiteral("   "), std::nullopt, std::nullopt,
                      std::nullopt, true},
        MigrationCase{"MarkerLeavesTheLegacyValueAlone", kLegacy, QStringLiteral("1"), std::nullopt,
                      std::nullopt, true},
        MigrationCase{"LegacyTextMovesUnchanged", kLegacy, std::nullopt, std::nullopt, kLegacy, false},
        MigrationCase{"NoLegacyValue", std::nullopt, std::nullopt, QStringLiteral("[]"), QStringLiteral("[]"),
                      false},
        MigrationCase{
            "AnExistingSecureListIsKeptAndTheLegacyOneAdded", kLegacy, std::nullopt,
            QStringLiteral(R"([{"filePath":"/secure.wav"}])"),
            QStringLiteral(R"([{"filePath":"/secure.wav"},{"filePath":"/legacy.wav","retryCount":1}])"),
            false},
        MigrationCase{"ADamagedLegacyValueJoinsAsOneUnreadableElement", QStringLiteral("{oops"), std::nullopt,
                      QStringLiteral("[]"), QStringLiteral(R"(["{oops"])"), false}),
    [](const auto &info) { return std::string(info.param.name); });

// There is no list to append to, so the move stops before touching anything. The legacy value
// stays and the marker stays unset, which leaves the move to be done by a later run.
TEST_F(PendingUploadQueueTest, AMigrationOntoADamagedSecureListFailsAndChangesNothing)
{
    preferences->setString(kList, kLegacy);
    runTask(secure.inner.write(kList, QStringLiteral("{\"not\":\"a list\"}")));

    EXPECT_THROW(runTask(PendingUploadQueue::initialize()), PendingUploadQueueDamaged);
    EXPECT_EQ(stored(), QStringLiteral("{\"not\":\"a list\"}"));
    EXPECT_EQ(preferences->getString(kList), kLegacy);
    EXPECT_EQ(runTask(secure.inner.read(kMarker)), std::nullopt);
}

TEST_F(PendingUploadQueueTest, ElementsReadLooselyAndThoseThatCannotBeReadSurviveEveryWrite)
{
    const QDateTime now = clock.now();
    // Seven elements that are not accepted as entries: text where a count, a duration or an object
    // belongs, an empty or missing filePath, and two elements that are not objects at all.
    const Json unreadable = Json::array({
        {{"filePath", "/string-count.wav"}, {"retryCount", "2"}},
        {{"filePath", "/text-duration.wav"}, {"durationSeconds", "3"}},
        {{"filePath", "/device.wav"}, {"deviceInfo", "laptop"}},
        {{"filePath", ""}},
        {{"patientId", "patient-9"}},
        "just text",
        7,
    });
    // Accepted despite odd types: a fractional count is cut to a whole number, so 2.7 becomes 2,
    // and numbers in text fields become text, so 42 becomes "42".
    Json list = Json::array({
        {{"filePath", "/fraction.wav"},
         {"retryCount", 2.7},
         {"durationSeconds", 4},
         {"deviceInfo", {{"os", "x"}}},
         {"updatedAt", formatInstantWithMillis(now).toStdString()}},
        {{"filePath", 42}, {"encounterId", 17}, {"recordedAt", "not a time"}, {"startedAt", "nonsense"}},
        {{"filePath", "/gone.wav"}, {"updatedAt", formatInstantWithMillis(now).toStdString()}},
    });
    for (const Json &element : unreadable)
        list.push_back(element);
    store(list);

    const QList<PendingUploadEntry> entries = runTask(PendingUploadQueue::getEntries());
    // Ten elements are stored; the three readable ones come back as entries and the other seven
    // are reported only by unreadableCount.
    ASSERT_EQ(entries.size(), 3);
    EXPECT_EQ(entries[0].retryCount, 2);
    EXPECT_EQ(entries[0].durationSeconds, 4.0);
    EXPECT_EQ(entries[0].deviceInfo, Json({{"os", "x"}}));
    EXPECT_EQ(entries[1].filePath, QStringLiteral("42"));
    EXPECT_EQ(entries[1].encounterId, QStringLiteral("17"));
    EXPECT_EQ(entries[1].recordedAt, now.toLocalTime()); // unparsable: read as now
    EXPECT_EQ(entries[1].startedAt, std::nullopt);
    EXPECT_EQ(runTask(PendingUploadQueue::unreadableCount()), int(unreadable.size()));

    // Removing one entry makes the queue write the whole list, which is the moment when unreadable
    // elements could get lost. Nine must remain: two entries and the seven others.
    runTask(PendingUploadQueue::remove(QStringLiteral("/gone.wav")));
    const Json written = storedList();
    ASSERT_EQ(written.size(), 2 + unreadable.size());
    // Entries are written back in the form they were read, so the stored 2.7 is now 2. Unreadable
    // elements keep their original content.
    EXPECT_EQ(written[0]["retryCount"], 2);
    EXPECT_EQ(written[1]["filePath"], "42");
    for (std::size_t i = 0; i < unreadable.size(); ++i)
        EXPECT_EQ(written[2 + i], unreadable[i]) << i;
}

TEST_F(PendingUploadQueueTest, EntriesExpireThirtyDaysAfterTheirLastUpdate)
{
    const QDateTime now = clock.now();
    // The LL suffix matters: the product is 2,592,000,000, which does not fit in a 32-bit int.
    const qint64 thirtyDays = 30LL * 24 * 60 * 60 * 1000;
    // The limit is inclusive: exactly thirty days is expired, one millisecond less is not. Without
    // updatedAt the recording time counts, so 31 days is too old, while an entry recorded 40 days
    // ago but updated yesterday stays. An entry with no time at all counts as new.
    Json list = Json::array({
        entry("/exactly-thirty-days.wav", now.addMSecs(-thirtyDays)),
        entry("/a-moment-younger.wav", now.addMSecs(-thirtyDays + 1)),
        {{"filePath", "/recorded-long-ago.wav"},
         {"recordedAt", formatInstantWithMillis(now.addDays(-31)).toStdString()}},
        {{"filePath", "/updated-since.wav"},
         {"recordedAt", formatInstantWithMillis(now.addDays(-40)).toStdString()},
         {"updatedAt", formatInstantWithMillis(now.addDays(-1)).toStdString()}},
        {{"filePath", "/never-stamped.wav"}},
    });
    store(list);

    EXPECT_EQ(paths(), (QStringList{"/a-moment-younger.wav", "/updated-since.wav", "/never-stamped.wav"}));
    // The write that dropped them stamped the entry that had no time.
    const Json written = storedList();
    ASSERT_EQ(written.size(), 3u);
    // Both times receive the current time in local form. Unless stamped, the entry would be read
    // as new on each later evaluation and would not expire.
    EXPECT_EQ(written[2]["recordedAt"], formatLenientDateTime(now.toLocalTime()).toStdString());
    EXPECT_EQ(written[2]["updatedAt"], written[2]["recordedAt"]);

    // Thirty days on, the entry stamped above is exactly at the limit and the other two are past
    // it, so the list is empty.
    clock.advance(std::chrono::hours(24 * 30));
    EXPECT_EQ(paths(), QStringList{});
}

TEST_F(PendingUploadQueueTest, RetriesCountOnTheFirstMatchAndRemovalDropsEveryMatch)
{
    const QDateTime earlier = clock.now().addDays(-2);
    Json first = entry("/twice.wav", earlier);
    first["lastError"] = "Failed to create upload session";
    first["referenceId"] = "req-1";
    store(Json::array({first, entry("/twice.wav", earlier), entry("/other.wav", earlier)}));

    // A retry for an unknown path leaves the list unwritten.
    runTask(PendingUploadQueue::incrementRetry(QStringLiteral("/unknown.wav"), QStringLiteral("x")));
    EXPECT_EQ(secure.listWrites, 0);

    // Moves the clock so that the new updatedAt can be told from the old one.
    clock.advance(5min);
    runTask(PendingUploadQueue::incrementRetry(QStringLiteral("/twice.wav"),
                                               QStringLiteral("Failed to upload file to S3")));
    const QList<PendingUploadEntry> entries = runTask(PendingUploadQueue::getEntries());
    ASSERT_EQ(entries.size(), 3);
    EXPECT_EQ(entries[0].retryCount, 1);
    EXPECT_EQ(entries[0].lastError, QStringLiteral("Failed to upload file to S3"));
    EXPECT_EQ(entries[0].referenceId, QStringLiteral("req-1")); // none given: the old one stays
    EXPECT_EQ(entries[0].updatedAt, clock.now().toLocalTime());
    // The second entry with the same path is untouched: its count and its time are as stored.
    EXPECT_EQ(entries[1].retryCount, 0);
    EXPECT_EQ(entries[1].updatedAt, earlier);

    // Reset because the retry above wrote the list. Unlike a retry, removal of an unknown path
    // still writes once, with the same three entries.
    secure.listWrites = 0;
    runTask(PendingUploadQueue::remove(QStringLiteral("/unknown.wav")));
    EXPECT_EQ(secure.listWrites, 1);
    EXPECT_EQ(storedList().size(), 3u);
    runTask(PendingUploadQueue::remove(QStringLiteral("/twice.wav")));
    EXPECT_EQ(paths(), QStringList{"/other.wav"});
}

TEST_F(PendingUploadQueueTest, ADamagedListRaisesIsNeverOverwrittenAndBlocksUntilDiscarded)
{
    // Three kinds of damage: valid JSON that is an object, text cut off in the middle, and valid
    // JSON that is a string. None can be read as a list.
    for (const QString &damaged : {QStringLiteral("{\"filePath\":\"/a.wav\"}"),
                                   QStringLiteral("[{\"filePath\":"), QStringLiteral("\"text\"")}) {
        SCOPED_TRACE(damaged.toStdString());
        storeText(damaged);
        // A fresh store for each text, so nothing remembered from the previous round can hide the
        // damage.
        renew();

        EXPECT_THROW(runTask(PendingUploadQueue::getEntries()), PendingUploadQueueDamaged);
        EXPECT_THROW(runTask(PendingUploadQueue::remove(QStringLiteral("/a.wav"))),
                     PendingUploadQueueDamaged);
        EXPECT_THROW(runTask(PendingUploadQueue::incrementRetry(QStringLiteral("/a.wav"))),
                     PendingUploadQueueDamaged);
        EXPECT_THROW(runTask(PendingUploadQueue::evictExpiredEntries()), PendingUploadQueueDamaged);
        EXPECT_EQ(stored(), damaged);
        // A damaged list counts as pending instead of raising, so recordings that may be in it are
        // not reported as absent.
        EXPECT_TRUE(runTask(PendingUploadQueue::hasPending()));

        // Discarding is the one call here that gives up the damaged text. Reads work again
        // afterwards and return an empty list.
        runTask(PendingUploadQueue::discardUnreadable());
        EXPECT_FALSE(runTask(PendingUploadQueue::hasPending()));
        EXPECT_EQ(paths(), QStringList{});
    }
}

TEST_F(PendingUploadQueueTest, UnreadableElementsArePendingUntilDiscardedWhileEntriesStay)
{
    // The path is fine but the count is text, so the element is not an entry; it still keeps
    // hasPending true although getEntries returns nothing.
    const Json unreadable{{"filePath", "/broken.wav"}, {"retryCount", "many"}};
    store(Json::array({unreadable}));
    EXPECT_EQ(paths(), QStringList{});
    EXPECT_TRUE(runTask(PendingUploadQueue::hasPending()));

    runTask(PendingUploadQueue::discardUnreadable());
    EXPECT_FALSE(runTask(PendingUploadQueue::hasPending()));

    // With both kinds in one list, discarding takes the unreadable element and leaves the entry,
    // so the queue still has something pending.
    store(Json::array({unreadable, entry("/kept.wav", clock.now())}));
    runTask(PendingUploadQueue::discardUnreadable());
    EXPECT_EQ(paths(), QStringList{"/kept.wav"});
    EXPECT_EQ(storedList().size(), 1u);
    EXPECT_TRUE(runTask(PendingUploadQueue::hasPending()));
}

TEST_F(PendingUploadQueueTest, OverlappingChangesAreAppliedOneAfterAnother)
{
    const QDateTime now = clock.now();
    store(Json::array({entry("/a.wav", now), entry("/b.wav", now), entry("/c.wav", now)}));

    // Started together: each reads the list and writes it back, across
    // several waits on the credential store.
    auto first = PendingUploadQueue::incrementRetry(QStringLiteral("/a.wav"), QStringLiteral("one"));
    auto second = PendingUploadQueue::remove(QStringLiteral("/b.wav"));
    auto third = PendingUploadQueue::incrementRetry(QStringLiteral("/a.wav"), QStringLiteral("two"));
    auto fourth = PendingUploadQueue::incrementRetry(QStringLiteral("/c.wav"));
    // Awaited in a different order from the one in which they were started, so the result must
    // follow the order of the calls and not of the waiting.
    runTask(std::move(fourth));
    runTask(std::move(first));
    runTask(std::move(second));
    runTask(std::move(third));

    const QList<PendingUploadEntry> entries = runTask(PendingUploadQueue::getEntries());
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[0].filePath, QStringLiteral("/a.wav"));
    // Both retries must be counted. If two changes read the same list, the later write would undo
    // the earlier one, leaving a count of 1 or bringing /b.wav back. The last error is "two"
    // because that retry was started second.
    EXPECT_EQ(entries[0].retryCount, 2);
    EXPECT_EQ(entries[0].lastError, QStringLiteral("two"));
    EXPECT_EQ(entries[1].filePath, QStringLiteral("/c.wav"));
    EXPECT_EQ(entries[1].retryCount, 1);
}

TEST_F(PendingUploadQueueTest, TheDashboardsListExpiresOnEachEvaluationAndRefreshes)
{
    PlatformServices services;
    // The override gives the provider the same store that the static functions use, so a removal
    // through one is visible to the other.
    ProviderContainer container(
        {providePlatformServices(services), pendingUploadQueueStoreProvider.overrideWithValue(queue)});
    const QDateTime now = clock.now();
    store(Json::array({entry("/old.wav", now.addDays(-30)), entry("/new.wav", now)}));

    const auto notifier = container.read(pendingUploadsProvider);
    QList<PendingUploadEntry> listed = runTask(notifier->future());
    ASSERT_EQ(listed.size(), 1);
    EXPECT_EQ(listed[0].filePath, QStringLiteral("/new.wav"));
    // The evaluation did more than filter its result: the entry that was exactly thirty days old
    // is gone from the stored list too.
    EXPECT_EQ(storedList().size(), 1u);

    runTask(PendingUploadQueue::remove(QStringLiteral("/new.wav")));
    // The removal went through the static function, so the provider is told to evaluate again
    // before its future is read.
    refreshPendingUploads(container);
    EXPECT_TRUE(runTask(container.read(pendingUploadsProvider)->future()).isEmpty());
}

} // namespace
} // namespace np
