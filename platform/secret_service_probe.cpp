/*
 * Checks on Linux for libsecret, the session bus and a provider of the Secret Service, in that
 * order, and stops at the first part that is missing. The questions about the provider go to the
 * bus daemon itself through callBus(), which suspends the coroutine instead of blocking and turns
 * an error into an empty optional. On other systems the answer is true without any check.
 */
#include "platform/secret_service_probe.h"

#include <QtGlobal>

#if defined(Q_OS_LINUX)
#include <QCoroSignal>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QLibrary>
#endif

namespace np {

SecretServiceProbe::~SecretServiceProbe() = default;

#if defined(Q_OS_LINUX)

namespace {

const QString kSecretServiceName = QStringLiteral("org.freedesktop.secrets");
const QString kNameHasOwner = QStringLiteral("NameHasOwner");
const QString kListActivatableNames = QStringLiteral("ListActivatableNames");
// QLibrary adds the platform's prefix and suffix: with version 0 this name is looked up as
// libsecret-1.so.0.
const QString kLibsecret = QStringLiteral("secret-1");

QDBusMessage busCall(const QString &method, const QVariantList &arguments)
{
    QDBusMessage message = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                          QStringLiteral("/org/freedesktop/DBus"),
                                                          QStringLiteral("org.freedesktop.DBus"), method);
    message.setArguments(arguments);
    return message;
}

// The parameters are taken by value because the coroutine outlives the caller's expression while
// it is suspended; references could dangle by then.
QCoro::Task<std::optional<QDBusMessage>> callBus(QDBusConnection bus, QString method, QVariantList arguments,
                                                 std::chrono::milliseconds timeout)
{
    const QDBusMessage message = busCall(method, arguments);
    QDBusPendingCallWatcher watcher(bus.asyncCall(message, static_cast<int>(timeout.count())));
    if (!watcher.isFinished())
        co_await qCoro(&watcher, &QDBusPendingCallWatcher::finished);
    if (watcher.isError())
        co_return std::nullopt;
    co_return watcher.reply();
}

} // namespace

QCoro::Task<bool> DBusSecretServiceProbe::nativePartsPresent(std::chrono::milliseconds timeout)
{
    // QtKeychain loads libsecret at run time and says only "unknown error"
    // when it is not there.
    QLibrary libsecret(kLibsecret, 0);
    if (!libsecret.load())
        co_return false;

    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        co_return false;

    QVariantList nameArgument;
    nameArgument.append(kSecretServiceName);
    // A failed call is not final here: the second question is still asked, so the whole probe may
    // wait up to twice the timeout.
    const auto owned = co_await callBus(bus, kNameHasOwner, nameArgument, timeout);
    if (owned && !owned->arguments().isEmpty() && owned->arguments().constFirst().toBool())
        co_return true;
    const auto activatable = co_await callBus(bus, kListActivatableNames, QVariantList(), timeout);
    if (!activatable || activatable->arguments().isEmpty())
        co_return false;
    // Nobody needs to own the name yet: a service the bus can start on demand counts as present.
    co_return activatable->arguments().constFirst().toStringList().contains(kSecretServiceName);
}

#else

QCoro::Task<bool> DBusSecretServiceProbe::nativePartsPresent(std::chrono::milliseconds)
{
    // Other systems' credential stores are part of the operating system.
    co_return true;
}

#endif

} // namespace np
