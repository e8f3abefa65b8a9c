#pragma once

#include "app/patients/clinical_gateway_client.h"
#include "app/patients/patient_directory_entry.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <chrono>

namespace np {

// Searches the organisation's patient directory. Made for one call on its
// own pinned client and closed when the call ends.
class PatientDirectoryDiscoveryService {
public:
    static constexpr std::chrono::milliseconds timeout = std::chrono::seconds(20);
    static constexpr int maxLimit = 25;

    // Throws std::invalid_argument for an origin a clinical gateway may not use.
    // A client without a connection of its own gets one for this service.
    explicit PatientDirectoryDiscoveryService(const AuthorizedClient &client);

    // GET /api/v2/patient-directory/discover?query=…&limit=…. Refuses a trimmed
    // query outside 2 to 100 characters or a limit outside 1
    // to 25 with std::invalid_argument before sending; any status but 200 is
    // PATIENT_DIRECTORY_DISCOVERY_FAILED, an answer of the wrong shape
    // PATIENT_DIRECTORY_FORMAT_INVALID (502).
    QCoro::Task<PatientDirectoryPage> discover(QString query, int limit);

    void close();

private:
    ClinicalGatewayClient m_gateway;
};

} // namespace np
