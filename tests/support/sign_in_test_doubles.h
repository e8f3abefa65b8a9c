#pragma once

// What the tests of signed-in flows share: the browser and the watched
// credential store they stand in for or look through, and small readers of
// what the sign-in service hands back.

#include "app/auth/cognito_auth_service.h"
#include "app/auth/secure_token_storage.h"
#include "platform/secure_key_value_store.h"
#include "platform/secure_store_exception.h"
#include "platform/url_launcher.h"
#include "tests/support/secret_service_check.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDateTime>
#include <QList>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace np::test {

// Stands in for the browser: nothing can open a page here, so it records what
// it was asked to open and answers as the test says.
class RecordingUrlLauncher : public UrlLauncher {
public:
    bool canOpen(const QUrl &url) override
    {
        asked.append(url);
        return answerCanOpen;
    }
    bool open(const QUrl &url, LaunchMode) override
    {
        attempts.append(url);
        if (!opens)
            return false;
        opened.append(url);
        return true;
    }

    bool answerCanOpen = true;
    bool opens = true;
    QList<QUrl> asked;
    QList<QUrl> attempts;
    QList<QUrl> opened;
};

// The real credential store, watched: a test can see every call, act when
// one happens, wait until the calls still running are done, and make one
// fail, which a real Secret Service cannot be told to do.
class WatchedStore : public SecureKeyValueStore {
public:
    explicit WatchedStore(SecureKeyValueStore &inner)
        : m_inner(inner)
    {
    }

    // Each is given "read <key>", "write <key>", "remove <key>" or
    // "contains <key>".
    std::function<void(const QString &call)> onCall;
    std::function<bool(const QString &call)> failWhen;
    int running = 0;

    QCoro::Task<std::optional<QString>> read(QString key) override
    {
        const Running guard(*this, QStringLiteral("read ") + key);
        co_return co_await m_inner.read(key);
    }
    QCoro::Task<> write(QString key, QString value) override
    {
        const Running guard(*this, QStringLiteral("write ") + key);
        co_await m_inner.write(key, value);
    }
    QCoro::Task<> remove(QString key) override
    {
        const Running guard(*this, QStringLiteral("remove ") + key);
        co_await m_inner.remove(key);
    }
    QCoro::Task<bool> containsKey(QString key) override
    {
        const Running guard(*this, QStringLiteral("contains ") + key);
        co_return co_await m_inner.containsKey(key);
    }
    // Seen as the single calls a batch stands for, and passed on as one
    // batch, so the inner store answers it together.
    QCoro::Task<std::vector<std::optional<QString>>> readMany(QStringList keys) override
    {
        const auto guards = watchEach(QStringLiteral("read "), keys);
        co_return co_await m_inner.readMany(keys);
    }
    QCoro::Task<> removeMany(QStringList keys) override
    {
        const auto guards = watchEach(QStringLiteral("remove "), keys);
        co_await m_inner.removeMany(keys);
    }

private:
    class Running {
    public:
        Running(WatchedStore &store, const QString &call)
            : m_store(store)
        {
            if (store.onCall)
                store.onCall(call);
            if (store.failWhen && store.failWhen(call))
                throw SecureStoreException(PlatformException::Kind::PlatformError,
                                           QStringLiteral("scripted failure"));
            ++m_store.running;
        }
        ~Running() { --m_store.running; }
        Running(const Running &) = delete;
        Running &operator=(const Running &) = delete;

    private:
        WatchedStore &m_store;
    };

    std::vector<std::unique_ptr<Running>> watchEach(const QString &call, const QStringList &keys)
    {
        std::vector<std::unique_ptr<Running>> guards;
        for (const QString &key : keys)
            guards.push_back(std::make_unique<Running>(*this, call + key));
        return guards;
    }

    SecureKeyValueStore &m_inner;
};

inline std::optional<QString> textAt(const nlohmann::ordered_json &document, const char *key)
{
    const auto it = document.find(key);
    if (it == document.end() || !it->is_string())
        return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

// What the sign-in completion hands to storeSessionFromDeepLink.
inline StoredTokens tokensOf(const TokenResponse &answer)
{
    StoredTokens tokens;
    tokens.accessToken = answer.accessToken;
    tokens.expiresIn = answer.expiresIn;
    tokens.idToken = answer.idToken;
    tokens.refreshToken = answer.refreshToken;
    tokens.sessionId = answer.npSessionId;
    if (answer.sessionIssuedAt)
        tokens.sessionIssuedAt = QDateTime::fromString(*answer.sessionIssuedAt, Qt::ISODateWithMs);
    tokens.user = answer.user;
    return tokens;
}

} // namespace np::test
