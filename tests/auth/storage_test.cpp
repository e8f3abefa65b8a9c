#include "app/auth/logout_pending_store.h"
#include "app/auth/secure_token_storage.h"
#include "app/auth/token_storage_policy_exception.h"
#include "foundation/format_exception.h"
#include "foundation/manual_clock.h"
#include "platform/keychain_secure_store.h"
#include "platform/platform_services.h"
#include "platform/qt_keychain_job_runner.h"
#include "platform/settings_preference_store.h"
#include "tests/support/run_task.h"
#include "tests/support/secret_service_check.h"
#include "tests/support/test_app_scope.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// Failure messages show texts, not their bytes.
static void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace np {
namespace {

using test::runTask;
using Json = nlohmann::ordered_json;

const QString kAccess = QStringLiteral("cognito_access_token");
const QString kRefresh = QStringLiteral("cognito_refresh_token");
const QString kId = QStringLiteral("cognito_id_token");
const QString kUser = QStringLiteral("cognito_user_info");
const QString kExpiry = QStringLiteral("cognito_access_token_expires_at");
const QString kVerifier = QStringLiteral("cognito_code_verifier");
const QString kSessionId = QStringLiteral("np_session_id");
const QString kIssuedAt = QStringLiteral("np_session_issued_at");
const QString kPersona = QStringLiteral("np_account_persona_state");
const QString kMarker = QStringLiteral("cognito_secure_storage_migrated");

const QStringList kSessionKeys{kAccess,   kRefresh,   kId,       kUser,   kExpiry,
                               kVerifier, kSessionId, kIssuedAt, kPersona};

QDateTime utc(int year, int month, int day, int hour, int minute, int second = 0, int ms = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second, ms), Qt::UTC);
}

QString callName(const char *operation, const QString &key)
{
    return QString::fromLatin1(operation) + QLatin1Char(' ') + key;
}

// The real credential store, watched: every call is recorded, and a call
// can be made to fail on cue, which no real Secret Service can be told to do.
class ScriptedStore : public SecureKeyValueStore {
public:
    explicit ScriptedStore(SecureKeyValueStore &inner)
        : m_inner(inner)
    {
    }

    std::vector<QString> calls;
    std::function<bool(const QString &call)> failWhen;
    PlatformException::Kind failureKind = PlatformException::Kind::PlatformError;

    QCoro::Task<std::optional<QString>> read(QString key) override
    {
        enter(callName("read", key));
        co_return co_await m_inner.read(key);
    }
    QCoro::Task<> write(QString key, QString value) override
    {
        enter(callName("write", key));
        co_await m_inner.write(key, value);
    }
    QCoro::Task<> remove(QString key) override
    {
        enter(callName("remove", key));
        co_await m_inner.remove(key);
    }
    QCoro::Task<bool> containsKey(QString key) override
    {
        enter(callName("contains", key));
        co_return co_await m_inner.containsKey(key);
    }

    int count(const QString &call) const
    {
        return static_cast<int>(std::count(calls.begin(), calls.end(), call));
    }

private:
    void enter(const QString &call)
    {
        calls.push_back(call);
        if (failWhen && failWhen(call))
            throw SecureStoreException(failureKind, QStringLiteral("scripted failure"));
    }

    SecureKeyValueStore &m_inner;
};

// Local time is set to a zone far from UTC (and not a whole hour away), so
// a local time written as UTC, or the other way round, cannot pass.
class LocalZone {
public:
    LocalZone()
        : m_saved(qgetenv("TZ"))
        , m_hadZone(qEnvironmentVariableIsSet("TZ"))
    {
        qputenv("TZ", "America/St_Johns");
        tzset();
    }
    ~LocalZone()
    {
        if (m_hadZone)
            qputenv("TZ", m_saved);
        else
            qunsetenv("TZ");
        tzset();
    }

private:
    QByteArray m_saved;
    bool m_hadZone;
};

