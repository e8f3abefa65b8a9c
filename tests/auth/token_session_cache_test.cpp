/*
 * Runs token storage instances against an in-memory store that counts its reads, and uses those
 * counts to tell a cached answer from a fresh one. The instances share one cache, which is tied to
 * an identity registry, so signing in, changing identity or signing out through AuthService
 * decides whether a remembered value may still be used. Tests often change the store's map
 * directly, behind the cache, so that a stale copy would show up as the old text.
 */
#include "app/auth/secure_token_storage.h"
#include "app/auth/token_session_cache.h"
#include "app/auth/token_storage_policy_exception.h"
#include "app/identity/auth_service.h"
#include "foundation/manual_clock.h"
#include "platform/secure_key_value_store.h"
#include "platform/secure_store_exception.h"
#include "platform/settings_preference_store.h"
#include "tests/support/run_task.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <map>

namespace np::test {
namespace {

using namespace std::chrono_literals;

const QString kAccess = QStringLiteral("cognito_access_token");
const QString kExpiry = QStringLiteral("cognito_access_token_expires_at");

// A credential store in memory that counts reads, can fail, and can make a
// read answer late with what it held when the read began (as a slow store
// would).
class MemoryStore : public SecureKeyValueStore {
public:
    // The value is copied out before the optional sleep, so a write that lands while the read is
    // suspended cannot change its answer. The count rises before the failure check, so a failed
    // read is counted too.
    QCoro::Task<std::optional<QString>> read(QString key) override
    {
        ++reads[key];
        failIfAsked();
        const auto found = values.find(key);
        const std::optional<QString> value =
            found == values.end() ? std::nullopt : std::optional<QString>(found->second);
        if (slowReads)
            co_await TimerFactory::current().sleep(1ms);
        co_return value;
    }
    QCoro::Task<> write(QString key, QString value) override
    {
        // Failing before the map is touched leaves the old value in place, as a refused write
        // would.
        failIfAsked();
        values[key] = value;
        co_return;
    }
    QCoro::Task<> remove(QString key) override
    {
        failIfAsked();
        values.erase(key);
        co_return;
    }
    QCoro::Task<bool> containsKey(QString key) override { co_return values.count(key) > 0; }

    std::map<QString, QString> values;
    std::map<QString, int> reads;
    bool fails = false;
    bool slowReads = false;

private:
    void failIfAsked() const
    {
        if (fails)
            throw SecureStoreException(PlatformException::Kind::PlatformError,
                                       QStringLiteral("scripted failure"));
    }
};

class SessionValueCache : public ::testing::Test {
protected:
    // No refresh token is seeded, which gives the tests a key that is absent from the start.
    SessionValueCache()
    {
        cache->setEnabled(true);
        store.values[kAccess] = QStringLiteral("stored-token");
        store.values[kExpiry] = QStringLiteral("2026-01-01T10:00:00.000Z");
    }

    // Each call makes a new instance over the same preferences and cache. When a second call is
    // answered without another store read, the value must have come from what the instances share.
    std::shared_ptr<SecureTokenStorage> storage(SecureKeyValueStore &on)
    {
        return SecureTokenStorage::create(on, preferences, cache);
    }
    std::shared_ptr<SecureTokenStorage> storage() { return storage(store); }

    // Changes only the identity held in memory, not the store. The default text differs from
    // "stored-token", so an assertion can tell which of the two a getter returned.
    static void signIn(const QString &token = QStringLiteral("memory-token"))
    {
        AuthService::setTokens(token, std::nullopt, std::nullopt);
    }

