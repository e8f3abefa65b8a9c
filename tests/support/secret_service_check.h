#pragma once

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QString>

namespace np::test {

// Why the real Secret Service cannot be used here, or empty when it can. It
// runs only where one already serves the session bus, as
// scripts/with-test-services arranges; anywhere else the outcome would
// depend on the developer's own desktop keyring.
inline QString secretServiceMissingReason()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return QStringLiteral("no D-Bus session bus (run under scripts/with-test-services)");
    if (!bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.secrets")))
        return QStringLiteral("no Secret Service on the session bus (run under scripts/with-test-services)");
    return {};
}

} // namespace np::test
