/*
 * Checks that two preference caches hide patient and encounter ids behind a keyed hash, with the
 * hash key kept in a secret store. The fixture builds a LocalCaches over both stores and installs
 * it, because the tests then call static functions that take no owner. A test plants preferences
 * or a key, runs a service call, and compares what is left in the stores. Calling restart() swaps
 * the owner but keeps the stores, which is how work done once per run is told apart from work done
 * once for good. Debug lines are captured so that log texts can be checked too.
 */
#include "app/account/local_caches.h"
#include "foundation/debug_print.h"
#include "foundation/format_exception.h"
#include "platform/settings_preference_store.h"
#include "tests/support/counting_secret_store.h"
#include "tests/support/run_task.h"
#include "tests/support/secret_service_check.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <memory>

namespace np {
namespace {

using test::runTask;

// Secret store entry that holds the hash key. The tests read, plant and delete it directly to
// control what the cipher finds.
const QString kKey = QString::fromLatin1(LocalCaches::KeyEntry);

// The keyed hash computed here with OpenSSL alone, from the stored key text.
QString expectedHash(const QString &storedKey, const QString &domain, const QString &id)
{
    const QByteArray key = QByteArray::fromBase64(storedKey.toLatin1());
    // Domain and id are joined by a colon, so "d" and "p-1" give "d:p-1". The id is used as
    // passed, so callers hand in the trimmed form.
    const QByteArray message = (domain + QStringLiteral(":") + id).toUtf8();
    unsigned char tag[32];
    unsigned int length = 0;
    HMAC(EVP_sha256(), key.constData(), int(key.size()),
         reinterpret_cast<const unsigned char *>(message.constData()), size_t(message.size()), tag, &length);
    // The 32-byte tag becomes 43 URL-safe characters, as the single "=" of padding is dropped.
    // That alphabet does contain "_", so a hashed scope may hold underscores of its own.
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(tag), int(length))
                                   .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// Gives each test an empty preference file, no stored key and a freshly installed owner. The
// secret store is a real one, so its entry must be removed by hand, while the preference file goes
// away with its temporary directory.
class LocalCachesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Skipping here leaves caches null and the test body does not run. TearDown still runs,
        // and uses that null to tell that there is nothing to undo.
        if (const QString reason = test::secretServiceMissingReason(); !reason.isEmpty())
            GTEST_SKIP() << reason.toStdString();
        // A key left under this name would be reused, and the tests that expect exactly one write
        // would then count none.
        runTask(store.remove(kKey));
        prefs = std::make_unique<SettingsPreferenceStore>(dir.filePath(QStringLiteral("prefs.ini")));
        caches = std::make_unique<LocalCaches>(store, *prefs);
        installation = std::make_unique<LocalCaches::Installation>(*caches);
        // The hook captures this fixture, so it must be replaced before the fixture is destroyed.
        // The former hook is kept for TearDown to put back.
        previousHook = setDebugPrintHook([this](const QString &line) { lines << line; });
    }
    void TearDown() override
    {
        // Null means SetUp skipped before the hook was set. Going on would install an empty
        // previousHook and call a secret service that is not there.
        if (!caches)
            return;
        setDebugPrintHook(previousHook);
        // The installation was built on *caches, so it goes first; caches itself is destroyed
        // later with the fixture.
        installation.reset();
        runTask(store.remove(kKey));
    }
    // A later run of the application: a fresh owner over the same stores.
    void restart()
    {
        // The old installation must be released before the next line destroys the owner it was
        // built on. The new one can follow only when the new owner exists.
        installation.reset();
        caches = std::make_unique<LocalCaches>(store, *prefs);
        installation = std::make_unique<LocalCaches::Installation>(*caches);
    }
    // Reads from the inner store, past the counting layer. An absent key comes back as an empty
    // string, which then fails the length checks instead of throwing here.
    QString storedKey() { return runTask(store.inner.read(kKey)).value_or(QString()); }
    // Builds the scope as it appears in preference keys: "h_" followed by the hash. It asks the
    // cipher itself, so calling it can create the key; the hash is checked against OpenSSL
    // separately.
    QString scope(const QString &domain, const QString &id)
    {
        return QStringLiteral("h_") + runTask(LocalCacheCipher::hashIdentifier(id, domain));
    }

