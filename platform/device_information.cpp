/*
 * Builds the device description from what Qt and, on Windows, the registry report at each read,
 * while the platform name is fixed at compile time.
 */
#include "platform/device_information.h"

#include <QSysInfo>

#ifdef Q_OS_WIN
#include <QSettings>
#endif

namespace np {

namespace {

// Blank text counts as not known: "  " gives nullopt, " Debian " gives "Debian".
std::optional<QString> known(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

} // namespace

DeviceInformation::~DeviceInformation() = default;

QString DeviceInformation::platformName()
{
#ifdef Q_OS_WIN
    return QStringLiteral("windows");
#else
    return QStringLiteral("linux");
#endif
}

PlatformDeviceInfo SystemDeviceInformation::read() const
{
    PlatformDeviceInfo info;
    info.platform = platformName();
    info.deviceModel = known(QSysInfo::machineHostName());
#ifdef Q_OS_WIN
    info.deviceBrand = QStringLiteral("Microsoft");
    const QSettings version(
        QStringLiteral(R"(HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows NT\CurrentVersion)"),
        QSettings::NativeFormat);
    // Without a DisplayVersion value osVersion stays unset instead of becoming a bare "Windows ";
    // "23H2" gives "Windows 23H2".
    if (const auto display = known(version.value(QStringLiteral("DisplayVersion")).toString()))
        info.osVersion = QStringLiteral("Windows ") + *display;
#else
    info.osVersion = known(QSysInfo::prettyProductName());
#endif
    return info;
}

} // namespace np
