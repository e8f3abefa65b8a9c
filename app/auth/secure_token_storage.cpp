#include "app/auth/secure_token_storage.h"

#include "foundation/iso_instant.h"

#include "app/auth/token_session_cache.h"
#include "app/auth/token_storage_policy_exception.h"
#include "foundation/clock.h"
#include "foundation/debug_print.h"
#include "foundation/format_exception.h"
#include "foundation/json_document.h"
#include "foundation/serial_queue.h"
#include "platform/platform_exception.h"
#include "platform/preference_store.h"
#include "platform/secure_key_value_store.h"

#include <QByteArray>
#include <QStringDecoder>
#include <QStringList>

#include <cmath>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace np {
namespace {

const QString kAccessTokenKey = QStringLiteral("cognito_access_token");
const QString kRefreshTokenKey = QStringLiteral("cognito_refresh_token");
const QString kIdTokenKey = QStringLiteral("cognito_id_token");
const QString kUserInfoKey = QStringLiteral("cognito_user_info");
const QString kExpiresAtKey = QStringLiteral("cognito_access_token_expires_at");
const QString kCodeVerifierKey = QStringLiteral("cognito_code_verifier");
const QString kSessionIdKey = QStringLiteral("np_session_id");
const QString kSessionIssuedAtKey = QStringLiteral("np_session_issued_at");
const QString kPersonaStateKey = QStringLiteral("np_account_persona_state");
const QString kMigratedKey = QStringLiteral("cognito_secure_storage_migrated");
const QString kMigratedValue = QStringLiteral("1");

// Every entry of a session, in the order they are always handled.
const QStringList kSessionKeys{kAccessTokenKey, kRefreshTokenKey,    kIdTokenKey,
                               kUserInfoKey,    kExpiresAtKey,       kCodeVerifierKey,
                               kSessionIdKey,   kSessionIssuedAtKey, kPersonaStateKey};

const QStringList kPersonaKeys{kPersonaStateKey, kSessionIdKey, kSessionIssuedAtKey};

// What a sign-out reads to revoke the session: the persona state (which
// carries the session reference when there is one), the reference kept
// without it, and the refresh token.
const QStringList kRevocationKeys{kPersonaStateKey, kSessionIdKey, kRefreshTokenKey};

// The furthest instant a date-time can name (100 000 000 days either side of
// the epoch); a token claiming more is broken, not long-lived.
constexpr double kMaxEpochSeconds = 8.64e12;

// Stored entries and token payloads are read like any outside document: a
// value in the credential store may have been written by anyone with access
// to it. The largest of them, the user record, came from a sign-in answer,
// which is read under the same cap.
constexpr JsonDocumentLimits kStoredObjectLimits{.maxBytes = 1024 * 1024};
constexpr JsonDocumentLimits kStoredValueLimits{.maxBytes = 1024 * 1024, .root = JsonRoot::Any};

// An older layout could keep an entry encrypted in the preference store. Its
// cipher is gone, so such a value is only recognised and left alone: it holds
// nothing readable in the clear.
bool isEncryptedFallbackValue(const QString &value)
{
    const auto parsed = tryParseJsonDocument(value.toUtf8(), kStoredObjectLimits);
    if (!parsed)
        return false;
    const nlohmann::ordered_json &json = *parsed;
    const auto isText = [&json](const char *key) {
        const auto it = json.find(key);
        return it != json.end() && it->is_string();
    };
    const auto v = json.find("v");
    return v != json.end() && !v->is_null() && isText("n") && isText("c") && isText("m");
}

QString jsonText(const nlohmann::ordered_json &json)
{
    return QString::fromStdString(
        json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

QString formatDateTime(const QDateTime &value)
{
    return formatLenientDateTime(value);
}

// Lenient on purpose: texts written by earlier versions may lack
// milliseconds, use a blank instead of "T" or carry an offset.
std::optional<QDateTime> parseDateTime(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    return tryParseLenientDateTime(*text);
}

// The "exp" claim of a JSON Web Token as a local time; none for anything
// that is not a token with a numeric expiry. The signature is not checked:
// the value only schedules our own refresh.
std::optional<QDateTime> jwtExpiry(const QString &token)
{
    const QStringList parts = token.split(QLatin1Char('.'));
    if (parts.size() < 2)
        return std::nullopt;
    // Anything outside the base64url alphabet fails the strict decode below.
    QByteArray payload = parts[1].toLatin1();
    while (payload.size() % 4 != 0)
        payload.append('=');
    const auto decoded = QByteArray::fromBase64Encoding(
        payload, QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    QStringDecoder utf8(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    const QString text = utf8(*decoded);
    if (utf8.hasError())
        return std::nullopt;
    const auto parsed = tryParseJsonDocument(text.toUtf8(), kStoredObjectLimits);
    if (!parsed)
        return std::nullopt;
    const nlohmann::ordered_json &json = *parsed;
    const auto exp = json.find("exp");
    if (exp == json.end() || !exp->is_number())
        return std::nullopt;
    qint64 seconds = 0;
    if (exp->is_number_float()) {
        const double value = exp->get<double>();
        if (!std::isfinite(value) || std::fabs(value) > kMaxEpochSeconds)
            return std::nullopt;
        seconds = static_cast<qint64>(std::trunc(value));
    } else if (exp->is_number_unsigned()) {
        const auto value = exp->get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(kMaxEpochSeconds))
            return std::nullopt;
        seconds = static_cast<qint64>(value);
    } else {
        const auto value = exp->get<std::int64_t>();
        if (value > static_cast<std::int64_t>(kMaxEpochSeconds)
            || value < -static_cast<std::int64_t>(kMaxEpochSeconds))
            return std::nullopt;
        seconds = value;
    }
    const QDateTime expiry = QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC).toLocalTime();
    if (!expiry.isValid())
        return std::nullopt;
    return expiry;
}

std::optional<QDateTime> resolveExpiry(const QString &accessToken, std::optional<qint64> expiresIn)
{
    if (expiresIn) {
        const QDateTime expiry = Clock::current().now().toLocalTime().addSecs(*expiresIn);
        if (!expiry.isValid())
            return std::nullopt;
        return expiry;
    }
    return jwtExpiry(accessToken);
}

enum class PersonaEntry { Readable, NotAnObject, Unreadable };

struct DecodedPersonaState {
    PersonaEntry entry = PersonaEntry::Unreadable;
    std::optional<AccountPersonaState> state;
};

DecodedPersonaState decodePersonaState(const QString &text)
{
    const auto parsed = tryParseJsonDocument(text.toUtf8(), kStoredValueLimits);
    if (!parsed)
        return {};
    const nlohmann::ordered_json &json = *parsed;
    if (!json.is_object())
        return {PersonaEntry::NotAnObject, std::nullopt};
    try {
        return {PersonaEntry::Readable, AccountPersonaState::fromStoredJson(json)};
    } catch (const FormatException &) {
        return {};
    } catch (const nlohmann::ordered_json::exception &) {
        return {};
    }
}

nlohmann::ordered_json decodeUserInfo(const QString &text)
{
    auto parsed = tryParseJsonDocument(text.toUtf8(), kStoredValueLimits);
    if (!parsed)
        throw FormatException(QStringLiteral("The stored user record is not valid JSON."));
    return std::move(*parsed);
}

bool isPresentUser(const std::optional<nlohmann::ordered_json> &user)
{
    return user && !user->is_null() && !user->empty();
}

// The store's operations through the application's session copy, when
// the storage was given one.
class CachedStore {
public:
    CachedStore(SecureKeyValueStore &backing, std::shared_ptr<TokenSessionCache> cache)
        : m_backing(backing)
        , m_cache(std::move(cache))
    {
    }

    QCoro::Task<std::optional<QString>> read(QString key)
    {
        if (m_cache) {
            if (auto hit = m_cache->lookup(m_backing, key))
                co_return *hit;
        }
        const quint64 version = m_cache ? m_cache->version() : 0;
        std::optional<QString> value;
        try {
            value = co_await m_backing.read(key);
        } catch (...) {
            drop();
            throw;
        }
        if (m_cache && m_cache->version() == version)
            m_cache->remember(m_backing, key, value);
        co_return value;
    }

    QCoro::Task<> write(QString key, QString value)
    {
        if (m_cache)
            m_cache->forget(key);
        try {
            co_await m_backing.write(key, value);
        } catch (...) {
            drop();
            throw;
        }
        if (m_cache)
            m_cache->remember(m_backing, key, value);
    }

    QCoro::Task<> remove(QString key)
    {
        if (m_cache)
            m_cache->forget(key);
        try {
            co_await m_backing.remove(key);
        } catch (...) {
            drop();
            throw;
        }
        if (m_cache)
            m_cache->remember(m_backing, key, std::nullopt);
    }

    QCoro::Task<std::vector<std::optional<QString>>> readMany(QStringList keys)
    {
        std::vector<std::optional<QString>> values(static_cast<std::size_t>(keys.size()));
        QStringList missing;
        std::vector<std::size_t> missingAt;
        for (qsizetype i = 0; i < keys.size(); ++i) {
            const auto at = static_cast<std::size_t>(i);
            if (m_cache) {
                if (auto hit = m_cache->lookup(m_backing, keys.at(i))) {
                    values[at] = *hit;
                    continue;
                }
            }
            missing << keys.at(i);
            missingAt.push_back(at);
        }
        if (missing.isEmpty())
            co_return values;
        const quint64 version = m_cache ? m_cache->version() : 0;
        std::vector<std::optional<QString>> read;
        try {
            read = co_await m_backing.readMany(missing);
        } catch (...) {
            drop();
            throw;
        }
        const bool keep = m_cache && m_cache->version() == version;
        for (std::size_t i = 0; i < missingAt.size(); ++i) {
            values[missingAt[i]] = read.at(i);
            if (keep)
                m_cache->remember(m_backing, missing.at(static_cast<qsizetype>(i)), read.at(i));
        }
        co_return values;
    }

    QCoro::Task<> removeMany(QStringList keys)
    {
        if (m_cache) {
            for (const QString &key : std::as_const(keys))
                m_cache->forget(key);
        }
        try {
            co_await m_backing.removeMany(keys);
        } catch (...) {
            drop();
            throw;
        }
        if (m_cache) {
            for (const QString &key : std::as_const(keys))
                m_cache->remember(m_backing, key, std::nullopt);
        }
    }

    void drop()
    {
        if (m_cache)
            m_cache->drop();
    }

private:
    SecureKeyValueStore &m_backing;
    std::shared_ptr<TokenSessionCache> m_cache;
};

QString describeFailure(const PlatformException &error)
{
    return QStringLiteral("Secure token storage: the credential store failed (%1); refusing every further "
                          "operation of this storage")
        .arg(QString::fromLatin1(PlatformException::kindName(error.kind())));
}

} // namespace

struct SecureTokenStorage::State {
    State(SecureKeyValueStore &secureStore, PreferenceStore &preferenceStore,
          std::shared_ptr<TokenSessionCache> cache)
        : store(secureStore, std::move(cache))
        , preferences(preferenceStore)
    {
    }

    CachedStore store;
    PreferenceStore &preferences;
    bool secureStoreAvailable = true; // never set back once false
    bool migrationComplete = false;
    // The migrated entry is known to be in the credential store (read or
    // written by this instance), so writing it again would only cost a
    // round trip; every launch's sign-out clears the store.
    bool migratedMarkerStored = false;
    // Operations that arrive while the legacy check runs wait their turn
    // here and find it complete, so it runs once per instance.
    SerialQueue legacyCheckQueue;

    void markUnavailable(const PlatformException &error)
    {
        store.drop();
        if (secureStoreAvailable)
            debugPrint(describeFailure(error));
        secureStoreAvailable = false;
    }

    // Every operation passes through here: the legacy check first, then the
    // refusal once the credential store has failed. A platform failure of
    // either store ends the instance's use of the credential store; nothing
    // ever falls back to the preference store.
    template<typename Operation>
    std::invoke_result_t<Operation &> guarded(Operation operation)
    {
        co_await ensureLegacyCheck();
        if (!secureStoreAvailable)
            throw TokenStoragePolicyException::unavailable();
        try {
            if constexpr (std::is_void_v<typename std::invoke_result_t<Operation &>::value_type>) {
                co_await operation();
                co_return;
            } else {
                co_return co_await operation();
            }
        } catch (const PlatformException &error) {
            markUnavailable(error);
            throw TokenStoragePolicyException::unavailable();
        }
    }

    QCoro::Task<> ensureLegacyCheck()
    {
        if (migrationComplete || !secureStoreAvailable)
            co_return;
        auto check = [this] { return legacyCheckOnce(); };
        co_await legacyCheckQueue.enqueue(std::move(check));
    }

    QCoro::Task<> legacyCheckOnce()
    {
        if (migrationComplete || !secureStoreAvailable)
            co_return;
        try {
            co_await legacyCheck();
        } catch (...) {
            migrationComplete = true;
            throw;
        }
        migrationComplete = true;
    }

    // Moves plain entries of an older layout into the credential store once
    // (marked by the migrated entry) and from then on only removes them.
    QCoro::Task<> legacyCheck()
    {
        try {
            const auto marker = co_await store.read(kMigratedKey);
            const bool moveOwed = marker != kMigratedValue;
            migratedMarkerStored = !moveOwed;
            for (const QString &key : kSessionKeys) {
                const auto legacy = preferences.getString(key);
                if (!legacy || legacy->isEmpty() || isEncryptedFallbackValue(*legacy))
                    continue;
                if (moveOwed && secureStoreAvailable) {
                    try {
                        co_await store.write(key, *legacy);
                    } catch (const PlatformException &error) {
                        markUnavailable(error);
                    }
                }
                // Even when the copy failed: a token must not stay in plain
                // form; losing it only means signing in again.
                preferences.remove(key);
            }
            if (moveOwed && secureStoreAvailable) {
                co_await store.write(kMigratedKey, kMigratedValue);
                migratedMarkerStored = true;
            }
        } catch (const PlatformException &error) {
            markUnavailable(error);
        }
    }

    void removeLegacyCopies(const QStringList &keys)
    {
        for (const QString &key : keys)
            preferences.remove(key);
    }

    QCoro::Task<> writeOrRemove(QString key, std::optional<QString> value)
    {
        if (value && !value->isEmpty())
            co_await store.write(key, *value);
        else
            co_await store.remove(key);
    }

    QCoro::Task<std::optional<QString>> readText(QString key) { co_return co_await store.read(key); }

    QCoro::Task<std::optional<QDateTime>> readDateTime(QString key)
    {
        const auto text = co_await store.read(key);
        co_return parseDateTime(text);
    }

    QCoro::Task<std::optional<nlohmann::ordered_json>> readUserInfo()
    {
        const auto text = co_await store.read(kUserInfoKey);
        if (!text || text->isEmpty())
            co_return std::nullopt;
        auto json = decodeUserInfo(*text);
        if (!json.is_object())
            co_return std::nullopt;
        co_return json;
    }

    // An entry that cannot be read is deleted, so the session reference and
    // issue time fall back to their own entries; a JSON value of another kind
    // is not ours to judge and stays.
    QCoro::Task<std::optional<AccountPersonaState>> readPersonaState()
    {
        const auto text = co_await store.read(kPersonaStateKey);
        if (!text || text->trimmed().isEmpty())
            co_return std::nullopt;
        auto decoded = decodePersonaState(*text);
        if (decoded.entry == PersonaEntry::Unreadable) {
            co_await store.remove(kPersonaStateKey);
            co_return std::nullopt;
        }
        co_return std::move(decoded.state);
    }

    QCoro::Task<std::optional<QString>> readSessionId()
    {
        const auto state = co_await readPersonaState();
        if (state)
            co_return state->npSessionId;
        co_return co_await store.read(kSessionIdKey);
    }

    // The session reference as readSessionId finds it, and the refresh
    // token, in one request to the store.
    QCoro::Task<SessionRevocation> readSessionRevocation()
    {
        const auto values = co_await store.readMany(kRevocationKeys);
        SessionRevocation revocation;
        revocation.refreshToken = values.at(2);
        const std::optional<QString> &personaText = values.at(0);
        if (personaText && !personaText->trimmed().isEmpty()) {
            auto decoded = decodePersonaState(*personaText);
            if (decoded.entry == PersonaEntry::Unreadable) {
                co_await store.remove(kPersonaStateKey);
            } else if (decoded.state) {
                revocation.sessionId = decoded.state->npSessionId;
                co_return revocation;
            }
        }
        revocation.sessionId = values.at(1);
        co_return revocation;
    }

    QCoro::Task<std::optional<QDateTime>> readSessionIssuedAt()
    {
        const auto state = co_await readPersonaState();
        if (state && state->sessionIssuedAt)
            co_return state->sessionIssuedAt;
        co_return co_await readDateTime(kSessionIssuedAtKey);
    }

    QCoro::Task<> storeTokens(StoredTokens tokens)
    {
        co_await store.write(kAccessTokenKey, tokens.accessToken);
        co_await writeOrRemove(kRefreshTokenKey, tokens.refreshToken);
        co_await writeOrRemove(kIdTokenKey, tokens.idToken);

        const auto expiry = resolveExpiry(tokens.accessToken, tokens.expiresIn);
        if (expiry) {
            const QString expiryText = formatDateTime(*expiry);
            co_await store.write(kExpiresAtKey, expiryText);
        } else {
            co_await store.remove(kExpiresAtKey);
        }

        if (isPresentUser(tokens.user)) {
            const QString userText = jsonText(*tokens.user);
            co_await store.write(kUserInfoKey, userText);
        } else {
            co_await store.remove(kUserInfoKey);
        }

        if (tokens.sessionId) {
            const QString sessionId = tokens.sessionId->trimmed();
            if (!sessionId.isEmpty()) {
                // A persona state bound to another server session must not
                // outlive the switch to this one.
                const auto personaText = co_await store.read(kPersonaStateKey);
                if (personaText) {
                    const auto decoded = decodePersonaState(*personaText);
                    const bool belongs = decoded.state && decoded.state->npSessionId == sessionId;
                    if (!belongs)
                        co_await store.remove(kPersonaStateKey);
                }
                co_await store.write(kSessionIdKey, sessionId);
            } else {
                co_await store.remove(kSessionIdKey);
            }
        }

        if (tokens.sessionIssuedAt && tokens.sessionIssuedAt->isValid()) {
            const QString issuedAtText = formatDateTime(*tokens.sessionIssuedAt);
            co_await store.write(kSessionIssuedAtKey, issuedAtText);
        }

        removeLegacyCopies(kSessionKeys);
    }

    QCoro::Task<> storeUserInfo(std::optional<nlohmann::ordered_json> user)
    {
        if (isPresentUser(user)) {
            const QString userText = jsonText(*user);
            co_await store.write(kUserInfoKey, userText);
        } else {
            co_await store.remove(kUserInfoKey);
        }
        removeLegacyCopies({kUserInfoKey});
    }

    QCoro::Task<> storeAccountPersonaState(AccountPersonaState state)
    {
        const QString stateText = jsonText(state.toJson());
        co_await store.write(kPersonaStateKey, stateText);
        co_await store.remove(kSessionIdKey);
        co_await store.remove(kSessionIssuedAtKey);
        removeLegacyCopies(kPersonaKeys);
    }

    QCoro::Task<> storeCodeVerifier(QString verifier)
    {
        co_await store.write(kCodeVerifierKey, verifier);
        removeLegacyCopies({kCodeVerifierKey});
    }

    QCoro::Task<> clearCodeVerifier()
    {
        co_await store.remove(kCodeVerifierKey);
        removeLegacyCopies({kCodeVerifierKey});
    }

    QCoro::Task<> clearAll()
    {
        // All nine in one request: none of them may outlive the others, and
        // the store removes them together where it can.
        co_await store.removeMany(kSessionKeys);
        // Nothing is left to move, so later instances only remove plain
        // entries they find and never copy them.
        if (!migratedMarkerStored) {
            co_await store.write(kMigratedKey, kMigratedValue);
            migratedMarkerStored = true;
        }
        removeLegacyCopies(kSessionKeys);
    }
};

std::shared_ptr<SecureTokenStorage>
SecureTokenStorage::create(SecureKeyValueStore &store, PreferenceStore &preferences,
                           std::shared_ptr<TokenSessionCache> sessionCache)
{
    return std::shared_ptr<SecureTokenStorage>(
        new SecureTokenStorage(store, preferences, std::move(sessionCache)));
}

SecureTokenStorage::SecureTokenStorage(SecureKeyValueStore &store, PreferenceStore &preferences,
                                       std::shared_ptr<TokenSessionCache> sessionCache)
    : m_state(std::make_unique<State>(store, preferences, std::move(sessionCache)))
{
}

SecureTokenStorage::~SecureTokenStorage() = default;

// Each operation holds the instance until it finishes; the State's own
// coroutines may then use it freely across their waits.

QCoro::Task<> SecureTokenStorage::prepare()
{
    const auto self = shared_from_this();
    State *state = self->m_state.get();
    auto operation = []() -> QCoro::Task<> { co_return; };
    co_await state->guarded(std::move(operation));
}

QCoro::Task<std::optional<QString>> SecureTokenStorage::getAccessToken()
{
    const auto self = shared_from_this();
    State *state = self->m_state.get();
    auto operation = [state] { return state->readText(kAccessTokenKey); };
    co_return co_await state->guarded(std::move(operation));
}

QCoro::Task<std::optional<QString>> SecureTokenStorage::getRefreshToken()
{
    const auto self = shared_from_this();
    State *state = self->m_state.get();
    auto operation = [state] { return state->readText(kRefreshTokenKey); };
    co_return co_await state->guarded(std::move(operation));
}

QCoro::Task<std::optional<QString>> SecureTokenStorage::getIdToken()
{
    const auto self = shared_from_this();
    State *state = self->m_state.get();
    auto operation = [state] { return state->readText(kIdTokenKey); };
    co_return co_await state->guarded(std::move(operation));
}

QCoro::Task<std::optional<QDateTime>> SecureTokenStorage::getAccessTokenExpiry()
{
    const auto self = shared_from_this();
    State *state = self->m_state.get();
    auto operation = [state] { return state->readDateTime(kExpiresAtKey); };
    co_return co_await state->guarded(std::move(operation));
}

QCoro::Task<std::optional<nlohmann::ordered_json>> SecureTokenStorage::getUserInfo()
{
    const auto self = shared_from_this();
    State *state = self->m_state.get();
    auto operation = [state] { return state->readUserInfo(); };
    co_return co_await state->guarded(std::move(operation));
}

QCoro::Task<std::optional<QString>> SecureTokenStorage::getSessionId()
{
    const auto self = shared_from_this();
    State *state = self->m_state.get();
    auto operation = [state] { return state->readSessionId(); };
    co_return co_await state->guarded(std::move(operation));
}

QCoro::Task<SessionRevocation> SecureTokenStorage::getSessionRevocation()
{
    const auto self = shared_from_this();
    State *state = self->m_state.get();
    auto operation = [state] { return state->readSessionRevocation(); };
    co_return co_await state->guarded(std::move(operation));
}

QCoro::Task<std::optional<QDateTime>> SecureTokenStorage::getSessionIssuedAt()
{
    const auto self = shared_from_this();
    State *state = self->m_state.get();
    auto operation = [state] { return state->readSessionIssuedAt(); };
    co_return co_await state->guarded(std::move(operation));
}

QCoro::Task<std::optional<AccountPersonaState>> SecureTokenStorage::getAccountPersonaState()
{
    const auto self = shared_from_this();
    State *state = self->m_state.get();
    auto operation = [state] { return state->readPersonaState(); };
    co_return co_await state->guarded(std::move(operation));
}

QCoro::Task<std::optional<QString>> SecureTokenStorage::getCodeVerifier()
{
    const auto self = shared_from_this();
    State *state = self->m_state.get();
    auto operation = [state] { return state->readText(kCodeVerifierKey); };
    co_return co_await state->guarded(std::move(operation));
}

QCoro::Task<> SecureTokenStorage::storeTokens(StoredTokens tokens)
{
    const auto self = shared_from_this();
    State *state = self->m_state.get();
    auto operation = [state, tokens = std::move(tokens)] { return state->storeTokens(tokens); };
    co_await state->guarded(std::move(operation));
}

QCoro::Task<> SecureTokenStorage::storeUserInfo(std::optional<nlohmann::ordered_json> user)
{
    const auto self = shared_from_this();
    State *state = self->m_state.get();
    auto operation = [state, user = std::move(user)] { return state->storeUserInfo(user); };
    co_await state->guarded(std::move(operation));
}

QCoro::Task<> SecureTokenStorage::storeAccountPersonaState(AccountPersonaState personaState)
{
    const auto self = shared_from_this();
    State *state = self->m_state.get();
    auto operation = [state, personaState = std::move(personaState)] {
        return state->storeAccountPersonaState(personaState);
    };
    co_await state->guarded(std::move(operation));
}

QCoro::Task<> SecureTokenStorage::storeCodeVerifier(QString verifier)
{
    const auto self = shared_from_this();
    State *state = self->m_state.get();
    auto operation = [state, verifier = std::move(verifier)] { return state->storeCodeVerifier(verifier); };
    co_await state->guarded(std::move(operation));
}

QCoro::Task<> SecureTokenStorage::clearCodeVerifier()
{
    const auto self = shared_from_this();
    State *state = self->m_state.get();
    auto operation = [state] { return state->clearCodeVerifier(); };
    co_await state->guarded(std::move(operation));
}

QCoro::Task<> SecureTokenStorage::clearAll()
{
    const auto self = shared_from_this();
    State *state = self->m_state.get();
    auto operation = [state] { return state->clearAll(); };
    co_await state->guarded(std::move(operation));
}

void SecureTokenStorage::applyRuntimeFallbackPolicy(bool allowDisable, bool requestedDefaultEnabled)
{
    // Tokens are kept in the credential store or nowhere: no setting may
    // turn a plain-text fallback on, and so none is needed to turn it off.
    Q_UNUSED(allowDisable);
    if (requestedDefaultEnabled)
        debugPrint(QStringLiteral("Secure token storage: the requested plain-text fallback is refused"));
}

} // namespace np