    QTemporaryDir dir;
    // The process id in the name keeps test processes running at the same time from sharing an
    // entry.
    test::CountingSecretStore store{
        QStringLiteral("NolderParvex.test.caches.%1").arg(QCoreApplication::applicationPid())};
    // Declared after the store and before caches. Members are destroyed in reverse order, so the
    // installation goes first, then the owner, then the stores it refers to.
    std::unique_ptr<SettingsPreferenceStore> prefs;
    std::unique_ptr<LocalCaches> caches;
    std::unique_ptr<LocalCaches::Installation> installation;
    DebugPrintHook previousHook;
    // Debug lines in the order printed. Tests clear the list when they care about the output of
    // one call.
    QStringList lines;
};

// Ties the cipher to an independent HMAC-SHA-256 computation, so that a change of trimming,
// message layout or encoding shows up. Such a change would orphan entries already stored under the
// old hashes.
TEST_F(LocalCachesTest, HashMatchesOpenSslAndTheKeyIsMadeOnceAndReused)
{
    // The blanks around the id are deliberate: the result must equal the hash of plain "p-1".
    const QString hash =
        runTask(LocalCacheCipher::hashIdentifier(QStringLiteral("  p-1 "), QStringLiteral("d")));
    const QString key = storedKey();
    // 32 bytes in padded base64 make 44 characters ending in one "=". A key stored without padding
    // would fail here even though it decodes to the same bytes.
    ASSERT_TRUE(key.endsWith(QLatin1Char('=')));
    EXPECT_EQ(QByteArray::fromBase64(key.toLatin1()).size(), 32);
    EXPECT_EQ(hash.size(), 43);
    EXPECT_EQ(hash, expectedHash(key, QStringLiteral("d"), QStringLiteral("p-1")));
    // The domain separates the caches.
    EXPECT_NE(runTask(LocalCacheCipher::hashIdentifier(QStringLiteral("p-1"), QStringLiteral("e"))), hash);
    // Two hashes in two domains have been made by now, yet the key was written once.
    EXPECT_EQ(store.writes, 1);

    // The new owner has to take the key from the store. The same hash and an unchanged write count
    // show that it did not make another.
    restart();
    EXPECT_EQ(runTask(LocalCacheCipher::hashIdentifier(QStringLiteral("p-1"), QStringLiteral("d"))), hash);
    EXPECT_EQ(store.writes, 1);

    // An id of blanks is empty once trimmed, and must be refused and not hashed. ADD_FAILURE is
    // needed because a call that does not throw would otherwise pass unnoticed.
    try {
        runTask(LocalCacheCipher::hashIdentifier(QStringLiteral("  "), QStringLiteral("d")));
        ADD_FAILURE() << "an empty identifier was hashed";
    } catch (const CacheArgumentException &error) {
        EXPECT_EQ(error.name(), QStringLiteral("identifier"));
        EXPECT_EQ(error.message(), QStringLiteral("Must not be empty."));
    }
}

// Two first uses that each found no key and each wrote one would leave one of the hashes tied to a
// key that was overwritten.
TEST_F(LocalCachesTest, OverlappingFirstUsesMakeOneKey)
{
    auto both = [&]() -> QCoro::Task<QStringList> {
        // QCoro tasks start running when called, so both calls are under way before the first
        // co_await. Awaiting each call as it is made would run them one after the other and test
        // nothing.
        auto first = LocalCacheCipher::hashIdentifier(QStringLiteral("a"), QStringLiteral("d"));
        auto second = LocalCacheCipher::hashIdentifier(QStringLiteral("a"), QStringLiteral("d"));
        QString one = co_await std::move(first);
        QString two = co_await std::move(second);
        co_return QStringList{one, two};
    };
    const QStringList hashes = runTask(both());
    EXPECT_EQ(store.writes, 1);
    EXPECT_EQ(hashes.at(0), hashes.at(1));
    // Comparing with the stored key shows that the key used for hashing is also the one that was
    // kept.
    EXPECT_EQ(hashes.at(0), expectedHash(storedKey(), QStringLiteral("d"), QStringLiteral("a")));
}

