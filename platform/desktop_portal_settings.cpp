#include "platform/desktop_portal_settings.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace np {
namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kAppearance = QStringLiteral("org.freedesktop.appearance");
const QString kColorScheme = QStringLiteral("color-scheme");
const QString kContrast = QStringLiteral("contrast");

// The portal's Read wraps the value in one variant more than the key's own
// type; older portals wrap it twice. Peel until a plain value remains.
QVariant unwrap(QVariant value)
{
    for (int depth = 0; depth < 4 && value.canConvert<QDBusVariant>(); ++depth)
        value = qvariant_cast<QDBusVariant>(value).variant();
    return value;
}

} // namespace

DesktopPortalSettings::DesktopPortalSettings(QObject *parent)
    : QObject(parent)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    // Subscribed before the first read, so a change between the read and
    // its answer is not lost. The slot takes a QDBusVariant, and QtDBus
    // refuses the subscription while that type is unknown to the meta-types.
    qRegisterMetaType<QDBusVariant>();
    bus.connect(kService, kPath, kInterface, QStringLiteral("SettingChanged"), this,
                SLOT(onSettingChanged(QString, QString, QDBusVariant)));
    read(kColorScheme);
    read(kContrast);
}

DesktopPortalSettings::~DesktopPortalSettings() = default;

void DesktopPortalSettings::read(const QString &key)
{
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Read"));
    call << kAppearance << key;
    // Asynchronous, so a slow or absent portal never holds up start-up; an
    // error answer (no portal, unknown key) leaves the palette in charge.
    auto *watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, key](QDBusPendingCallWatcher *done) {
        done->deleteLater();
        const QDBusPendingReply<QVariant> reply = *done;
        // A change signalled meanwhile is newer than this answer.
        if (reply.isError() || m_changedKeys.contains(key))
            return;
        report(key, reply.value());
    });
}

void DesktopPortalSettings::onSettingChanged(const QString &nameSpace, const QString &key,
                                             const QDBusVariant &value)
{
    if (nameSpace != kAppearance)
        return;
    m_changedKeys.insert(key);
    report(key, value.variant());
}

void DesktopPortalSettings::report(const QString &key, const QVariant &value)
{
    bool ok = false;
    const uint number = unwrap(value).toUInt(&ok);
    if (!ok)
        return;
    if (key == kColorScheme)
        emit colorSchemeChanged(number);
    else if (key == kContrast)
        emit contrastChanged(number);
}

} // namespace np
