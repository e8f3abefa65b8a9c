/*
 * Looks up and deletes the keychain library's entries directly in the Secret Service, over the
 * session D-Bus. A search turns each key into item paths, and a removal takes such paths. Both
 * build one message per key or item and pass the batch to callAll, which returns the answers in
 * the same order. The factory at the end returns null where the keychain is not expected to use
 * the Secret Service, so its result must be checked before use.
 */
#include "platform/secret_service_index.h"

#include <QtGlobal>

#if defined(Q_OS_LINUX)
#include <QCoroSignal>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QLibrary>
#include <QMap>
#endif

namespace np {

SecretServiceIndex::~SecretServiceIndex() = default;

#if defined(Q_OS_LINUX)

namespace {

using Attributes = QMap<QString, QString>;

const QString kSecretService = QStringLiteral("org.freedesktop.secrets");
const QString kServicePath = QStringLiteral("/org/freedesktop/secrets");
const QString kServiceInterface = QStringLiteral("org.freedesktop.Secret.Service");
const QString kItemInterface = QStringLiteral("org.freedesktop.Secret.Item");
const QString kSearchItems = QStringLiteral("SearchItems");
const QString kDelete = QStringLiteral("Delete");
// What the keychain library's libsecret schema puts on every item it stores,
// and libsecret on every search and removal made with a schema.
const QString kSchemaAttribute = QStringLiteral("xdg:schema");
const QString kKeychainSchema = QStringLiteral("org.qt.keychain");
const QString kKeyAttribute = QStringLiteral("user");
const QString kServiceAttribute = QStringLiteral("server");
// An answer that needs no prompt.
const QString kNoPrompt = QStringLiteral("/");

QStringList pathsOf(const QVariant &argument)
{
    QStringList paths;
    for (const QDBusObjectPath &path : qdbus_cast<QList<QDBusObjectPath>>(argument))
        paths << path.path();
    return paths;
}

// Every call is sent before the first answer is awaited, so the service
// works on all of them while we wait.
QCoro::Task<std::vector<std::optional<QDBusMessage>>> callAll(QList<QDBusMessage> messages,
                                                              std::chrono::milliseconds timeout)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    std::vector<std::unique_ptr<QDBusPendingCallWatcher>> watchers;
    watchers.reserve(static_cast<std::size_t>(messages.size()));
    // The timeout applies to each call, but all of them start together: three calls with 5000 ms
    // wait about 5 seconds in the worst case, not 15.
    for (const QDBusMessage &message : std::as_const(messages))
        watchers.push_back(std::make_unique<QDBusPendingCallWatcher>(
            bus.asyncCall(message, static_cast<int>(timeout.count()))));
    std::vector<std::optional<QDBusMessage>> answers;
    answers.reserve(watchers.size());
    for (const auto &watcher : watchers) {
        // A watcher emits finished only once. While an earlier answer is awaited a later one may
        // arrive, and waiting for its signal afterwards would never end.
        if (!watcher->isFinished())
            co_await qCoro(watcher.get(), &QDBusPendingCallWatcher::finished);
        // A failed or timed-out call still takes its place in the list, so answer i always belongs
        // to message i.
        if (watcher->isError())
            answers.push_back(std::nullopt);
        else
            answers.push_back(watcher->reply());
    }
    co_return answers;
}

class DBusSecretServiceIndex final : public SecretServiceIndex {
public:
    // QtDBus can send the attribute map only after its type is registered.
    DBusSecretServiceIndex() { qDBusRegisterMetaType<Attributes>(); }

    QCoro::Task<std::optional<std::vector<Items>>> find(QString service, QStringList keys,
                                                        std::chrono::milliseconds timeout) override
    {
        if (!QDBusConnection::sessionBus().isConnected())
            co_return std::nullopt;
        QList<QDBusMessage> searches;
        for (const QString &key : std::as_const(keys))
            searches << search(service, key);
        const auto answers = co_await callAll(searches, timeout);
        std::vector<Items> found;
        found.reserve(answers.size());
        for (const auto &answer : answers) {
            // One failed or malformed answer voids the whole result, so a key that could not be
            // looked up is never mistaken for one without items. An empty key list gives an empty
            // vector instead.
            if (!answer || answer->arguments().size() != 2)
                co_return std::nullopt;
            // SearchItems answers with the unlocked items first, then the locked ones.
            found.push_back(Items{pathsOf(answer->arguments().at(0)), pathsOf(answer->arguments().at(1))});
        }
        co_return found;
    }

    QCoro::Task<bool> remove(QStringList items, std::chrono::milliseconds timeout) override
    {
        // Nothing to delete counts as success, even without a bus.
        if (items.isEmpty())
            co_return true;
        if (!QDBusConnection::sessionBus().isConnected())
            co_return false;
        QList<QDBusMessage> deletions;
        for (const QString &item : std::as_const(items))
            deletions << QDBusMessage::createMethodCall(kSecretService, item, kItemInterface, kDelete);
        const auto answers = co_await callAll(deletions, timeout);
        bool all = true;
        for (const auto &answer : answers) {
            // Delete answers with the path of a prompt, or "/" when it needed none. No prompt is
            // run here, so an item that wants one counts as not deleted. With the answers "/", a
            // prompt path and "/", the result is false although the first and third items are
            // gone.
            const bool deleted =
                answer && answer->arguments().size() == 1
                && qdbus_cast<QDBusObjectPath>(answer->arguments().at(0)).path() == kNoPrompt;
            all = all && deleted;
        }
        co_return all;
    }

private:
    static QDBusMessage search(const QString &service, const QString &key)
    {
        QDBusMessage message =
            QDBusMessage::createMethodCall(kSecretService, kServicePath, kServiceInterface, kSearchItems);
        // An item must match all three attributes; the schema keeps out other programs' items that
        // share the user and server values.
        const Attributes attributes{
            {kSchemaAttribute, kKeychainSchema}, {kKeyAttribute, key}, {kServiceAttribute, service}};
        message << QVariant::fromValue(attributes);
        return message;
    }
};

// The keychain library's own choice of backend: KWallet on KDE desktops
// (when it runs), libsecret everywhere else when the library loads. Only a
// desktop that cannot be KDE's is taken to keep our entries in the Secret
// Service.
bool keychainUsesSecretService()
{
    const QByteArray desktop = qgetenv("XDG_CURRENT_DESKTOP");
    const QByteArray session = qgetenv("DESKTOP_SESSION");
    if (desktop == "KDE" || session == "kde" || session == "kde4" || !qgetenv("KDE_FULL_SESSION").isEmpty())
        return false;
    // Version 0 asks for the runtime name, libsecret-1.so.0 on Linux, which is present without
    // development files. The library stays loaded after this object is gone.
    QLibrary libsecret(QStringLiteral("secret-1"), 0);
    return libsecret.load();
}

} // namespace

std::unique_ptr<SecretServiceIndex> keychainSecretServiceIndex()
{
    if (!keychainUsesSecretService())
        return nullptr;
    return std::make_unique<DBusSecretServiceIndex>();
}

#else

std::unique_ptr<SecretServiceIndex> keychainSecretServiceIndex()
{
    // Elsewhere the keychain library talks to the system's own store.
    return nullptr;
}

#endif

} // namespace np