// The two kinds of bad key differ: text that decodes to the wrong number of bytes is replaced,
// while text that is not base64 raises an error and is left alone.
TEST_F(LocalCachesTest, WrongLengthKeyIsReplacedAndNonBase64KeyFails)
{
    // Sixteen bytes are valid base64 but half the required 32, so only the length is at fault.
    runTask(store.inner.write(kKey, QString::fromLatin1(QByteArray(16, 'k').toBase64())));
    runTask(LocalCacheCipher::hashIdentifier(QStringLiteral("a"), QStringLiteral("d")));
    EXPECT_EQ(QByteArray::fromBase64(storedKey().toLatin1()).size(), 32);

    // The current owner has already settled on a key. A fresh one must read the entry again and so
    // meets the planted text.
    restart();
    runTask(store.inner.write(kKey, QStringLiteral("not base64 !!")));
    EXPECT_THROW(runTask(LocalCacheCipher::hashIdentifier(QStringLiteral("a"), QStringLiteral("d"))),
                 FormatException);
    // The failed read must not overwrite the entry with a new key.
    EXPECT_EQ(storedKey(), QStringLiteral("not base64 !!"));
}

// The two parsers find the data type differently. The offline one splits at the last underscore,
// so "a_b_c" gives "a_b" and "c". The transcript one matches known type names at the end, so
// "e_1_narrative_full" gives "e_1" and "narrative_full", where a split at the last underscore
// would leave "full".
TEST_F(LocalCachesTest, KeyParsing)
{
    using Parse = std::optional<OfflineCacheService::Parsed> (*)(const QString &);
    const Parse offline = &OfflineCacheService::parseKey;
    const Parse transcript = &TranscriptCacheService::parseKey;
    struct Case {
        Parse parse;
        const char *key;
        const char *scope; // null: does not parse
        const char *type;
    };
    // The rejected keys cover a missing separator, an empty scope, an empty type, a foreign prefix
    // and, for transcripts, an unknown type.
    const Case cases[] = {
        {offline, "patient_portal_cache_p1_profile", "p1", "profile"},
        {offline, "patient_portal_cache_a_b_c", "a_b", "c"},
        {offline, "patient_portal_cache_nounderscore", nullptr, nullptr},
        {offline, "patient_portal_cache__lead", nullptr, nullptr},
        {offline, "patient_portal_cache_trail_", nullptr, nullptr},
        {offline, "other_p1_x", nullptr, nullptr},
        {transcript, "transcript_cache_e1_draft", "e1", "draft"},
        {transcript, "transcript_cache_e_1_narrative_full", "e_1", "narrative_full"},
        {transcript, "transcript_cache_e1_transcripts", "e1", "transcripts"},
        {transcript, "transcript_cache__draft", nullptr, nullptr},
        {transcript, "transcript_cache_e1_notes", nullptr, nullptr},
        {transcript, "transcript_cache_e1draft", nullptr, nullptr},
    };
    for (const Case &c : cases) {
        const auto parsed = c.parse(QString::fromLatin1(c.key));
        // Whether a key parses is checked before its parts, and the first mismatch ends the test
        // with the key in the message.
        ASSERT_EQ(parsed.has_value(), c.scope != nullptr) << c.key;
        if (parsed) {
            EXPECT_EQ(parsed->scope, QString::fromLatin1(c.scope)) << c.key;
            EXPECT_EQ(parsed->dataType, QString::fromLatin1(c.type)) << c.key;
        }
    }
}

