#include "platform/qt_system_appearance.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QPalette>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <map>

namespace np {
namespace {

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kAppearance = QStringLiteral("org.freedesktop.appearance");

// The settings interface of the desktop portal, served on the test's own
// session bus from a connection of its own, so every call and signal makes
// the real round trip through the bus.
class FakeSettingsPortal : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    std::map<QString, uint> appearance;
    int reads = 0;

    void change(const QString &nameSpace, const QString &key, uint value)
    {
        if (nameSpace == kAppearance)
            appearance[key] = value;
        emit SettingChanged(nameSpace, key, QDBusVariant(QVariant::fromValue(value)));
    }

public slots:
    // The value arrives wrapped in one variant more than its own type, as
    // the portal's Read has always answered.
    QDBusVariant Read(const QString &nameSpace, const QString &key)
    {
        ++reads;
        const auto found = appearance.find(key);
        if (nameSpace != kAppearance || found == appearance.end()) {
            sendErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"),
                           QStringLiteral("Requested setting not found"));
            return {};
        }
        return QDBusVariant(QVariant::fromValue(QDBusVariant(QVariant::fromValue(found->second))));
    }

signals:
    void SettingChanged(const QString &nameSpace, const QString &key, const QDBusVariant &value);
};

class DesktopPortalAppearance : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!QDBusConnection::sessionBus().isConnected())
            GTEST_SKIP() << "no D-Bus session bus (run under scripts/with-test-services)";
        if (QDBusConnection::sessionBus().interface()->isServiceRegistered(kPortalService))
            GTEST_SKIP() << "a real desktop portal owns the name on this bus";
        m_palette = QGuiApplication::palette();
        m_lightPalette = m_palette;
        m_lightPalette.setColor(QPalette::Window, Qt::white);
        QGuiApplication::setPalette(m_lightPalette);

        m_bus = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake-portal")));
        ASSERT_TRUE(m_bus->registerObject(
            kPortalPath, &m_portal, QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));
        ASSERT_TRUE(m_bus->registerService(kPortalService));
    }

    void TearDown() override
    {
        if (m_bus) {
            m_bus->unregisterService(kPortalService);
            m_bus->unregisterObject(kPortalPath);
            m_bus.reset();
            QDBusConnection::disconnectFromBus(QStringLiteral("fake-portal"));
            QGuiApplication::setPalette(m_palette);
        }
    }

    FakeSettingsPortal m_portal;
    std::unique_ptr<QDBusConnection> m_bus;
    QPalette m_palette;
    QPalette m_lightPalette;
};

// One test, not two: each phase owns the portal's name on the shared bus,
// and test processes running side by side would answer each other's reads.
TEST_F(DesktopPortalAppearance, FollowsThePortalAndKeepsThePaletteWhereItHasNoAnswer)
{
    {
        SCOPED_TRACE("portal without the appearance keys");
        QtSystemAppearance appearance(QtSystemAppearance::Portal::Ask);
        EXPECT_TRUE(QTest::qWaitFor([&] { return m_portal.reads == 2; }, 5000));

        // Answers come back in order: once a later call on the same
        // connection has its answer, both error answers have been handled.
        QDBusMessage call = QDBusMessage::createMethodCall(kPortalService, kPortalPath,
                                                           QStringLiteral("org.freedesktop.portal.Settings"),
                                                           QStringLiteral("Read"));
        call << kAppearance << QStringLiteral("color-scheme");
        QDBusPendingCallWatcher probe(QDBusConnection::sessionBus().asyncCall(call));
        QSignalSpy answered(&probe, &QDBusPendingCallWatcher::finished);
        EXPECT_TRUE(answered.wait(5000));

        EXPECT_FALSE(appearance.isDark());
        EXPECT_FALSE(appearance.isHighContrast());
        QPalette dark = QGuiApplication::palette();
        dark.setColor(QPalette::Window, QColor(0x20, 0x20, 0x20));
        QGuiApplication::setPalette(dark);
        EXPECT_TRUE(appearance.isDark());
        QGuiApplication::setPalette(m_lightPalette);
    }
    {
        SCOPED_TRACE("portal preferring dark and high contrast");
        m_portal.appearance = {{QStringLiteral("color-scheme"), 1u}, {QStringLiteral("contrast"), 1u}};
        QtSystemAppearance appearance(QtSystemAppearance::Portal::Ask);
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return appearance.isDark() && appearance.isHighContrast(); }, 5000));

        m_portal.change(kAppearance, QStringLiteral("color-scheme"), 2u);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !appearance.isDark(); }, 5000));
        EXPECT_TRUE(appearance.isHighContrast());

        // Another namespace's key of the same name is not the appearance.
        m_portal.change(QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("color-scheme"), 1u);
        m_portal.change(kAppearance, QStringLiteral("contrast"), 0u);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !appearance.isHighContrast(); }, 5000));
        EXPECT_FALSE(appearance.isDark());
    }
}

} // namespace
} // namespace np

#include "desktop_portal_appearance_test.moc"