    // Declaration order matters here: the installation and the cache are built from the registry,
    // and the preferences need the path of the temporary directory.
    std::shared_ptr<IdentityRegistry> registry = std::make_shared<IdentityRegistry>();
    IdentityRegistry::Installation installation{*registry};
    std::shared_ptr<TokenSessionCache> cache = std::make_shared<TokenSessionCache>(registry);
    QTemporaryDir dir;
    SettingsPreferenceStore preferences{dir.filePath(QStringLiteral("prefs.ini"))};
    MemoryStore store;
};

TEST_F(SessionValueCache, ReadsOfTheSignedInSessionAreAnsweredFromMemoryByEveryInstance)
{
    signIn();
    EXPECT_EQ(runTask(storage()->getAccessToken()), QStringLiteral("stored-token"));
    EXPECT_EQ(runTask(storage()->getAccessToken()), QStringLiteral("stored-token"));
    EXPECT_TRUE(runTask(storage()->getAccessTokenExpiry()).has_value());
    EXPECT_TRUE(runTask(storage()->getAccessTokenExpiry()).has_value());
    // Two instances asked for each value, yet the store was read once per key.
    EXPECT_EQ(store.reads[kAccess], 1);
    EXPECT_EQ(store.reads[kExpiry], 1);

    // An absent value is remembered as absent.
    EXPECT_EQ(runTask(storage()->getRefreshToken()), std::nullopt);
    EXPECT_EQ(runTask(storage()->getRefreshToken()), std::nullopt);
    EXPECT_EQ(store.reads[QStringLiteral("cognito_refresh_token")], 1);
}

TEST_F(SessionValueCache, NothingIsKeptWhileNobodyIsSignedInOrWhenItIsOff)
{
    runTask(storage()->getAccessToken());
    runTask(storage()->getAccessToken());
    EXPECT_EQ(store.reads[kAccess], 2);

    // Signing in afterwards leaves the switch as the only reason not to keep a value: the count
    // goes from 2 to 4, one store read per call.
    cache->setEnabled(false);
    signIn();
    runTask(storage()->getAccessToken());
    runTask(storage()->getAccessToken());
    EXPECT_EQ(store.reads[kAccess], 4);
}

TEST_F(SessionValueCache, WritesAndRemovalsGoThrough)
{
    signIn();
    const auto writer = storage();
    StoredTokens tokens;
    tokens.accessToken = QStringLiteral("new-token");
    tokens.expiresIn = 3600;
    tokens.refreshToken = QStringLiteral("refresh-1");
    runTask(writer->storeTokens(tokens));

    EXPECT_EQ(runTask(storage()->getAccessToken()), QStringLiteral("new-token"));
    EXPECT_EQ(runTask(storage()->getRefreshToken()), QStringLiteral("refresh-1"));
    // Zero reads means the write itself filled the cache. A cache that merely forgot the old value
    // would have needed a store read to find "new-token".
    EXPECT_EQ(store.reads[kAccess], 0);

    runTask(writer->clearAll());
    EXPECT_EQ(runTask(storage()->getAccessToken()), std::nullopt);
    EXPECT_EQ(runTask(storage()->getRefreshToken()), std::nullopt);
    // Removal is remembered as absence, so even the empty answer costs no store read.
    EXPECT_EQ(store.reads[kAccess], 0);
}

TEST_F(SessionValueCache, AnIdentityOrTokenChangeDropsTheCopy)
{
    signIn();
    runTask(storage()->getAccessToken());
    // Changed without telling the cache, so a copy that survived the next step would still answer
    // "stored-token".
    store.values[kAccess] = QStringLiteral("changed-elsewhere");

    AuthService::setUserId(QStringLiteral("user-2")); // a new identity
    EXPECT_EQ(runTask(storage()->getAccessToken()), QStringLiteral("changed-elsewhere"));
    EXPECT_EQ(store.reads[kAccess], 2);

    store.values[kAccess] = QStringLiteral("refreshed");
    signIn(QStringLiteral("memory-token-2")); // a refresh replaced the token in memory
    EXPECT_EQ(runTask(storage()->getAccessToken()), QStringLiteral("refreshed"));
    EXPECT_EQ(store.reads[kAccess], 3);

    // The stored text stays "refreshed" across this sign-out and sign-in, so only the count, from
    // 3 to 4, proves that the copy was dropped.
    AuthService::clearAuth();
    signIn();
    EXPECT_EQ(runTask(storage()->getAccessToken()), QStringLiteral("refreshed"));
    EXPECT_EQ(store.reads[kAccess], 4);
}

// The failing call concerns the code verifier, yet the remembered access token goes as well: after
// a failure nothing kept is relied on. The store's own exception reaches the caller as a
// TokenStoragePolicyException.
TEST_F(SessionValueCache, AStoreFailureDropsTheCopy)
{
    signIn();
    runTask(storage()->getAccessToken());
    store.values[kAccess] = QStringLiteral("changed-elsewhere");

    store.fails = true;
    EXPECT_THROW(runTask(storage()->clearCodeVerifier()), TokenStoragePolicyException);
    store.fails = false;

    EXPECT_EQ(runTask(storage()->getAccessToken()), QStringLiteral("changed-elsewhere"));
    EXPECT_EQ(store.reads[kAccess], 2);
}

TEST_F(SessionValueCache, AnotherStoreNeverSeesTheseValues)
{
    signIn();
    MemoryStore other;
    other.values[kAccess] = QStringLiteral("other-token");
    EXPECT_EQ(runTask(storage()->getAccessToken()), QStringLiteral("stored-token"));
    EXPECT_EQ(runTask(storage(other)->getAccessToken()), QStringLiteral("other-token"));
    EXPECT_EQ(runTask(storage()->getAccessToken()), QStringLiteral("stored-token"));
    // The third read went back to the first store, so turning to another store drops what was kept
    // instead of holding both sets side by side.
    EXPECT_EQ(store.reads[kAccess], 2);
}

TEST_F(SessionValueCache, AReadThatAWriteOvertookIsNotKept)
{
    // Made current before the slow read begins, because that read sleeps on whichever timer
    // factory is current and must stay suspended until the test advances it.
    ManualClock clock;
    clock.makeCurrent();
    signIn();
    const auto reader = storage();
    const auto writer = storage();
    // Their one-time checks of older layouts are done.
    runTask(reader->getRefreshToken());
    runTask(writer->getRefreshToken());
    // Switched on only after the warm-up reads, which would otherwise wait for a clock that nobody
    // is advancing.
    store.slowReads = true;

    // The task starts running at once and suspends in the store's sleep, already holding the old
    // value. The write below then completes in between.
    auto slow = reader->getAccessToken(); // reads "stored-token", answers later
    StoredTokens newer;
    newer.accessToken = QStringLiteral("newer-token");
    runTask(writer->storeTokens(newer));
    clock.advance(1ms);
    // The late reader still gets what it read; the rule is only that this answer must not enter
    // the cache over the newer one.
    EXPECT_EQ(runTask(std::move(slow)), QStringLiteral("stored-token"));

    store.slowReads = false;
    EXPECT_EQ(runTask(storage()->getAccessToken()), QStringLiteral("newer-token"))
        << "the late answer did not replace what was written";
}

} // namespace
} // namespace np::test