// Migration moves a value from its clear key to the key with the hashed scope, then writes a
// version marker. Keys that are already hashed or do not parse keep their place and value.
TEST_F(LocalCachesTest, MigrationRewritesLegacyKeysOnceAndSkipsTheRest)
{
    prefs->setString(QStringLiteral("patient_portal_cache_p1_profile"), QStringLiteral("v1"));
    // The "h_" at the start of the scope marks it as hashed already. Hashing it again would put
    // the value where no lookup by patient id finds it.
    prefs->setString(QStringLiteral("patient_portal_cache_h_done_profile"), QStringLiteral("v2"));
    prefs->setString(QStringLiteral("patient_portal_cache_odd"), QStringLiteral("v3"));
    prefs->setString(QStringLiteral("transcript_cache_e1_draft"), QStringLiteral("t1"));
    prefs->setString(QStringLiteral("transcript_cache_e1_unknown"), QStringLiteral("t2"));
    runTask(OfflineCacheService::initialize());
    runTask(TranscriptCacheService::initialize());

    const QString p1 = scope(QStringLiteral("offline_cache_patient"), QStringLiteral("p1"));
    const QString e1 = scope(QStringLiteral("transcript_cache_encounter"), QStringLiteral("e1"));
    EXPECT_EQ(prefs->getString(QStringLiteral("patient_portal_cache_") + p1 + QStringLiteral("_profile")),
              QStringLiteral("v1"));
    // The clear key must be gone, not just copied, or the patient id would still be readable in
    // the file.
    EXPECT_FALSE(prefs->containsKey(QStringLiteral("patient_portal_cache_p1_profile")));
    EXPECT_EQ(prefs->getString(QStringLiteral("patient_portal_cache_h_done_profile")), QStringLiteral("v2"));
    EXPECT_EQ(prefs->getString(QStringLiteral("patient_portal_cache_odd")), QStringLiteral("v3"));
    EXPECT_EQ(prefs->getString(QStringLiteral("transcript_cache_") + e1 + QStringLiteral("_draft")),
              QStringLiteral("t1"));
    EXPECT_EQ(prefs->getString(QStringLiteral("transcript_cache_e1_unknown")), QStringLiteral("t2"));
    EXPECT_EQ(prefs->getString(QStringLiteral("patient_portal_cache_key_version")),
              QStringLiteral("v2_hmac"));
    EXPECT_EQ(prefs->getString(QStringLiteral("transcript_cache_key_version")), QStringLiteral("v2_hmac"));

    // With the marker present, a legacy key written later stays as it is.
    restart();
    prefs->setString(QStringLiteral("patient_portal_cache_p2_profile"), QStringLiteral("late"));
    runTask(OfflineCacheService::initialize());
    EXPECT_EQ(prefs->getString(QStringLiteral("patient_portal_cache_p2_profile")), QStringLiteral("late"));
}

// A key whose scope is only blanks names nobody; it must not stop the good
// keys around it from moving, nor keep the marker from being written.
TEST_F(LocalCachesTest, MigrationLeavesABlankScopeAndFinishes)
{
    prefs->setString(QStringLiteral("patient_portal_cache_p1_profile"), QStringLiteral("v1"));
    // This scope is one space. It is not empty, so it gets past the key's shape, but the cipher
    // trims it and refuses it.
    prefs->setString(QStringLiteral("patient_portal_cache_ _profile"), QStringLiteral("blank"));
    prefs->setString(QStringLiteral("patient_portal_cache_p2_visits"), QStringLiteral("v2"));
    prefs->setString(QStringLiteral("transcript_cache_e1_draft"), QStringLiteral("t1"));
    // The transcript cache gets the same trap with two blanks, since it has a migration of its
    // own.
    prefs->setString(QStringLiteral("transcript_cache_  _draft"), QStringLiteral("blank"));
    runTask(OfflineCacheService::initialize());
    runTask(TranscriptCacheService::initialize());

    const QString offline = QStringLiteral("offline_cache_patient");
    EXPECT_EQ(prefs->getString(QStringLiteral("patient_portal_cache_") + scope(offline, QStringLiteral("p1"))
                               + QStringLiteral("_profile")),
              QStringLiteral("v1"));
    EXPECT_EQ(prefs->getString(QStringLiteral("patient_portal_cache_") + scope(offline, QStringLiteral("p2"))
                               + QStringLiteral("_visits")),
              QStringLiteral("v2"));
    EXPECT_FALSE(prefs->containsKey(QStringLiteral("patient_portal_cache_p1_profile")));
    EXPECT_FALSE(prefs->containsKey(QStringLiteral("patient_portal_cache_p2_visits")));
    EXPECT_EQ(prefs->getString(QStringLiteral("patient_portal_cache_ _profile")), QStringLiteral("blank"));
    EXPECT_EQ(prefs->getString(QStringLiteral("patient_portal_cache_key_version")),
              QStringLiteral("v2_hmac"));

    const QString e1 = scope(QStringLiteral("transcript_cache_encounter"), QStringLiteral("e1"));
    EXPECT_EQ(prefs->getString(QStringLiteral("transcript_cache_") + e1 + QStringLiteral("_draft")),
              QStringLiteral("t1"));
    EXPECT_EQ(prefs->getString(QStringLiteral("transcript_cache_  _draft")), QStringLiteral("blank"));
    EXPECT_EQ(prefs->getString(QStringLiteral("transcript_cache_key_version")), QStringLiteral("v2_hmac"));

    // The next run finds the marker and does not try again; the cache's
    // other operations work.
    restart();
    runTask(OfflineCacheService::clearPatientCache(QStringLiteral("p1")));
    EXPECT_FALSE(prefs->containsKey(QStringLiteral("patient_portal_cache_")
                                    + scope(offline, QStringLiteral("p1")) + QStringLiteral("_profile")));
    EXPECT_EQ(prefs->getString(QStringLiteral("patient_portal_cache_ _profile")), QStringLiteral("blank"));
}

