#pragma once

#include "app/care_team/problem_review_queue_models.h"
#include "app/net/api_request.h"
#include "app/session/authorized_client.h"
#include "app/session/rate_limit_monitor.h"
#include "app/session/rest_json_client.h"
#include "foundation/provider.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <memory>

namespace np {

// The REST client of the problem review queue pilot. Every request goes
// through the session's authorised client (its one refresh and retry when
// the server refuses the token) and names the pilot in the client-surface
// header, so the backend can tell pilot traffic apart.
//
// Failures: an answer outside 200 to 299 is an ApiException of its status;
// a lost connection or a body that is no JSON object is the one network
// error; a "data" that is not an object, or one of the queue's lists that is
// not a list, is a FormatException.
class ProblemReviewQueueService {
public:
    explicit ProblemReviewQueueService(AuthorizedClient client);

    static constexpr char clientSurfaceHeader[] = "x-np-client-surface";
    static constexpr char clientSurface[] = "problem_review_queue_frontend_pilot";
    static constexpr int historyLimit = 50;

    // GET /api/v2/nlp/patients/{patientId}/problem-review-queue
    QCoro::Task<ProblemReviewQueueListResponse> listPatientQueue(QString patientId, QStringList statuses,
                                                                 bool includeDeferred, bool deferredOnly,
                                                                 int limit, int offset) const;
    // GET /api/v2/nlp/problem-review-queue/{queueItemId}, with its history and run.
    QCoro::Task<ProblemReviewQueueDetailResponse> getQueueItemDetail(QString queueItemId) const;
    // GET /api/v2/nlp/problem-review-queue/{queueItemId}/specificity-suggestions?mode=deterministic
    QCoro::Task<ProblemReviewSpecificityResponse>
    getDeterministicSpecificitySuggestions(QString queueItemId) const;
    // POST /api/v2/nlp/problem-review-queue/{queueItemId}/actions
    QCoro::Task<ProblemReviewQueueActionResponse> submitAction(QString queueItemId,
                                                               ProblemReviewQueueActionRequest request) const;

    // The requests, as sent.
    static ApiRequest listRequest(const QString &patientId, const QStringList &statuses, bool includeDeferred,
                                  bool deferredOnly, int limit, int offset);
    static ApiRequest detailRequest(const QString &queueItemId);
    static ApiRequest specificityRequest(const QString &queueItemId);
    static ApiRequest actionRequest(const QString &queueItemId,
                                    const ProblemReviewQueueActionRequest &request);

    // The answer's "data": an empty object when missing or null; anything
    // else that is no object raises FormatException.
    static nlohmann::ordered_json dataOf(nlohmann::ordered_json answer);

private:
    RestJsonClient m_rest;
};

// "np-ui-", the action type, "-", the item id, "-", the clock's microseconds
// since the epoch, "-" and a secure random number below 2^31 - 1 in lower-case
// hexadecimal. A new key per submission; the guard's retry of one submission
// sends the same key.
QString buildProblemReviewIdempotencyKey(const QString &actionType, const QString &queueItemId);

// The service on the session's authorised client, which takes the current
// token at each attempt: the service itself holds none.
extern const Provider<ProblemReviewQueueService> problemReviewQueueServiceProvider;

} // namespace np
