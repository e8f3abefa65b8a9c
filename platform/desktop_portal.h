#pragma once

#include <QString>

// What the desktop portal's clients in this library share: where the portal
// sits on the session bus and how to tell a portal that is not there from one
// that answered with a failure. Internal to the platform library.
namespace np::desktop_portal {

QString service();          // "org.freedesktop.portal.Desktop"
QString objectPath();       // "/org/freedesktop/portal/desktop"
QString requestInterface(); // "org.freedesktop.portal.Request"

// The D-Bus error says that the facility is not on the bus (or not at that
// object, or not that interface or method), as opposed to one that is there
// and refused or failed.
bool errorMeansAbsent(const QString &errorName);

} // namespace np::desktop_portal