// The restricted list is stored as hashed scopes, and the first use of the service in a later run
// evicts the cached entries of the patients on it.
TEST_F(LocalCachesTest, RestrictedListHoldsScopesAndItsPatientsAreEvictedAtTheNextRun)
{
    // " p1 " is trimmed before hashing and the blank id is dropped, so three inputs leave two
    // scopes.
    runTask(OfflineCacheService::setRestrictedPatientIds(
        {QStringLiteral(" p1 "), QStringLiteral("p2"), QStringLiteral("  ")}));
    const QString p1 = scope(QStringLiteral("offline_cache_patient"), QStringLiteral("p1"));
    const QString p2 = scope(QStringLiteral("offline_cache_patient"), QStringLiteral("p2"));
    // The key differs from run to run, and so does the order of the two hashes. Sorting makes the
    // comparison with the stored list independent of it.
    QStringList expected{p1, p2};
    expected.sort();
    EXPECT_EQ(prefs->getStringList(QStringLiteral("patient_portal_restricted_patient_ids")), expected);
    EXPECT_EQ(runTask(OfflineCacheService::getRestrictedPatientIds()),
              QSet<QString>(expected.begin(), expected.end()));

    const QString p1Key = QStringLiteral("patient_portal_cache_") + p1 + QStringLiteral("_profile");
    const QString p3Key = QStringLiteral("patient_portal_cache_")
                          + scope(QStringLiteral("offline_cache_patient"), QStringLiteral("p3"))
                          + QStringLiteral("_profile");
    // Written after the list was set, so p1's entry is there for the next run to evict. p3 is not
    // restricted and shows that eviction is selective.
    prefs->setString(p1Key, QStringLiteral("x"));
    prefs->setString(p3Key, QStringLiteral("y"));
    restart();
    lines.clear();
    // Reading the list is enough to trigger the startup work; initialize() is not called here.
    runTask(OfflineCacheService::getRestrictedPatientIds());
    EXPECT_FALSE(prefs->containsKey(p1Key));
    EXPECT_TRUE(prefs->containsKey(p3Key));
    // The number counts patients on the list, not entries removed: p2 had nothing cached and is
    // still included.
    EXPECT_TRUE(lines.contains(QStringLiteral("Evicted cached data for 2 restricted patients on startup")))
        << lines.join('\n').toStdString();
}

TEST_F(LocalCachesTest, AClearRestrictedListIsRewrittenOnceAndItsPatientsEvicted)
{
    const QString p1 = scope(QStringLiteral("offline_cache_patient"), QStringLiteral("p1"));
    const QString p1Key = QStringLiteral("patient_portal_cache_") + p1 + QStringLiteral("_visits");
    // The entry sits under the hashed scope while the list below holds the clear id, so eviction
    // has to hash "p1" to find it.
    prefs->setString(p1Key, QStringLiteral("x"));
    prefs->setStringList(QStringLiteral("patient_portal_restricted_patient_ids"), {QStringLiteral("p1")});
    runTask(OfflineCacheService::initialize());
    EXPECT_EQ(prefs->getStringList(QStringLiteral("patient_portal_restricted_patient_ids")), QStringList{p1});
    EXPECT_FALSE(prefs->containsKey(p1Key));

    // The rewrite happens once: the next run finds only scopes and keeps them.
    restart();
    runTask(OfflineCacheService::initialize());
    // Hashing a scope a second time would give a different value, and the list would no longer
    // match the patient's entries.
    EXPECT_EQ(prefs->getStringList(QStringLiteral("patient_portal_restricted_patient_ids")), QStringList{p1});
}

