#pragma once

#include "app/patients/patient_directory_chart_entry.h"
#include "app/patients/patient_directory_entry.h"
#include "foundation/provider.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>

namespace np {

class ProviderContainer;

using PatientDirectoryDiscovery = std::function<QCoro::Task<PatientDirectoryPage>(QString query, int limit)>;
using PatientDirectoryChartOpen = std::function<QCoro::Task<PatientDirectoryChartEntry>(QString directoryId)>;

// The directory search and chart opening as the search screen calls them:
// under the session guard, only for a signed-in clinician in clinical mode,
// and never handing on a result made for an identity that changed while it
// waited (SessionExpiredException instead). Each call makes its own service
// on the configured origin and closes it when done.
QCoro::Task<PatientDirectoryPage> discoverPatientDirectory(ProviderContainer &container, QString query,
                                                           int limit);
QCoro::Task<PatientDirectoryChartEntry> openPatientDirectoryChart(ProviderContainer &container,
                                                                  QString directoryId);

extern const Provider<PatientDirectoryDiscovery> patientDirectoryDiscoveryProvider;
extern const Provider<PatientDirectoryChartOpen> patientDirectoryChartOpenProvider;

} // namespace np
