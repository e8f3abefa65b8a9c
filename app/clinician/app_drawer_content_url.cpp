/*
 * Gives the drawer's QML as a fixed address within the application's resources.
 */
#include "app/clinician/app_drawer_content_url.h"

namespace np {

QUrl appDrawerContentUrl()
{
    return QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/Clinician/NavigationDrawerContent.qml"));
}

} // namespace np