class TokenStorage : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const QString reason = test::secretServiceMissingReason(); !reason.isEmpty())
            GTEST_SKIP() << reason.toStdString();
        // Each test keeps its entries under a service of its own.
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        const QString service =
            QStringLiteral("NolderParvex.test.storage.%1.%2")
                .arg(QString::fromUtf8(info->test_suite_name()), QString::fromUtf8(info->name()))
                .replace(QLatin1Char('/'), QLatin1Char('.'));
        m_keychain = std::make_unique<KeychainSecureStore>(service, std::make_unique<QtKeychainJobRunner>(),
                                                           std::make_unique<DBusSecretServiceProbe>());
        m_store = std::make_unique<ScriptedStore>(*m_keychain);
        m_preferences =
            std::make_unique<SettingsPreferenceStore>(m_dir.filePath(QStringLiteral("prefs.ini")));
        m_clock.makeCurrent();
    }

    void TearDown() override
    {
        if (!m_keychain)
            return;
        wipeKeychain();
    }

    void wipeKeychain()
    {
        for (const QString &key : kSessionKeys)
            runTask(m_keychain->remove(key));
        runTask(m_keychain->remove(kMarker));
    }

    std::shared_ptr<SecureTokenStorage> newStorage()
    {
        return SecureTokenStorage::create(*m_store, *m_preferences);
    }

    std::optional<QString> stored(const QString &key) { return runTask(m_keychain->read(key)); }
    void put(const QString &key, const QString &value) { runTask(m_keychain->write(key, value)); }

    QStringList legacyKeys() const
    {
        QStringList keys;
        for (const QString &key : kSessionKeys) {
            if (m_preferences->containsKey(key))
                keys << key;
        }
        return keys;
    }

    static AccountPersonaState persona(const QString &sessionId,
                                       std::optional<QDateTime> issuedAt = std::nullopt)
    {
        AccountPersonaState state;
        state.activePersona = AccountPersona::hcp;
        state.activeRole = QStringLiteral("hcp");
        state.availablePersonas = {AccountPersona::hcp, AccountPersona::patient};
        state.personaVersion = 3;
        state.npSessionId = sessionId;
        state.sessionIssuedAt = issuedAt;
        return state;
    }

    static QString personaText(const QString &sessionId)
    {
        return QString::fromStdString(persona(sessionId).toJson().dump());
    }

    LocalZone m_zone;
    QTemporaryDir m_dir;
    ManualClock m_clock; // 2026-01-01 09:00 UTC
    std::unique_ptr<KeychainSecureStore> m_keychain;
    std::unique_ptr<ScriptedStore> m_store;
    std::unique_ptr<SettingsPreferenceStore> m_preferences;
};

QString jwt(const QByteArray &payload)
{
    return QStringLiteral("eyJhbGciOiJSUzI1NiJ9.")
           + QString::fromLatin1(
               payload.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals))
           + QStringLiteral(".c2lnbmF0dXJl");
}

TEST_F(TokenStorage, TokenAnswerIsKeptUnderItsKeysAndReadBack)
{
    auto storage = newStorage();
    const Json user = {{"sub", "user-1"}, {"email", "a@example.com"}, {"name", "Ärztin"}};
    StoredTokens tokens{.accessToken = QStringLiteral("access-1"),
                        .expiresIn = 3600,
                        .idToken = QStringLiteral("id-1"),
                        .refreshToken = QStringLiteral("refresh-1"),
                        .sessionId = QStringLiteral("  sess-1 \t"),
                        .sessionIssuedAt = utc(2026, 1, 1, 8, 0, 0, 250),
                        .user = user};
    runTask(storage->storeTokens(tokens));

    EXPECT_EQ(stored(kAccess), QStringLiteral("access-1"));
    EXPECT_EQ(stored(kRefresh), QStringLiteral("refresh-1"));
    EXPECT_EQ(stored(kId), QStringLiteral("id-1"));
    EXPECT_EQ(Json::parse(stored(kUser).value_or(QString()).toStdString()), user);
    // 10:00 UTC is 06:30 in Newfoundland; a local time carries no zone.
    EXPECT_EQ(stored(kExpiry), QStringLiteral("2026-01-01T06:30:00.000"));
    EXPECT_EQ(stored(kSessionId), QStringLiteral("sess-1"));
    EXPECT_EQ(stored(kIssuedAt), QStringLiteral("2026-01-01T08:00:00.250Z"));

    EXPECT_EQ(runTask(storage->getAccessToken()), QStringLiteral("access-1"));
    EXPECT_EQ(runTask(storage->getRefreshToken()), QStringLiteral("refresh-1"));
    EXPECT_EQ(runTask(storage->getIdToken()), QStringLiteral("id-1"));
    EXPECT_EQ(runTask(storage->getAccessTokenExpiry()), utc(2026, 1, 1, 10, 0));
    EXPECT_EQ(runTask(storage->getUserInfo()), user);
    EXPECT_EQ(runTask(storage->getSessionId()), QStringLiteral("sess-1"));
    EXPECT_EQ(runTask(storage->getSessionIssuedAt()), utc(2026, 1, 1, 8, 0, 0, 250));

    runTask(storage->storeCodeVerifier(QStringLiteral("verifier-1")));
    EXPECT_EQ(runTask(storage->getCodeVerifier()), QStringLiteral("verifier-1"));
    runTask(storage->clearCodeVerifier());
    EXPECT_EQ(stored(kVerifier), std::nullopt);
    EXPECT_EQ(runTask(storage->getCodeVerifier()), std::nullopt);

    // Nothing of a session ever lands in the preference store.
    EXPECT_TRUE(m_preferences->keys().isEmpty());
}

