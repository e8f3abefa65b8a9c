/*
 * Keeps the screen on by asking for an inhibition over the session bus and remembering what came
 * back: a cookie from the screen saver or a request path from the portal. enable() asks the screen
 * saver first and turns to the portal only when the error says that the service is absent; other
 * failures are thrown. disable() uses the remembered cookie or path to give the inhibition back.
 * Both are coroutines working on a shared state, so the lock object may be destroyed while a call
 * waits.
 */
#include "platform/dbus_screen_wake_lock.h"

#include "platform/desktop_portal.h"
#include "platform/platform_exception.h"

#include <QCoro/QCoroDBusPendingCall>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QVariantMap>

#include <optional>
#include <utility>

namespace np {
namespace {

const QString kScreenSaverService = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kScreenSaverPath = QStringLiteral("/org/freedesktop/ScreenSaver");
const QString kScreenSaverInterface = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kInhibit = QStringLiteral("Inhibit");
const QString kUnInhibit = QStringLiteral("UnInhibit");

// Fetched through functions that return literals, so nothing here depends on another source file's
// globals being initialised first.
const QString kPortalService = desktop_portal::service();
const QString kPortalPath = desktop_portal::objectPath();
const QString kPortalInhibitInterface = QStringLiteral("org.freedesktop.portal.Inhibit");
const QString kPortalRequestInterface = desktop_portal::requestInterface();
const QString kClose = QStringLiteral("Close");
const QString kReasonOption = QStringLiteral("reason");
const QString kHandleTokenOption = QStringLiteral("handle_token");
const QString kHandleTokenPrefix = QStringLiteral("np_wake_");
// The portal's inhibit flags: 8 is "idle", the one that keeps the screen on.
constexpr uint kInhibitIdle = 8;

// A desktop that does not answer within this is treated as failing; the
// caller may try again with its next change.
constexpr int kCallTimeoutMs = 10000;

// A call that times out reads "org.freedesktop.ScreenSaver answered
// org.freedesktop.DBus.Error.NoReply".
PlatformException refused(const QString &facility, const QDBusMessage &reply)
{
    // The error's name only: its message is the desktop's own text.
    return PlatformException(PlatformException::Kind::PlatformError,
                             facility + QStringLiteral(" answered ") + reply.errorName());
}

PlatformException unexpectedAnswer(const QString &facility)
{
    return PlatformException(PlatformException::Kind::PlatformError,
                             facility + QStringLiteral(" gave an answer of an unexpected type"));
}

PlatformException nothingToAsk()
{
    return PlatformException(
        PlatformException::Kind::MissingNativePart,
        QStringLiteral("neither a screen saver nor a desktop portal can keep the screen on"));
}

// Throws before any message is sent, so a missing bus leaves the held state as it was.
QDBusConnection sessionBus()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        throw PlatformException(PlatformException::Kind::MissingNativePart, QStringLiteral("no session bus"));
    return bus;
}

QDBusMessage screenSaverCall(const QString &method)
{
    return QDBusMessage::createMethodCall(kScreenSaverService, kScreenSaverPath, kScreenSaverInterface,
                                          method);
}

} // namespace

struct DBusScreenWakeLock::State {
    QString applicationName;
    QString reason;
    // Optional rather than a plain number, so that a cookie of 0 still counts as held.
    std::optional<uint> cookie;                  // held through the screen saver
    std::optional<QDBusObjectPath> portalHandle; // held through the portal
    // Counts portal attempts, failed ones included, to number the handle tokens.
    quint64 requests = 0;
};

DBusScreenWakeLock::DBusScreenWakeLock(QString applicationName, QString reason)
    : m_state(std::make_shared<State>())
{
    m_state->applicationName = std::move(applicationName);
    m_state->reason = std::move(reason);
}

DBusScreenWakeLock::~DBusScreenWakeLock() = default;

DBusScreenWakeLock::Held DBusScreenWakeLock::held() const
{
    if (m_state->cookie)
        return Held::ScreenSaver;
    if (m_state->portalHandle)
        return Held::Portal;
    return Held::Nothing;
}

