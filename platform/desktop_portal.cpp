/*
 * Gives the portal's clients their bus names and sorts D-Bus errors into absent and failed, which
 * callers use to choose between falling back and reporting.
 */
#include "platform/desktop_portal.h"

#include <QStringList>

namespace np::desktop_portal {

QString service()
{
    return QStringLiteral("org.freedesktop.portal.Desktop");
}

QString objectPath()
{
    return QStringLiteral("/org/freedesktop/portal/desktop");
}

QString requestInterface()
{
    return QStringLiteral("org.freedesktop.portal.Request");
}

// Matches whole names only. UnknownMethod means absent, while NoReply, as after a timeout, does
// not, so a slow service counts as failing.
bool errorMeansAbsent(const QString &errorName)
{
    static const QStringList absent{
        QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown"),
        QStringLiteral("org.freedesktop.DBus.Error.NameHasNoOwner"),
        QStringLiteral("org.freedesktop.DBus.Error.UnknownObject"),
        QStringLiteral("org.freedesktop.DBus.Error.UnknownInterface"),
        QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
    };
    return absent.contains(errorName);
}

} // namespace np::desktop_portal
