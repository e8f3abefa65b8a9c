/*
 * Builds and sends the review queue's requests and turns the answers into models. Each public
 * coroutine has a static builder make its whole request, awaits it on m_rest, unwraps the answer
 * with dataOf and hands the result to the response model's fromJson. The builders keep no state,
 * so a request can be examined without being sent. The key builder at the end stands apart from
 * the class: nothing here calls it.
 */
#include "app/care_team/problem_review_queue_service.h"

#include "app/net/api_exception.h"
#include "app/session/rest_json_client.h"
#include "app/session/session_expired_exception.h"
#include "foundation/clock.h"
#include "foundation/format_exception.h"
#include "foundation/provider_container.h"
#include "foundation/secure_random.h"

#include <QtEndian>

#include <utility>

namespace np {

namespace {

using Json = nlohmann::ordered_json;

const QString kNlpPath = QStringLiteral("/api/v2/nlp");

QString flag(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// Changes the request it is given and returns that same object. The builders return ApiRequest by
// value, so they hand out a copy and never a reference to their own local.
ApiRequest &withSurface(ApiRequest &request)
{
    return request.withHeader(QByteArray(ProblemReviewQueueService::clientSurfaceHeader),
                              QByteArray(ProblemReviewQueueService::clientSurface));
}

// Returns the path by value, so a caller can add a further part such as "actions" without
// affecting other requests.
ApiPath queueItemPath(const QString &queueItemId)
{
    ApiPath path(kNlpPath);
    path.literal(u"problem-review-queue").segment(queueItemId);
    return path;
}

// Uniform over 0 to 2^31 - 2: a draw of 31 bits that lands on 2^31 - 1 is drawn again.
quint32 secureRandomBelowIntMax()
{
    // Serves both as the mask that keeps 31 bits and as the one masked value that is refused:
    // 0x80000005 becomes 5 and is returned, 0xffffffff becomes 0x7fffffff and is drawn again.
    // Taking a remainder instead would make 0 twice as likely as any other number.
    constexpr quint32 bound = 0x7fffffffu;
    for (;;) {
        // Four bytes are exactly what the quint32 read below consumes; the two sizes must change
        // together.
        const QByteArray bytes = secureRandomBytes(4);
        const quint32 draw = qFromLittleEndian<quint32>(bytes.constData()) & bound;
        if (draw < bound)
            return draw;
    }
}

} // namespace

ProblemReviewQueueService::ProblemReviewQueueService(AuthorizedClient client)
    : m_rest(std::move(client))
{
}

ApiRequest ProblemReviewQueueService::listRequest(const QString &patientId, const QStringList &statuses,
                                                  bool includeDeferred, bool deferredOnly, int limit,
                                                  int offset)
{
    ApiPath path(kNlpPath);
    path.literal(u"patients").segment(patientId).literal(u"problem-review-queue");
    ApiRequest request = ApiRequest::get(path);
    // With no statuses the parameter is left out altogether; "a" and "b" are sent as the single
    // value "a,b".
    if (!statuses.isEmpty())
        request.withQuery(QStringLiteral("status"), statuses.join(u','));
    // Both flags are sent even when false. The limit and offset go out as given, so their range is
    // the caller's concern.
    request.withQuery(QStringLiteral("includeDeferred"), flag(includeDeferred))
        .withQuery(QStringLiteral("deferredOnly"), flag(deferredOnly))
        .withQuery(QStringLiteral("limit"), QString::number(limit))
        .withQuery(QStringLiteral("offset"), QString::number(offset));
    return withSurface(request);
}

ApiRequest ProblemReviewQueueService::detailRequest(const QString &queueItemId)
{
    ApiRequest request = ApiRequest::get(queueItemPath(queueItemId));
    // Asks for the first page of the history only, at most historyLimit entries from offset 0.
    request.withQuery(QStringLiteral("includeActionHistory"), QStringLiteral("true"))
        .withQuery(QStringLiteral("includeRunContext"), QStringLiteral("true"))
        .withQuery(QStringLiteral("historyLimit"), QString::number(historyLimit))
        .withQuery(QStringLiteral("historyOffset"), QStringLiteral("0"));
    return withSurface(request);
}

ApiRequest ProblemReviewQueueService::specificityRequest(const QString &queueItemId)
{
    ApiRequest request = ApiRequest::get(queueItemPath(queueItemId).literal(u"specificity-suggestions"));
    request.withQuery(QStringLiteral("mode"), QStringLiteral("deterministic"));
    return withSurface(request);
}

ApiRequest ProblemReviewQueueService::actionRequest(const QString &queueItemId,
                                                    const ProblemReviewQueueActionRequest &action)
{
    ApiRequest request = ApiRequest::post(queueItemPath(queueItemId).literal(u"actions"), action.toJson());
    return withSurface(request);
}

Json ProblemReviewQueueService::dataOf(Json answer)
{
    // An answer that is no object counts as one without "data"; only a "data" that is present with
    // the wrong type throws.
    if (!answer.is_object())
        return Json::object();
    const auto data = answer.find("data");
    // The end test must come first, because the end iterator may not be dereferenced.
    if (data == answer.end() || data->is_null())
        return Json::object();
    if (!data->is_object())
        throw FormatException(QStringLiteral("Problem review answer: \"data\" is not an object"));
    // The answer is this function's own copy, so its subtree can be moved out; without the move
    // the whole tree would be copied.
    return std::move(*data);
}

// The arguments are taken by value because the coroutine frame must own them across the co_await.
// The service itself is not copied into the frame, so it should outlive the running task.
QCoro::Task<ProblemReviewQueueListResponse>
ProblemReviewQueueService::listPatientQueue(QString patientId, QStringList statuses, bool includeDeferred,
                                            bool deferredOnly, int limit, int offset) const
{
    ApiRequest request = listRequest(patientId, statuses, includeDeferred, deferredOnly, limit, offset);
    Json answer = co_await m_rest.send(std::move(request));
    co_return ProblemReviewQueueListResponse::fromJson(dataOf(std::move(answer)));
}

QCoro::Task<ProblemReviewQueueDetailResponse>
ProblemReviewQueueService::getQueueItemDetail(QString queueItemId) const
{
    ApiRequest request = detailRequest(queueItemId);
    Json answer = co_await m_rest.send(std::move(request));
    // A missing "data" reaches the model as an empty object, so how absent members are treated is
    // decided in fromJson.
    co_return ProblemReviewQueueDetailResponse::fromJson(dataOf(std::move(answer)));
}

QCoro::Task<ProblemReviewSpecificityResponse>
ProblemReviewQueueService::getDeterministicSpecificitySuggestions(QString queueItemId) const
{
    ApiRequest request = specificityRequest(queueItemId);
    Json answer = co_await m_rest.send(std::move(request));
    co_return ProblemReviewSpecificityResponse::fromJson(dataOf(std::move(answer)));
}

QCoro::Task<ProblemReviewQueueActionResponse>
ProblemReviewQueueService::submitAction(QString queueItemId, ProblemReviewQueueActionRequest action) const
{
    // Built once: the guard's retry sends these very bytes, key included.
    ApiRequest request = actionRequest(queueItemId, action);
    Json answer = co_await m_rest.send(std::move(request));
    co_return ProblemReviewQueueActionResponse::fromJson(dataOf(std::move(answer)));
}

QString buildProblemReviewIdempotencyKey(const QString &actionType, const QString &queueItemId)
{
    // The clock is read in milliseconds, so the last three digits are zeros, as in
    // 1700000000000000. Two keys for the same action and item within one millisecond differ only
    // in their random part.
    const qint64 micros = Clock::current().now().toMSecsSinceEpoch() * 1000;
    // The four texts are passed in one arg() call, which fills all places in a single pass.
    // Chained calls would also replace a "%2" that happened to stand inside an action type or item
    // id. The random part is not padded: 255 is written "ff".
    return QStringLiteral("np-ui-%1-%2-%3-%4")
        .arg(actionType, queueItemId, QString::number(micros),
             QString::number(secureRandomBelowIntMax(), 16));
}

const Provider<ProblemReviewQueueService> problemReviewQueueServiceProvider([](Ref &ref) {
    return std::make_shared<ProblemReviewQueueService>(*ref.read(authorizedClientProvider));
});

} // namespace np