TEST_F(LocalCachesTest, EvictionGoesOnPastAPatientThatCannotBeCleared)
{
    // Hashing the clear id needs the key, which cannot be read; the scopes
    // already hashed need none and are still evicted.
    runTask(store.inner.write(kKey, QStringLiteral("not base64 !!")));
    const QString xKey = QStringLiteral("patient_portal_cache_h_x_profile");
    const QString yKey = QStringLiteral("patient_portal_cache_h_y_profile");
    prefs->setString(xKey, QStringLiteral("x"));
    prefs->setString(yKey, QStringLiteral("y"));
    // The id that fails comes first. If its error ended the loop, both hashed scopes after it
    // would keep their entries.
    const QStringList stored{QStringLiteral("a1"), QStringLiteral("h_x"), QStringLiteral("h_y")};
    prefs->setStringList(QStringLiteral("patient_portal_restricted_patient_ids"), stored);

    runTask(OfflineCacheService::initialize());
    EXPECT_FALSE(prefs->containsKey(xKey));
    EXPECT_FALSE(prefs->containsKey(yKey));
    EXPECT_EQ(lines.first(), QStringLiteral("Error clearing patient cache (np::FormatException)"))
        << lines.join('\n').toStdString();
    EXPECT_TRUE(lines.contains(QStringLiteral("Evicted cached data for 3 restricted patients on startup")));
    // The list cannot be rewritten without the key: it stays as it was, and
    // the rewrite is tried again at the next run.
    EXPECT_EQ(lines.last(),
              QStringLiteral("Error evicting restricted patient cache on startup (np::FormatException)"));
    EXPECT_EQ(prefs->getStringList(QStringLiteral("patient_portal_restricted_patient_ids")), stored);
}

// Covers how far each clearing call reaches: one patient, one whole cache, and never the
// restricted list or foreign preferences.
TEST_F(LocalCachesTest, ClearingOnePatientOrTheWholeCacheKeepsTheRestrictedList)
{
    runTask(OfflineCacheService::setRestrictedPatientIds({QStringLiteral("p9")}));
    const QString p1 = scope(QStringLiteral("offline_cache_patient"), QStringLiteral("p1"));
    const QString p2 = scope(QStringLiteral("offline_cache_patient"), QStringLiteral("p2"));
    const QString p1Key = QStringLiteral("patient_portal_cache_") + p1 + QStringLiteral("_a");
    const QString p2Key = QStringLiteral("patient_portal_cache_") + p2 + QStringLiteral("_a");
    prefs->setString(p1Key, QStringLiteral("x"));
    prefs->setString(p2Key, QStringLiteral("y"));
    prefs->setString(QStringLiteral("transcript_cache_h_x_draft"), QStringLiteral("t"));
    prefs->setString(QStringLiteral("unrelated"), QStringLiteral("u"));

    // Drops what the setup calls printed, so the comparison below can demand exactly one line.
    lines.clear();
    runTask(OfflineCacheService::clearPatientCache(QStringLiteral(" p1 ")));
    EXPECT_FALSE(prefs->containsKey(p1Key));
    EXPECT_TRUE(prefs->containsKey(p2Key));
    EXPECT_EQ(lines, QStringList{QStringLiteral("Cleared cache for patient data scope")});
    // A blank id is neither an error nor a match for everything: nothing is printed, so the line
    // count stays at one.
    runTask(OfflineCacheService::clearPatientCache(QStringLiteral("   ")));
    EXPECT_EQ(lines.size(), 1);

    runTask(OfflineCacheService::clearAllCache());
    runTask(TranscriptCacheService::clearAllCache());
    const QStringList left = prefs->keys();
    // Exactly two keys may remain, which also means that no version marker survives the clearing.
    EXPECT_EQ(left.size(), 2) << left.join(' ').toStdString();
    EXPECT_TRUE(left.contains(QStringLiteral("unrelated")));
    EXPECT_TRUE(left.contains(QStringLiteral("patient_portal_restricted_patient_ids")));
    EXPECT_TRUE(lines.contains(QStringLiteral("Cleared all patient portal cache")));
}

} // namespace
} // namespace np
