#include "platform/desktop_portal_settings.h"

#include "platform/desktop_portal.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace np {
namespace {

const QString kService = desktop_portal::service();
const QString kPath = desktop_portal::objectPath();
const QString kInterface = QStringLiteral("org.freedesktop.portal.Settings");

// The portal's Read wraps the value in one variant more than the key's own
// type; older portals wrap it twice. Peel until a plain value remains.
QVariant unwrap(QVariant value)
{
    for (int depth = 0; depth < 4 && value.canConvert<QDBusVariant>(); ++depth)
        value = qvariant_cast<QDBusVariant>(value).variant();
    return value;
}

} // namespace

DesktopPortalSettings::DesktopPortalSettings(QString nameSpace, QStringList keys, QObject *parent)
    : QObject(parent)
    , m_nameSpace(std::move(nameSpace))
    , m_keys(std::move(keys))
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        // Reported from the event loop, so whoever made this can hear it.
        QMetaObject::invokeMethod(
            this,
            [this] {
                for (const QString &key : std::as_const(m_keys))
                    emit readFailed(key);
            },
            Qt::QueuedConnection);
        return;
    }
    // Subscribed before the first read, so a change between the read and
    // its answer is not lost. The slot takes a QDBusVariant, and QtDBus
    // refuses the subscription while that type is unknown to the meta-types.
    qRegisterMetaType<QDBusVariant>();
    bus.connect(kService, kPath, kInterface, QStringLiteral("SettingChanged"), this,
                SLOT(onSettingChanged(QString, QString, QDBusVariant)));
    for (const QString &key : std::as_const(m_keys))
        read(key);
}

DesktopPortalSettings::~DesktopPortalSettings() = default;

void DesktopPortalSettings::read(const QString &key)
{
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Read"));
    call << m_nameSpace << key;
    // Asynchronous, so a slow or absent portal never holds up start-up.
    auto *watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, key](QDBusPendingCallWatcher *done) {
        done->deleteLater();
        const QDBusPendingReply<QVariant> reply = *done;
        // A change signalled meanwhile is newer than this answer.
        if (m_changedKeys.contains(key))
            return;
        if (reply.isError())
            emit readFailed(key);
        else
            emit valueChanged(key, unwrap(reply.value()));
    });
}

void DesktopPortalSettings::onSettingChanged(const QString &nameSpace, const QString &key,
                                             const QDBusVariant &value)
{
    if (nameSpace != m_nameSpace || !m_keys.contains(key))
        return;
    m_changedKeys.insert(key);
    emit valueChanged(key, unwrap(value.variant()));
}

} // namespace np
