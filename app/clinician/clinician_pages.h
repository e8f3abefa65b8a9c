#pragma once

#include <QUrl>

namespace np {

// The clinician workspace's pages that have no route name: they are pushed
// by their address.
QUrl reportsScreenUrl();        // "Analytics & Chart Export"
QUrl auditDashboardScreenUrl(); // "Audit Dashboard"

} // namespace np
