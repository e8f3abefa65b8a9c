#pragma once

#include "app/patients/clinical_gateway_client.h"
#include "app/patients/patient_directory_chart_entry.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <chrono>

namespace np {

// Opens the chart of one directory entry for treatment, after the clinician
// attested the purpose. Made for one call on its own pinned client and
// closed when the call ends.
class PatientDirectoryChartEntryService {
public:
    static constexpr std::chrono::milliseconds timeout = std::chrono::seconds(20);
    static const QString attestationVersion; // "treatment-chart-access-v1"

    // Throws std::invalid_argument for an origin a clinical gateway may not use.
    // A client without a connection of its own gets one for this service.
    explicit PatientDirectoryChartEntryService(const AuthorizedClient &client);

    // POST /api/v2/patient-directory/open-chart. Refuses a directory id
    // outside ^[A-Za-z0-9_-]{1,256}$ with std::invalid_argument
    // before sending; any status but 200 raises the server's error
    // (PATIENT_CHART_RESTRICTED for 403, else PATIENT_CHART_ACCESS_UNAVAILABLE,
    // when it names none); an answer over 2 MiB or of the wrong shape is
    // PATIENT_CHART_ENTRY_FORMAT_INVALID (502).
    QCoro::Task<PatientDirectoryChartEntry> openChart(QString directoryId);

    void close();

private:
    ClinicalGatewayClient m_gateway;
};

} // namespace np
