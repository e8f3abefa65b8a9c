#pragma once

#include "app/chart/clinical_summary.h"
#include "app/session/authorized_client.h"
#include "foundation/provider.h"

#include <QCoro/QCoroTask>
#include <QString>

namespace np {

// Fetches one patient's clinical summary through the session's authorised
// client: GET /api/v2/patients/{patientId}/summary (the patient id must be
// an identifier; FormatException before anything is sent).
//
// A status other than 200 raises the server's ApiException (fallback
// "Failed to load summary", "CLINICAL_SUMMARY_FETCH_FAILED"), without its
// body or metadata. The summary is the answer's "data" when that is
// present and not null, else the answer itself; anything that keeps it from
// being read (a transport failure, a body that is not JSON, not an object or
// of the wrong shape) raises ClinicalSummaryUnavailable.
class ClinicalService {
public:
    explicit ClinicalService(AuthorizedClient client);

    QCoro::Task<ClinicalSummary> fetchPatientSummary(QString patientId) const;

    // The summary of a 200 answer; throws as fetchPatientSummary does.
    static ClinicalSummary summaryFrom(const HttpResponse &response);

private:
    AuthorizedClient m_client;
};

// "Error fetching patient summary": the summary could not be read. Carries
// no status, so the chart tells it from a refusal by the server.
class ClinicalSummaryUnavailable : public std::runtime_error {
public:
    ClinicalSummaryUnavailable();
};

// The service on the session's authorised client.
extern const Provider<ClinicalService> clinicalServiceProvider;

} // namespace np
