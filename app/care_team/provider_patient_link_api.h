#pragma once

#include "app/care_team/provider_patient_link_case.h"
#include "app/net/api_request.h"
#include "app/session/authorized_client.h"
#include "foundation/provider.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <nlohmann/json.hpp>

namespace np {

// The clinician's side of chart connection: create a case from the code the
// patient shows, read it, record a review decision and activate it. Every
// result is the case as the server now has it.
//
// Failures: an answer outside 200 to 299 is an ApiException of its status
// (fallback code "FORBIDDEN" for 403, else "HTTP_ERROR"); a lost connection,
// a time-out or a body that is no JSON object is the one network error
// (status 0, NETWORK_REQUEST_FAILED); a "data" that is no object, or a case
// that breaks its rules, is a FormatException. Nothing is retried.
class ProviderPatientLinkApi {
public:
    virtual ~ProviderPatientLinkApi() = default;

    // POST /api/v2/patient-link/cases with the key in "Idempotency-Key".
    virtual QCoro::Task<ProviderPatientLinkCase>
    createCase(QString patientId, QString pairingCode, QList<ProviderPatientLinkEvidence> evidence,
               QString idempotencyKey, bool patientRequestOrConsent, bool requiresSecondReview) = 0;
    // GET /api/v2/patient-link/cases/{caseId}?patientId=
    virtual QCoro::Task<ProviderPatientLinkCase> getCase(QString caseId, QString patientId) = 0;
    // POST /api/v2/patient-link/cases/{caseId}/first-review, or
    // /second-review when `secondReview` is set.
    virtual QCoro::Task<ProviderPatientLinkCase> reviewCase(QString caseId, qint64 expectedVersion,
                                                            QString outcome, QString patientId,
                                                            QString reasonCode, bool secondReview) = 0;
    // POST /api/v2/patient-link/cases/{caseId}/activate
    virtual QCoro::Task<ProviderPatientLinkCase> activateCase(QString caseId, qint64 expectedVersion,
                                                              QString patientId) = 0;

    // "provider-patient-link-" and 36 lower-case hexadecimal digits of 18
    // secure random bytes: a fresh key for every create request, so that
    // the server can tell a repeated delivery from a new case.
    static QString newIdempotencyKey();
};

// The cases over the session's authorised client, without the guard's
// refresh: a refused token reaches the caller as its ApiException 401.
class HttpProviderPatientLinkApi final : public ProviderPatientLinkApi {
public:
    explicit HttpProviderPatientLinkApi(AuthorizedClient client);

    QCoro::Task<ProviderPatientLinkCase> createCase(QString patientId, QString pairingCode,
                                                    QList<ProviderPatientLinkEvidence> evidence,
                                                    QString idempotencyKey, bool patientRequestOrConsent,
                                                    bool requiresSecondReview) override;
    QCoro::Task<ProviderPatientLinkCase> getCase(QString caseId, QString patientId) override;
    QCoro::Task<ProviderPatientLinkCase> reviewCase(QString caseId, qint64 expectedVersion, QString outcome,
                                                    QString patientId, QString reasonCode,
                                                    bool secondReview) override;
    QCoro::Task<ProviderPatientLinkCase> activateCase(QString caseId, qint64 expectedVersion,
                                                      QString patientId) override;

    // The requests, as sent. Ids and texts are trimmed; a case id goes into
    // the path as one component (std::invalid_argument when it is empty,
    // "." or ".."), the patient id of a read into the query form-encoded.
    static ApiRequest createRequest(const QString &patientId, const QString &pairingCode,
                                    const QList<ProviderPatientLinkEvidence> &evidence,
                                    const QString &idempotencyKey, bool patientRequestOrConsent,
                                    bool requiresSecondReview);
    static ApiRequest getRequest(const QString &caseId, const QString &patientId);
    static ApiRequest reviewRequest(const QString &caseId, qint64 expectedVersion, const QString &outcome,
                                    const QString &patientId, const QString &reasonCode, bool secondReview);
    static ApiRequest activateRequest(const QString &caseId, qint64 expectedVersion,
                                      const QString &patientId);

    // The case in the answer's "data"; FormatException "Chart-connection
    // response is incomplete" when "data" is missing or no object.
    static ProviderPatientLinkCase caseOf(const nlohmann::ordered_json &answer);

private:
    QCoro::Task<ProviderPatientLinkCase> send(ApiRequest request) const;

    AuthorizedClient m_client;
};

// A client for the signed-in state of the moment, made again whenever it
// changes; callers read it at each request. It holds no token: the
// authorised client takes the current one for every request.
extern const Provider<ProviderPatientLinkApi> providerPatientLinkApiProvider;

} // namespace np
