#include "platform/dbus_screen_wake_lock.h"
#include "platform/platform_exception.h"
#include "tests/support/run_task.h"
#include "tests/support/task_failures.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <memory>

namespace np {
namespace {

using test::failedWith;
using test::failureOf;
using test::runTask;

const QString kScreenSaverService = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kScreenSaverPath = QStringLiteral("/org/freedesktop/ScreenSaver");
const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
// Both texts appear written out in the expected call lists below and have to be changed there as
// well.
const QString kApplication = QStringLiteral("NolderParvex");
const QString kReason = QStringLiteral("Recording a visit");

// Both stand-ins answer with this when told to refuse.
const QString kRefusal = QStringLiteral("org.freedesktop.DBus.Error.AccessDenied");

// The screen saver's inhibition interface, writing down every call.
class StandInScreenSaver : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
public:
    QStringList calls;
    bool refuse = false;
    // Raised before it is returned, so the first cookie is 42 and the second 43. A refused call
    // returns earlier and uses up no number.
    uint nextCookie = 41;

public slots:
    // Qt builds the D-Bus method from this slot's name and parameter types, so renaming it or
    // changing a type would make the lock's call fail to find it.
    uint Inhibit(const QString &applicationName, const QString &reason)
    {
        calls << QStringLiteral("Inhibit %1: %2").arg(applicationName, reason);
        if (refuse) {
            // Sending the error takes the place of the normal reply, so the 0 returned afterwards
            // does not reach the caller.
            sendErrorReply(kRefusal, QStringLiteral("not now"));
            return 0;
        }
        return ++nextCookie;
    }

    void UnInhibit(uint cookie)
    {
        // Written down before the refusal is decided, so a refused release shows up in the list
        // too.
        calls << QStringLiteral("UnInhibit %1").arg(cookie);
        if (refuse)
            sendErrorReply(kRefusal, QStringLiteral("not now"));
    }
};

// One request of the portal: it holds the inhibition until closed.
class StandInRequest : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Request")
public:
    // The request writes into the portal's own list, which keeps Close in sequence with the
    // Inhibit call before it.
    explicit StandInRequest(QStringList &calls)
        : m_calls(calls)
    {
    }

public slots:
    void Close() { m_calls << QStringLiteral("Close"); }

private:
    // Not owned. The list must outlive the request, which holds because the portal declares calls
    // before request and members are destroyed in reverse order.
    QStringList &m_calls;
};

// The desktop portal's inhibit interface, creating its request objects on
// its own connection as the portal does.
class StandInPortal : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Inhibit")
public:
    explicit StandInPortal(QDBusConnection &bus)
        : m_bus(bus)
    {
    }

    QStringList calls;
    QString requestPath;
    // Keeps the exported object alive after Inhibit returns, so that a later Close finds it.
    // Another Inhibit would replace it.
    std::unique_ptr<StandInRequest> request;

public slots:
    QDBusObjectPath Inhibit(const QString &window, uint flags, const QVariantMap &options)
    {
        const QString token = options.value(QStringLiteral("handle_token")).toString();
        // The token is chosen by the caller and cannot be predicted, so only its presence is
        // written down.
        calls << QStringLiteral("Inhibit window=\"%1\" flags=%2 reason=%3 token=%4")
                     .arg(window)
                     .arg(flags)
                     .arg(options.value(QStringLiteral("reason")).toString(),
                          token.isEmpty() ? QStringLiteral("none") : QStringLiteral("given"));
        // The portal's request path contains the caller's unique bus name without the colon and
        // with dots replaced. A caller named :1.42 gives 1_42, and the path ends in request/1_42/
        // followed by the token.
        QString sender = message().service().mid(1);
        sender.replace(QLatin1Char('.'), QLatin1Char('_'));
        requestPath = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
        request = std::make_unique<StandInRequest>(calls);
        // Registered before the path is returned, so the caller can close the request as soon as
        // it has the reply.
        m_bus.registerObject(requestPath, request.get(), QDBusConnection::ExportAllSlots);
        return QDBusObjectPath(requestPath);
    }

