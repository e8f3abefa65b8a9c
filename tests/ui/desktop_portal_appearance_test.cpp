#include "platform/qt_system_appearance.h"
#include "tests/support/fake_settings_portal.h"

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

const QString kAppearance = QStringLiteral("org.freedesktop.appearance");

class DesktopPortalAppearance : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!QDBusConnection::sessionBus().isConnected())
            GTEST_SKIP() << "no D-Bus session bus (run under scripts/with-test-services)";
        if (!m_portal.serve())
            GTEST_SKIP() << "a real desktop portal owns the name on this bus";
        m_palette = QGuiApplication::palette();
        m_lightPalette = m_palette;
        m_lightPalette.setColor(QPalette::Window, Qt::white);
        QGuiApplication::setPalette(m_lightPalette);
        m_served = true;
    }

    void TearDown() override
    {
        if (m_served)
            QGuiApplication::setPalette(m_palette);
    }

    test::FakeSettingsPortal m_portal;
    bool m_served = false;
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
        EXPECT_TRUE(m_portal.roundTrip());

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
        m_portal.values = {{{kAppearance, QStringLiteral("color-scheme")}, 1u},
                           {{kAppearance, QStringLiteral("contrast")}, 1u}};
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
