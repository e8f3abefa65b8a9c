#include "platform/qt_system_appearance.h"

#include "platform/desktop_portal_settings.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPalette>

#ifdef Q_OS_WIN
#include <QSettings>
#include <qt_windows.h>
#endif

namespace np {
namespace {

// The portal's appearance keys: 0 no preference, 1 prefers dark, 2 prefers
// light; 0 normal contrast, 1 high contrast.
const QString kPortalAppearance = QStringLiteral("org.freedesktop.appearance");
const QString kPortalColorScheme = QStringLiteral("color-scheme");
const QString kPortalContrast = QStringLiteral("contrast");
constexpr uint kPortalPrefersDark = 1;
constexpr uint kPortalPrefersLight = 2;
constexpr uint kPortalHighContrast = 1;

bool paletteIsDark()
{
    // The window colour is what the desktop paints behind everything; its
    // lightness tells a dark desktop from a light one whatever the hue.
    return QGuiApplication::palette().color(QPalette::Active, QPalette::Window).lightness() < 128;
}

#ifdef Q_OS_WIN
bool windowsAppsUseDarkTheme()
{
    const QSettings personalize(
        QStringLiteral(
            "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize"),
        QSettings::NativeFormat);
    // Absent on systems older than the dark mode setting: those are light.
    return personalize.value(QStringLiteral("AppsUseLightTheme"), 1).toInt() == 0;
}

bool windowsHighContrastOn()
{
    HIGHCONTRASTW highContrast{};
    highContrast.cbSize = sizeof(highContrast);
    if (!SystemParametersInfoW(SPI_GETHIGHCONTRAST, highContrast.cbSize, &highContrast, 0))
        return false;
    return (highContrast.dwFlags & HCF_HIGHCONTRASTON) != 0;
}
#endif

} // namespace

QtSystemAppearance::QtSystemAppearance(Portal portal, QObject *parent)
    : SystemAppearance(parent)
{
    // A filter on the application object sees the events of every object,
    // the windows' theme-change events included.
    if (QCoreApplication::instance() != nullptr)
        QCoreApplication::instance()->installEventFilter(this);
#ifndef Q_OS_WIN
    if (portal == Portal::Ask) {
        m_portal = new DesktopPortalSettings(kPortalAppearance, {kPortalColorScheme, kPortalContrast}, this);
        connect(m_portal, &DesktopPortalSettings::valueChanged, this,
                [this](const QString &key, const QVariant &value) {
                    bool ok = false;
                    const uint number = value.toUInt(&ok);
                    if (!ok)
                        return;
                    if (key == kPortalColorScheme)
                        setPortalColorScheme(number);
                    else if (key == kPortalContrast)
                        setPortalContrast(number);
                });
    }
#else
    Q_UNUSED(portal)
#endif
    m_dark = deriveDark();
    m_highContrast = deriveHighContrast();
}

QtSystemAppearance::~QtSystemAppearance() = default;

void QtSystemAppearance::setPortalColorScheme(uint value)
{
    m_portalColorScheme = value;
    update();
}

void QtSystemAppearance::setPortalContrast(uint value)
{
    m_portalContrast = value;
    update();
}

bool QtSystemAppearance::eventFilter(QObject *watched, QEvent *event)
{
    // A palette change is announced to the application object; a system
    // theme change only to the windows (one event each; update() reports a
    // change once).
    if ((event->type() == QEvent::ApplicationPaletteChange && watched == QCoreApplication::instance())
        || event->type() == QEvent::ThemeChange)
        update();
    return SystemAppearance::eventFilter(watched, event);
}

void QtSystemAppearance::update()
{
    const bool dark = deriveDark();
    const bool highContrast = deriveHighContrast();
    if (dark == m_dark && highContrast == m_highContrast)
        return;
    m_dark = dark;
    m_highContrast = highContrast;
    emit changed();
}

bool QtSystemAppearance::deriveDark() const
{
#ifdef Q_OS_WIN
    return windowsAppsUseDarkTheme();
#else
    if (m_portalColorScheme == kPortalPrefersDark)
        return true;
    if (m_portalColorScheme == kPortalPrefersLight)
        return false;
    return paletteIsDark();
#endif
}

bool QtSystemAppearance::deriveHighContrast() const
{
#ifdef Q_OS_WIN
    return windowsHighContrastOn();
#else
    return m_portalContrast == kPortalHighContrast;
#endif
}

} // namespace np