QCoro::Task<void> DBusScreenWakeLock::enable()
{
    // This copy lives in the coroutine frame. After a co_await the object may be gone, so the code
    // below uses state and not m_state.
    const std::shared_ptr<State> state = m_state;
    // Asking again while holding would overwrite the cookie or path that is needed to release the
    // first inhibition.
    if (state->cookie || state->portalHandle)
        co_return;
    QDBusConnection bus = sessionBus();

    QDBusMessage inhibit = screenSaverCall(kInhibit);
    inhibit << state->applicationName << state->reason;
    const QDBusPendingCall screenSaverPending = bus.asyncCall(inhibit, kCallTimeoutMs);
    const QDBusMessage screenSaverReply = co_await screenSaverPending;
    if (screenSaverReply.type() == QDBusMessage::ReplyMessage) {
        const QVariantList arguments = screenSaverReply.arguments();
        // The exact type is checked because toUInt() turns an unsuitable value into 0, which would
        // pass for a cookie.
        if (arguments.size() != 1 || arguments.front().metaType() != QMetaType::fromType<uint>())
            throw unexpectedAnswer(kScreenSaverService);
        state->cookie = arguments.front().toUInt();
        co_return;
    }
    // A refusal or a timeout ends here; only an absent screen saver leads on to the portal.
    if (!desktop_portal::errorMeansAbsent(screenSaverReply.errorName()))
        throw refused(kScreenSaverService, screenSaverReply);

    QDBusMessage portalInhibit =
        QDBusMessage::createMethodCall(kPortalService, kPortalPath, kPortalInhibitInterface, kInhibit);
    QVariantMap options;
    options.insert(kReasonOption, state->reason);
    // The first portal attempt sends np_wake_1, the second np_wake_2. The counter rises before the
    // call, so a failed attempt uses up its number.
    options.insert(kHandleTokenOption, kHandleTokenPrefix + QString::number(++state->requests));
    // QtDBus derives the message signature from the C++ types and their order, so kInhibitIdle
    // must stay a uint.
    portalInhibit << QString() << kInhibitIdle << options;
    const QDBusPendingCall portalPending = bus.asyncCall(portalInhibit, kCallTimeoutMs);
    const QDBusMessage portalReply = co_await portalPending;
    if (portalReply.type() == QDBusMessage::ReplyMessage) {
        const QVariantList arguments = portalReply.arguments();
        if (arguments.size() != 1 || arguments.front().metaType() != QMetaType::fromType<QDBusObjectPath>())
            throw unexpectedAnswer(kPortalService);
        state->portalHandle = qvariant_cast<QDBusObjectPath>(arguments.front());
        co_return;
    }
    // Both facilities are absent by now, hence MissingNativePart; a portal that is there but fails
    // gives PlatformError below.
    if (desktop_portal::errorMeansAbsent(portalReply.errorName()))
        throw nothingToAsk();
    throw refused(kPortalService, portalReply);
}

// With nothing held this finishes without touching the bus. The cookie or path is cleared only
// after a reply or an error that means absent, so after an exception held() still reports the lock
// and a later call can try again.
QCoro::Task<void> DBusScreenWakeLock::disable()
{
    const std::shared_ptr<State> state = m_state;
    if (state->cookie) {
        QDBusConnection bus = sessionBus();
        QDBusMessage unInhibit = screenSaverCall(kUnInhibit);
        unInhibit << *state->cookie;
        const QDBusPendingCall pending = bus.asyncCall(unInhibit, kCallTimeoutMs);
        const QDBusMessage reply = co_await pending;
        // A screen saver that has gone took its inhibitions with it.
        if (reply.type() != QDBusMessage::ReplyMessage
            && !desktop_portal::errorMeansAbsent(reply.errorName()))
            throw refused(kScreenSaverService, reply);
        state->cookie.reset();
        co_return;
    }
    if (state->portalHandle) {
        QDBusConnection bus = sessionBus();
        // Close goes to the request object's own path, not the portal's, because it ends the
        // object it is sent to.
        const QDBusMessage close = QDBusMessage::createMethodCall(kPortalService, state->portalHandle->path(),
                                                                  kPortalRequestInterface, kClose);
        const QDBusPendingCall pending = bus.asyncCall(close, kCallTimeoutMs);
        const QDBusMessage reply = co_await pending;
        // A request object that is gone no longer holds anything.
        if (reply.type() != QDBusMessage::ReplyMessage
            && !desktop_portal::errorMeansAbsent(reply.errorName()))
            throw refused(kPortalService, reply);
        state->portalHandle.reset();
    }
}

} // namespace np