TEST_F(TokenStorage, ClearAllRemovesTheNineEntriesInOrderAndLeavesTheMarker)
{
    auto storage = newStorage();
    runTask(storage->getAccessToken());
    for (const QString &key : kSessionKeys)
        put(key, QStringLiteral("value"));
    // Plain copies written by an older version running after our check.
    for (const QString &key : kSessionKeys)
        m_preferences->setString(key, QStringLiteral("plain"));
    m_preferences->setString(kId, QStringLiteral(R"({"v":1,"n":"a","c":"b","m":"c"})"));
    m_store->calls.clear();

    runTask(storage->clearAll());

    std::vector<QString> expected;
    for (const QString &key : kSessionKeys)
        expected.push_back(callName("remove", key));
    EXPECT_EQ(m_store->calls, expected) << "the marker this instance's check wrote is not written again";
    for (const QString &key : kSessionKeys)
        EXPECT_EQ(stored(key), std::nullopt) << key.toStdString();
    EXPECT_EQ(stored(kMarker), QStringLiteral("1"));
    EXPECT_EQ(legacyKeys(), QStringList{});
}

TEST_F(TokenStorage, BlankOrMissingValuesDeleteTheirEntries)
{
    auto storage = newStorage();
    const StoredTokens full{.accessToken = QStringLiteral("access-1"),
                            .expiresIn = 60,
                            .idToken = QStringLiteral("id-1"),
                            .refreshToken = QStringLiteral("refresh-1"),
                            .user = Json{{"sub", "user-1"}}};
    struct Case {
        const char *name;
        std::optional<QString> idToken;
        std::optional<QString> refreshToken;
        std::optional<Json> user;
    };
    const std::vector<Case> cases{
        {"empty texts and an empty user", QString(), QString(), Json::object()},
        {"nothing given", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        runTask(storage->storeTokens(full));
        ASSERT_TRUE(stored(kRefresh) && stored(kId) && stored(kUser));
        StoredTokens next{.accessToken = QStringLiteral("access-2"),
                          .expiresIn = 60,
                          .idToken = c.idToken,
                          .refreshToken = c.refreshToken,
                          .user = c.user};
        runTask(storage->storeTokens(next));
        EXPECT_EQ(stored(kAccess), QStringLiteral("access-2"));
        EXPECT_EQ(stored(kRefresh), std::nullopt);
        EXPECT_EQ(stored(kId), std::nullopt);
        EXPECT_EQ(stored(kUser), std::nullopt);
        EXPECT_EQ(runTask(storage->getUserInfo()), std::nullopt);
    }

    // storeUserInfo follows the same rule.
    const Json other = {{"sub", "user-2"}};
    runTask(storage->storeUserInfo(other));
    EXPECT_EQ(runTask(storage->getUserInfo()), other);
    const Json empty = Json::object();
    runTask(storage->storeUserInfo(empty));
    EXPECT_EQ(stored(kUser), std::nullopt);
}

TEST_F(TokenStorage, SessionReferenceIsTrimmedAndAForeignPersonaStateDropped)
{
    struct Case {
        const char *name;
        std::optional<QString> sessionId;
        QString personaEntry;
        bool personaKept;
        std::optional<QString> sessionIdAfter;
    };
    const QString stateOfSess1 = personaText(QStringLiteral("sess-1"));
    const std::vector<Case> cases{
        {"same session, padded", QStringLiteral(" sess-1\t"), stateOfSess1, true, QStringLiteral("sess-1")},
        {"another session", QStringLiteral("sess-2"), stateOfSess1, false, QStringLiteral("sess-2")},
        {"entry not JSON", QStringLiteral("sess-1"), QStringLiteral("{broken"), false,
         QStringLiteral("sess-1")},
        {"entry not an object", QStringLiteral("sess-1"), QStringLiteral("[1]"), false,
         QStringLiteral("sess-1")},
        {"entry fails the reader", QStringLiteral("sess-1"), QStringLiteral(R"({"activePersona":"hcp"})"),
         false, QStringLiteral("sess-1")},
        {"blank reference", QStringLiteral("  "), stateOfSess1, true, std::nullopt},
        {"no reference", std::nullopt, stateOfSess1, true, QStringLiteral("old")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        wipeKeychain();
        put(kSessionId, QStringLiteral("old"));
        put(kPersona, c.personaEntry);
        auto storage = newStorage();
        StoredTokens tokens{.accessToken = QStringLiteral("access"), .sessionId = c.sessionId};
        runTask(storage->storeTokens(tokens));
        EXPECT_EQ(stored(kPersona), c.personaKept ? std::optional(c.personaEntry) : std::nullopt);
        EXPECT_EQ(stored(kSessionId), c.sessionIdAfter);
    }
}

TEST_F(TokenStorage, IssueTimeIsWrittenOnlyWhenGiven)
{
    auto storage = newStorage();
    put(kIssuedAt, QStringLiteral("2025-12-31T10:00:00.000Z"));
    const StoredTokens withoutIssueTime{.accessToken = QStringLiteral("access")};
    runTask(storage->storeTokens(withoutIssueTime));
    EXPECT_EQ(stored(kIssuedAt), QStringLiteral("2025-12-31T10:00:00.000Z"));
    // A local time stays local: no zone designator.
    const QDateTime local(QDate(2026, 1, 1), QTime(5, 15, 0, 7), Qt::LocalTime);
    const StoredTokens withLocalIssueTime{.accessToken = QStringLiteral("access"), .sessionIssuedAt = local};
    runTask(storage->storeTokens(withLocalIssueTime));
    EXPECT_EQ(stored(kIssuedAt), QStringLiteral("2026-01-01T05:15:00.007"));
    EXPECT_EQ(runTask(storage->getSessionIssuedAt()), local);
}

TEST_F(TokenStorage, PersonaStateTakesOverTheSessionReference)
{
    auto storage = newStorage();
    put(kSessionId, QStringLiteral("old"));
    put(kIssuedAt, QStringLiteral("2025-12-31T10:00:00.000Z"));
    const AccountPersonaState state = persona(QStringLiteral("sess-9"), utc(2026, 1, 1, 7, 0));

    runTask(storage->storeAccountPersonaState(state));

    EXPECT_EQ(stored(kSessionId), std::nullopt);
    EXPECT_EQ(stored(kIssuedAt), std::nullopt);
    EXPECT_EQ(runTask(storage->getAccountPersonaState()), state);
    EXPECT_EQ(runTask(storage->getSessionId()), QStringLiteral("sess-9"));
    EXPECT_EQ(runTask(storage->getSessionIssuedAt()), utc(2026, 1, 1, 7, 0));

    // A state that does not say when the session began leaves that to the
    // entry of its own.
    const AccountPersonaState withoutIssueTime = persona(QStringLiteral("sess-9"));
    runTask(storage->storeAccountPersonaState(withoutIssueTime));
    put(kIssuedAt, QStringLiteral("2026-01-01T06:00:00.000Z"));
    EXPECT_EQ(runTask(storage->getSessionIssuedAt()), utc(2026, 1, 1, 6, 0));
}

TEST_F(TokenStorage, UnreadablePersonaStateIsDeletedAndOtherJsonKept)
{
    auto storage = newStorage();
    put(kSessionId, QStringLiteral("sess-own"));
    put(kIssuedAt, QStringLiteral("2026-01-01T08:00:00.000Z"));

    put(kPersona, QStringLiteral(R"({"activePersona":"hcp","personaVersion":1})"));
    EXPECT_EQ(runTask(storage->getSessionId()), QStringLiteral("sess-own"));
    EXPECT_EQ(stored(kPersona), std::nullopt);

    put(kPersona, QStringLiteral("{not json"));
    EXPECT_EQ(runTask(storage->getSessionIssuedAt()), utc(2026, 1, 1, 8, 0));
    EXPECT_EQ(stored(kPersona), std::nullopt);

    // A repeated key is as unreadable as broken text: two readers could see two personas.
    put(kPersona, QStringLiteral(R"({"activePersona":"hcp","activePersona":"admin"})"));
    EXPECT_EQ(runTask(storage->getSessionIssuedAt()), utc(2026, 1, 1, 8, 0));
    EXPECT_EQ(stored(kPersona), std::nullopt);

    // Valid JSON of another kind is not ours to judge.
    put(kPersona, QStringLiteral("42"));
    EXPECT_EQ(runTask(storage->getAccountPersonaState()), std::nullopt);
    EXPECT_EQ(stored(kPersona), QStringLiteral("42"));
    EXPECT_EQ(runTask(storage->getSessionId()), QStringLiteral("sess-own"));
}

TEST_F(TokenStorage, ExpiryComesFromExpiresInElseTheTokensExpClaim)
{
    // 2026-01-01 11:00:00 UTC
    constexpr qint64 exp = 1767265200;
    const QByteArray base64urlOnly = R"({"exp":1767265200,"n":"??>>??"})";
    ASSERT_TRUE(base64urlOnly.toBase64(QByteArray::Base64UrlEncoding).contains('_'));
    struct Case {
        const char *name;
        QString token;
        std::optional<qint64> expiresIn;
        std::optional<QDateTime> expiry;
    };
    const std::vector<Case> cases{
        {"expiresIn wins over exp", jwt(R"({"exp":1767265200})"), 3600, utc(2026, 1, 1, 10, 0)},
        {"integral exp", jwt(R"({"exp":1767265200})"), std::nullopt,
         QDateTime::fromSecsSinceEpoch(exp, Qt::UTC)},
        {"fractional exp is truncated", jwt(R"({"exp":1767265200.9})"), std::nullopt,
         QDateTime::fromSecsSinceEpoch(exp, Qt::UTC)},
        {"url-safe alphabet", jwt(base64urlOnly), std::nullopt, QDateTime::fromSecsSinceEpoch(exp, Qt::UTC)},
        {"opaque token", QStringLiteral("opaque-token"), std::nullopt, std::nullopt},
        {"payload not base64url", QStringLiteral("a.!!!.c"), std::nullopt, std::nullopt},
        {"payload not JSON", jwt("not json"), std::nullopt, std::nullopt},
        {"payload not UTF-8", jwt("{\"exp\":1767265200,\"n\":\"\xff\"}"), std::nullopt, std::nullopt},
        {"exp as text", jwt(R"({"exp":"1767265200"})"), std::nullopt, std::nullopt},
        {"exp beyond any date", jwt(R"({"exp":1e300})"), std::nullopt, std::nullopt},
        {"payload an array", jwt(R"([1767265200])"), std::nullopt, std::nullopt},
    };
    auto storage = newStorage();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        put(kExpiry, QStringLiteral("2020-01-01T00:00:00.000"));
        StoredTokens tokens{.accessToken = c.token, .expiresIn = c.expiresIn};
        runTask(storage->storeTokens(tokens));
        if (!c.expiry) {
            EXPECT_EQ(stored(kExpiry), std::nullopt);
            continue;
        }
        EXPECT_EQ(stored(kExpiry), c.expiry->toLocalTime().toString(Qt::ISODateWithMs));
        EXPECT_FALSE(stored(kExpiry).value_or(QString()).endsWith(QLatin1Char('Z')));
        EXPECT_EQ(runTask(storage->getAccessTokenExpiry()), *c.expiry);
    }
}

TEST_F(TokenStorage, StoredDateTimesAreReadLeniently)
{
    auto storage = newStorage();
    struct Case {
        QString text;
        std::optional<QDateTime> read;
    };
    const std::vector<Case> cases{
        {QStringLiteral("2026-01-01T06:30:00.000"), utc(2026, 1, 1, 10, 0)},
        {QStringLiteral("2026-01-01T10:00:00Z"), utc(2026, 1, 1, 10, 0)},
        {QStringLiteral("2026-01-01 06:30:00"), utc(2026, 1, 1, 10, 0)},
        {QStringLiteral("2026-01-01T12:00:00+02:00"), utc(2026, 1, 1, 10, 0)},
        {QStringLiteral("tomorrow"), std::nullopt},
        {QStringLiteral("2026-13-01T10:00:00"), std::nullopt},
        {QString(), std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        put(kExpiry, c.text);
        put(kIssuedAt, c.text);
        EXPECT_EQ(runTask(storage->getAccessTokenExpiry()), c.read);
        EXPECT_EQ(runTask(storage->getSessionIssuedAt()), c.read);
    }
}

TEST_F(TokenStorage, UnreadableUserRecordFailsWithoutQuotingAndStays)
{
    auto storage = newStorage();
    const QString broken = QStringLiteral(R"({"email":"private@example.com")");
    put(kUser, broken);
    try {
        runTask(storage->getUserInfo());
        FAIL() << "a user record that is not JSON must fail";
    } catch (const FormatException &error) {
        EXPECT_FALSE(error.message().contains(QStringLiteral("private@example.com")));
    }
    EXPECT_EQ(stored(kUser), broken);
    // Not a failure of the credential store: the storage goes on working.
    EXPECT_EQ(runTask(storage->getAccessToken()), std::nullopt);

    // Anything the bounded reader refuses fails the same way.
    const QString deep = QString(100000, QLatin1Char('[')) + QString(100000, QLatin1Char(']'));
    for (const QString &bent :
         {deep, QStringLiteral(R"({"email":"a@example.com","email":"b@example.com"})")}) {
        put(kUser, bent);
        EXPECT_THROW(runTask(storage->getUserInfo()), FormatException);
        EXPECT_EQ(stored(kUser), bent);
    }

    put(kUser, QStringLiteral(R"(["not","an","object"])"));
    EXPECT_EQ(runTask(storage->getUserInfo()), std::nullopt);
    put(kUser, QString());
    EXPECT_EQ(runTask(storage->getUserInfo()), std::nullopt);
}

TEST_F(TokenStorage, PlainLegacyEntriesMoveIntoTheCredentialStoreOnce)
{
    const QString encrypted = QStringLiteral(R"({"v":1,"n":"bm9uY2U=","c":"Y2lwaGVy","m":"bWFj"})");
    m_preferences->setString(kRefresh, QStringLiteral("legacy-refresh"));
    m_preferences->setString(kAccess, QStringLiteral("legacy-access"));
    m_preferences->setString(kId, encrypted);
    m_preferences->setString(kUser, QString());

    auto storage = newStorage();
    EXPECT_EQ(runTask(storage->getRefreshToken()), QStringLiteral("legacy-refresh"));
    EXPECT_EQ(stored(kAccess), QStringLiteral("legacy-access"));
    EXPECT_EQ(stored(kMarker), QStringLiteral("1"));
    // The encrypted value and the empty one are left where they are.
    EXPECT_EQ(legacyKeys(), (QStringList{kId, kUser}));
    EXPECT_EQ(m_preferences->getString(kId), encrypted);
    EXPECT_EQ(stored(kId), std::nullopt);

    // Once the marker is set, a plain copy is only removed.
    m_preferences->setString(kRefresh, QStringLiteral("stale-refresh"));
    auto later = newStorage();
    EXPECT_EQ(runTask(later->getRefreshToken()), QStringLiteral("legacy-refresh"));
    EXPECT_FALSE(m_preferences->containsKey(kRefresh));

    runTask(m_keychain->remove(kRefresh));
    m_preferences->setString(kRefresh, QStringLiteral("stale-refresh"));
    auto third = newStorage();
    EXPECT_EQ(runTask(third->getRefreshToken()), std::nullopt);
    EXPECT_FALSE(m_preferences->containsKey(kRefresh));
}

TEST_F(TokenStorage, OnlyACompleteEncryptedEnvelopeIsLeftBehind)
{
    struct Case {
        const char *value;
        bool leftBehind;
    };
    const std::vector<Case> cases{
        {R"({"v":1,"n":"a","c":"b","m":"c"})", true},
        {R"({"v":"2","n":"","c":"","m":"","extra":true})", true},
        {R"({"v":null,"n":"a","c":"b","m":"c"})", false},
        {R"({"v":1,"n":"a","c":"b","m":2})", false},
        {R"({"n":"a","c":"b","m":"c"})", false},
        {R"(["v","n","c","m"])", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        wipeKeychain();
        const QString value = QString::fromUtf8(c.value);
        m_preferences->setString(kRefresh, value);
        auto storage = newStorage();
        const auto read = runTask(storage->getRefreshToken());
        EXPECT_EQ(m_preferences->containsKey(kRefresh), c.leftBehind);
        EXPECT_EQ(read, c.leftBehind ? std::nullopt : std::optional(value));
        m_preferences->remove(kRefresh);
    }
}

TEST_F(TokenStorage, ConcurrentOperationsShareOneLegacyCheck)
{
    m_preferences->setString(kRefresh, QStringLiteral("legacy-refresh"));
    auto storage = newStorage();
    auto first = storage->getAccessToken();
    auto second = storage->getRefreshToken();
    EXPECT_EQ(runTask(std::move(first)), std::nullopt);
    // The second waited for the check that the first began.
    EXPECT_EQ(runTask(std::move(second)), QStringLiteral("legacy-refresh"));
    EXPECT_EQ(m_store->count(callName("read", kMarker)), 1);
    runTask(storage->getIdToken());
    EXPECT_EQ(m_store->count(callName("read", kMarker)), 1);

    // A new instance runs a check of its own.
    runTask(newStorage()->getIdToken());
    EXPECT_EQ(m_store->count(callName("read", kMarker)), 2);
}

TEST_F(TokenStorage, StoringRemovesPlainCopiesAnOlderVersionWrote)
{
    auto storage = newStorage();
    runTask(storage->getAccessToken());
    for (const QString &key : kSessionKeys)
        m_preferences->setString(key, QStringLiteral("plain"));

    runTask(storage->storeCodeVerifier(QStringLiteral("verifier")));
    EXPECT_FALSE(m_preferences->containsKey(kVerifier));
    const AccountPersonaState state = persona(QStringLiteral("sess-1"));
    runTask(storage->storeAccountPersonaState(state));
    for (const QString &key : {kPersona, kSessionId, kIssuedAt})
        EXPECT_FALSE(m_preferences->containsKey(key)) << key.toStdString();
    const StoredTokens tokens{.accessToken = QStringLiteral("access")};
    runTask(storage->storeTokens(tokens));
    EXPECT_EQ(legacyKeys(), QStringList{});
}

class TokenStorageFailure : public TokenStorage,
                            public ::testing::WithParamInterface<PlatformException::Kind> {};

void expectRefused(const std::function<void()> &call)
{
    try {
        call();
        ADD_FAILURE() << "the operation must be refused";
    } catch (const TokenStoragePolicyException &error) {
        EXPECT_EQ(error.code(), QStringLiteral("secure_storage_unavailable_release_fallback_forbidden"));
        EXPECT_EQ(
            error.toString(),
            QStringLiteral("secure_storage_unavailable_release_fallback_forbidden: Secure token storage is "
                           "unavailable and release-mode fallback is forbidden. Use a "
                           "secure-storage-compatible device profile."));
    }
}

TEST_P(TokenStorageFailure, OneFailureRefusesEveryLaterOperationOfTheInstance)
{
    m_store->failureKind = GetParam();
    auto storage = newStorage();
    EXPECT_EQ(runTask(storage->getAccessToken()), std::nullopt);

    m_store->failWhen = [](const QString &call) { return call.startsWith(QStringLiteral("write")); };
    const StoredTokens tokens{.accessToken = QStringLiteral("access"),
                              .refreshToken = QStringLiteral("refresh")};
    expectRefused([&] { runTask(storage->storeTokens(tokens)); });

    // The store works again, and a fallback is asked for: still refused,
    // without another call to either store.
    m_store->failWhen = nullptr;
    storage->applyRuntimeFallbackPolicy(true, true);
    m_store->calls.clear();
    expectRefused([&] { runTask(storage->getAccessToken()); });
    expectRefused([&] { runTask(storage->storeTokens(tokens)); });
    expectRefused([&] { runTask(storage->clearAll()); });
    EXPECT_TRUE(m_store->calls.empty());
    EXPECT_TRUE(m_preferences->keys().isEmpty());

    // Another instance starts out trusting the store again.
    EXPECT_EQ(runTask(newStorage()->getRefreshToken()), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(EveryPlatformFailure, TokenStorageFailure,
                         ::testing::Values(PlatformException::Kind::PlatformError,
                                           PlatformException::Kind::MissingNativePart,
                                           PlatformException::Kind::Unsupported),
                         [](const ::testing::TestParamInfo<PlatformException::Kind> &info) {
                             switch (info.param) {
                             case PlatformException::Kind::MissingNativePart:
                                 return std::string("MissingNativePart");
                             case PlatformException::Kind::Unsupported:
                                 return std::string("Unsupported");
                             default:
                                 return std::string("PlatformError");
                             }
                         });

TEST_F(TokenStorage, FailedCopyStillRemovesThePlainEntry)
{
    m_preferences->setString(kAccess, QStringLiteral("legacy-access"));
    m_preferences->setString(kRefresh, QStringLiteral("legacy-refresh"));
    m_store->failWhen = [](const QString &call) { return call == callName("write", kAccess); };

    auto storage = newStorage();
    expectRefused([&] { runTask(storage->getRefreshToken()); });

    // Lost rather than left in plain form, and nothing copied after the failure.
    EXPECT_EQ(legacyKeys(), QStringList{});
    EXPECT_EQ(stored(kRefresh), std::nullopt);
    EXPECT_EQ(stored(kMarker), std::nullopt);
}

TEST_F(TokenStorage, FailedMarkerReadEndsTheCheckAndRefuses)
{
    m_preferences->setString(kRefresh, QStringLiteral("legacy-refresh"));
    m_store->failWhen = [](const QString &call) { return call == callName("read", kMarker); };

    auto storage = newStorage();
    expectRefused([&] { runTask(storage->getRefreshToken()); });
    EXPECT_EQ(m_store->calls, std::vector<QString>{callName("read", kMarker)});
    EXPECT_EQ(m_preferences->getString(kRefresh), QStringLiteral("legacy-refresh"));
}

TEST_F(TokenStorage, TheSignInCoreWorksOnTheApplicationsStores)
{
    PlatformServices services;
    services.secureStore = std::make_unique<ScriptedStore>(*m_keychain);
    services.preferences =
        std::make_unique<SettingsPreferenceStore>(m_dir.filePath(QStringLiteral("app.ini")));
    auto *appStore = static_cast<ScriptedStore *>(services.secureStore.get());
    test::TestAppScope app(services);
    const auto storage = app.authCore()->createTokenStorage();
    SharedPreferencesLogoutPendingStore marker = app.authCore()->logoutPendingStore();

    runTask(storage->storeCodeVerifier(QStringLiteral("verifier")));
    EXPECT_EQ(appStore->count(callName("write", kVerifier)), 1);
    EXPECT_EQ(stored(kVerifier), QStringLiteral("verifier"));
    marker.mark(false);
    EXPECT_EQ(services.preferences->getBool(QStringLiteral("np_logout_pending_v1")), true);
}

class LogoutPendingMarker : public ::testing::Test {
protected:
    QString path() const { return m_dir.filePath(QStringLiteral("prefs.ini")); }
    QTemporaryDir m_dir;
};

TEST_F(LogoutPendingMarker, MarkReadAndClearWithAStickyHostedFlag)
{
    SettingsPreferenceStore preferences(path());
    SharedPreferencesLogoutPendingStore marker(preferences);
    EXPECT_EQ(marker.read(), std::nullopt);

    marker.mark(false);
    ASSERT_TRUE(marker.read());
    EXPECT_FALSE(marker.read()->logoutHostedUi);
    EXPECT_EQ(preferences.getBool(QStringLiteral("np_logout_pending_v1")), true);
    EXPECT_EQ(preferences.getBool(QStringLiteral("np_logout_pending_hosted_ui_v1")), false);

    marker.mark(true);
    EXPECT_TRUE(marker.read()->logoutHostedUi);
    // A later mark without the hosted page keeps the one still owed.
    marker.mark(false);
    EXPECT_TRUE(marker.read()->logoutHostedUi);

    // Survives a restart.
    SettingsPreferenceStore reopened(path());
    EXPECT_TRUE(SharedPreferencesLogoutPendingStore(reopened).read()->logoutHostedUi);

    marker.clear();
    EXPECT_EQ(marker.read(), std::nullopt);
    EXPECT_TRUE(preferences.keys().isEmpty());
}

TEST_F(LogoutPendingMarker, OnlyAPendingFlagOfTrueCounts)
{
    SettingsPreferenceStore preferences(path());
    SharedPreferencesLogoutPendingStore marker(preferences);
    preferences.setBool(QStringLiteral("np_logout_pending_hosted_ui_v1"), true);
    EXPECT_EQ(marker.read(), std::nullopt);
    preferences.setBool(QStringLiteral("np_logout_pending_v1"), false);
    EXPECT_EQ(marker.read(), std::nullopt);
    preferences.setString(QStringLiteral("np_logout_pending_v1"), QStringLiteral("maybe"));
    EXPECT_EQ(marker.read(), std::nullopt);
    preferences.setBool(QStringLiteral("np_logout_pending_v1"), true);
    EXPECT_TRUE(marker.read()->logoutHostedUi);
}

} // namespace
} // namespace np