private:
    QDBusConnection &m_bus;
};

// The desktop's services, stood in for on the test's own session bus from
// connections of their own, so every call makes the real trip through the
// bus daemon. Each test puts up only the services it is about.
class DBusWakeLock : public ::testing::Test {
protected:
    // Skips instead of failing when the surroundings do not fit. GoogleTest still runs TearDown
    // after a skip, and takeDown copes with services that were never put up.
    void SetUp() override
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected())
            GTEST_SKIP() << "no D-Bus session bus (run under dbus-run-session)";
        for (const QString &name : {kScreenSaverService, kPortalService}) {
            if (bus.interface()->isServiceRegistered(name))
                GTEST_SKIP() << name.toStdString() << " is already on this bus";
        }
    }

    void TearDown() override
    {
        takeDown(m_screenSaverBus, kScreenSaverService);
        takeDown(m_portalBus, kPortalService);
    }

    void putUpScreenSaver()
    {
        m_screenSaverBus = connect(QStringLiteral("stand-in-screen-saver"));
        // The object goes up before the name, so whoever sees the service on the bus also finds
        // its interface.
        ASSERT_TRUE(m_screenSaverBus->registerObject(kScreenSaverPath, &screenSaver,
                                                     QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(m_screenSaverBus->registerService(kScreenSaverService));
    }

    void takeDownScreenSaver() { takeDown(m_screenSaverBus, kScreenSaverService); }

    void putUpPortal()
    {
        m_portalBus = connect(QStringLiteral("stand-in-portal"));
        // Created only once the connection exists, because the portal keeps a reference to it for
        // registering its requests.
        portal = std::make_unique<StandInPortal>(*m_portalBus);
        ASSERT_TRUE(m_portalBus->registerObject(kPortalPath, portal.get(), QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(m_portalBus->registerService(kPortalService));
    }

    StandInScreenSaver screenSaver;
    std::unique_ptr<StandInPortal> portal;
    DBusScreenWakeLock lock{kApplication, kReason};

private:
    static std::unique_ptr<QDBusConnection> connect(const QString &name)
    {
        return std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, name));
    }

    static void takeDown(std::unique_ptr<QDBusConnection> &bus, const QString &service)
    {
        // Nothing to do if the service was never put up or is already down, as when a test takes
        // the screen saver down before TearDown does.
        if (!bus)
            return;
        // The name is copied first because it is needed after the handle is gone. The handle is
        // dropped before disconnecting, since Qt keeps a connection open while a QDBusConnection
        // still refers to it.
        const QString name = bus->name();
        bus->unregisterService(service);
        bus.reset();
        QDBusConnection::disconnectFromBus(name);
    }

    std::unique_ptr<QDBusConnection> m_screenSaverBus;
    std::unique_ptr<QDBusConnection> m_portalBus;
};

TEST_F(DBusWakeLock, TheScreenSaverInhibitsUntilReleasedWithItsCookie)
{
    putUpScreenSaver();
    runTask(lock.enable());
    EXPECT_EQ(lock.held(), DBusScreenWakeLock::Held::ScreenSaver);
    runTask(lock.enable());
    runTask(lock.disable());
    EXPECT_EQ(lock.held(), DBusScreenWakeLock::Held::Nothing);
    runTask(lock.disable());
    runTask(lock.enable());
    runTask(lock.disable());
    // Six requests lead to four calls: the second enable and the second disable in a row send
    // nothing. The cookies 42 and 43 show that each release uses the number from its own Inhibit.
    EXPECT_EQ(screenSaver.calls, (QStringList{QStringLiteral("Inhibit NolderParvex: Recording a visit"),
                                              QStringLiteral("UnInhibit 42"),
                                              QStringLiteral("Inhibit NolderParvex: Recording a visit"),
                                              QStringLiteral("UnInhibit 43")}))
        << "a held lock is not asked for twice, a released one not released twice";
}

TEST_F(DBusWakeLock, WithoutAScreenSaverThePortalInhibitsIdlenessUntilItsRequestCloses)
{
    putUpPortal();
    runTask(lock.enable());
    EXPECT_EQ(lock.held(), DBusScreenWakeLock::Held::Portal);
    runTask(lock.disable());
    EXPECT_EQ(lock.held(), DBusScreenWakeLock::Held::Nothing);
    // Flag 8 is the portal's value for inhibiting idleness. There is no cookie on this route: the
    // release is a Close on the request object.
    EXPECT_EQ(portal->calls,
              (QStringList{QStringLiteral("Inhibit window=\"\" flags=8 reason=Recording a visit token=given"),
                           QStringLiteral("Close")}));
}

// The portal is up and would accept, so its empty call list shows that it stands in for a missing
// screen saver and not for a refusing one.
TEST_F(DBusWakeLock, ARefusingScreenSaverFailsTheCallWithoutTryingThePortal)
{
    putUpScreenSaver();
    putUpPortal();
    screenSaver.refuse = true;
    const std::exception_ptr refused = failureOf(lock.enable());
    // Has to stop the test on another exception type, because the handler below catches only
    // PlatformException.
    ASSERT_TRUE(failedWith<PlatformException>(refused));
    try {
        std::rethrow_exception(refused);
    } catch (const PlatformException &error) {
        EXPECT_EQ(error.kind(), PlatformException::Kind::PlatformError);
        // The detail carries the D-Bus error name, while the free text sent with it is left out.
        EXPECT_TRUE(error.detail().contains(kRefusal)) << error.detail().toStdString();
        EXPECT_FALSE(error.detail().contains(QLatin1String("not now"))) << "the desktop's own words stay out";
    }
    EXPECT_EQ(lock.held(), DBusScreenWakeLock::Held::Nothing);
    EXPECT_TRUE(portal->calls.isEmpty());

    // A refused release keeps the cookie, so the next try can still release it.
    screenSaver.refuse = false;
    runTask(lock.enable());
    screenSaver.refuse = true;
    EXPECT_TRUE(failedWith<PlatformException>(failureOf(lock.disable())));
    // Still held after the refusal, otherwise the next disable would send nothing and the desktop
    // would stay inhibited.
    EXPECT_EQ(lock.held(), DBusScreenWakeLock::Held::ScreenSaver);
    screenSaver.refuse = false;
    runTask(lock.disable());
    // Skips the Inhibit refused at the start. The cookie is 42 in both releases: the refused
    // Inhibit took no number, and the failed release kept the one it had.
    EXPECT_EQ(screenSaver.calls.mid(1),
              (QStringList{QStringLiteral("Inhibit NolderParvex: Recording a visit"),
                           QStringLiteral("UnInhibit 42"), QStringLiteral("UnInhibit 42")}));
}

TEST_F(DBusWakeLock, NothingToAskIsAMissingNativePartAndAGoneScreenSaverHoldsNothing)
{
    // Neither service has been put up, so there is nobody to ask, which is reported as a different
    // kind from a service that refuses.
    const std::exception_ptr missing = failureOf(lock.enable());
    ASSERT_TRUE(failedWith<PlatformException>(missing));
    try {
        std::rethrow_exception(missing);
    } catch (const PlatformException &error) {
        EXPECT_EQ(error.kind(), PlatformException::Kind::MissingNativePart);
    }

    // A screen saver that went away took its inhibitions with it.
    putUpScreenSaver();
    runTask(lock.enable());
    // Goes away while the lock still has its cookie. The release must then complete without an
    // exception and forget the cookie, since no one is left to accept it.
    takeDownScreenSaver();
    runTask(lock.disable());
    EXPECT_EQ(lock.held(), DBusScreenWakeLock::Held::Nothing);
}

} // namespace
} // namespace np

#include "dbus_screen_wake_lock_test.moc"
