/*
 * Plays the desktop settings portal on the session bus from an in-memory map. A test fills the map
 * and calls serve(), after which calls from the bus land in Read(). change() updates the same map
 * and signals it, and roundTrip() waits until such messages have been delivered.
 */
#include "tests/support/fake_settings_portal.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QSignalSpy>

namespace np::test {
namespace {

const QString kConnectionName = QStringLiteral("fake-settings-portal");

} // namespace

const QString FakeSettingsPortal::service = QStringLiteral("org.freedesktop.portal.Desktop");
const QString FakeSettingsPortal::path = QStringLiteral("/org/freedesktop/portal/desktop");

FakeSettingsPortal::FakeSettingsPortal() = default;

FakeSettingsPortal::~FakeSettingsPortal()
{
    if (!m_bus)
        return;
    // m_bus is set before either registration is tried, so this also clears up after a serve()
    // that failed halfway.
    m_bus->unregisterService(service);
    m_bus->unregisterObject(path);
    m_bus.reset();
    QDBusConnection::disconnectFromBus(kConnectionName);
}

bool FakeSettingsPortal::serve()
{
    if (!QDBusConnection::sessionBus().isConnected()
        || QDBusConnection::sessionBus().interface()->isServiceRegistered(service))
        return false;
    m_bus = std::make_unique<QDBusConnection>(
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, kConnectionName));
    // The object goes first, so whoever sees the name appear can call it at once.
    return m_bus->registerObject(path, this,
                                 QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals)
           && m_bus->registerService(service);
}

void FakeSettingsPortal::change(const QString &nameSpace, const QString &key, const QVariant &value)
{
    // Stored before the signal, so a listener that reads back gets the new value.
    values[{nameSpace, key}] = value;
    emit SettingChanged(nameSpace, key, QDBusVariant(value));
}

bool FakeSettingsPortal::roundTrip()
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        service, path, QStringLiteral("org.freedesktop.portal.Settings"), QStringLiteral("Read"));
    // This goes through Read() too and so raises `reads`; an error reply ends the wait as well as
    // a value does.
    call << QStringLiteral("np.test.probe") << QStringLiteral("probe");
    QDBusPendingCallWatcher probe(QDBusConnection::sessionBus().asyncCall(call));
    QSignalSpy answered(&probe, &QDBusPendingCallWatcher::finished);
    return probe.isFinished() || answered.wait(5000);
}

QDBusVariant FakeSettingsPortal::Read(const QString &nameSpace, const QString &key)
{
    ++reads;
    const auto found = values.find({nameSpace, key});
    if (found == values.end()) {
        // Sending an error suppresses the normal reply, so the empty return value never reaches
        // the caller.
        sendErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"),
                       QStringLiteral("Requested setting not found"));
        return {};
    }
    return QDBusVariant(QVariant::fromValue(QDBusVariant(found->second)));
}

} // namespace np::test
