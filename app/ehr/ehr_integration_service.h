#pragma once

#include "app/ehr/ehr_records.h"
#include "app/session/authorized_client.h"
#include "foundation/future_notifier.h"
#include "foundation/provider.h"
#include "foundation/provider_family.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

namespace np {

class ProviderContainer;

// The EHR calls of the signed-in clinician, on the session's authorised
// client: a refused token is refreshed once. Failures with an answer are
// EhrIntegrationApiException; transport failures pass as they are. A note
// id must be an identifier (FormatException before anything is sent).
class EhrIntegrationService {
public:
    explicit EhrIntegrationService(AuthorizedClient client);

    static const QString destinationsFailure; // "Failed to load EHR destinations"
    static const QString bindingsFailure;     // "Failed to load EHR bindings"
    static const QString pushStatusFailure;   // "Failed to load EHR push delivery status"
    static const QString pushFailure;         // "Failed to start EHR push delivery"
    static const QString notEligibleMessage;  // a push to a destination that does not accept one

    // GET /api/v2/ehr-destinations
    QCoro::Task<QList<EhrDestination>> fetchDestinations();
    // GET /api/v2/ehr-bindings: the destinations the clinician is bound to.
    QCoro::Task<QStringList> fetchBoundDestinationIds();
    // Both of the above.
    QCoro::Task<EhrIntegrationState> fetchState();
    // GET /api/v2/notes/{noteId}/push-status: the answer's "items" (anything
    // but a list: none).
    QCoro::Task<QList<EhrPushDelivery>> fetchPushStatus(QString noteId);
    // POST /api/v2/notes/{noteId}/push {"push_destinations", "skip_auto_push": true};
    // 200 and 202 succeed. The destinations are loaded first, and a list that
    // is empty or names any destination that is not active with an executed
    // agreement is refused (EHR_DESTINATION_NOT_ELIGIBLE) without sending
    // the push: a note's protected content goes only where an agreement
    // covers it.
    QCoro::Task<void> pushNote(QStringList destinationIds, QString noteId);

private:
    AuthorizedClient m_client;
};

using EhrIntegrationNotifier = FutureNotifier<EhrIntegrationState>;
using EhrPushStatusNotifier = FutureNotifier<QList<EhrPushDelivery>>;

extern const Provider<EhrIntegrationService> ehrIntegrationServiceProvider;
// The organisation's destinations and the clinician's bindings.
extern const Provider<EhrIntegrationNotifier> ehrIntegrationProvider;
// A note's deliveries, keyed by note id; released when nothing watches it.
// Invalidating a note's member fetches its list again.
extern const ProviderFamily<QString, EhrPushStatusNotifier> ehrPushStatusProvider;

} // namespace np
