/*
 * Builds the addresses of two clinician screens in the compiled-in Qt resources, for pushing by
 * URL.
 */
#include "app/clinician/clinician_pages.h"

namespace np {

QUrl reportsScreenUrl()
{
    return QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/Clinician/ReportsPlaceholderScreen.qml"));
}

QUrl auditDashboardScreenUrl()
{
    return QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/Clinician/AuditDashboardScreen.qml"));
}

} // namespace np
