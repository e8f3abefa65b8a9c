/*
 * Runs the problem review queue service against the fixture's contract backend and checks both
 * directions: the exact request lines, headers and body that go out, and the typed responses or
 * exceptions made from what comes back. The service is read from the provider container. A call
 * meant to succeed is driven by runTask, one meant to fail by failureOf. Where a test needs a
 * special answer, it queues it with answerNext or a fault just before the call that should receive
 * it.
 */
#include "app/care_team/problem_review_queue_service.h"
#include "app/session/rest_json_client.h"
#include "foundation/format_exception.h"
#include "tests/care_team/problem_review_fixture.h"

#include <QRegularExpression>

namespace np::test {
namespace {

class ProblemReviewService : public ProblemReviewFixture {
protected:
    ProblemReviewQueueService &service() { return *container().read(problemReviewQueueServiceProvider); }
};

TEST_F(ProblemReviewService, SendsEachCallOnItsPathWithTheQueryInOrderAndThePilotHeader)
{
    // After the statuses come includeDeferred, deferredOnly, limit and offset, so false, true, 25,
    // 0 must appear in that order in the expected query below.
    const ProblemReviewQueueListResponse page = runTask(service().listPatientQueue(
        QStringLiteral("patient-1"), {QStringLiteral("pending")}, false, true, 25, 0));
    // An empty status list drops the status parameter altogether instead of sending it empty.
    const ProblemReviewQueueListResponse all =
        runTask(service().listPatientQueue(QStringLiteral("patient-1"), {}, true, false, 10, 20));
    const ProblemReviewQueueDetailResponse detail =
        runTask(service().getQueueItemDetail(QStringLiteral("prq-patient-1-33")));
    const ProblemReviewSpecificityResponse specificity =
        runTask(service().getDeterministicSpecificitySuggestions(QStringLiteral("prq-patient-1-1")));
    // The three unset optionals must be absent from the JSON body, not written as null.
    ProblemReviewQueueActionRequest accept{QStringLiteral("accept_recommendation"),
                                           QStringLiteral("np-ui-test-1"),
                                           1,
                                           std::nullopt,
                                           std::nullopt,
                                           std::nullopt};
    // Submitted last because it changes the item, and because lastReviewRequest() below has to
    // return this POST.
    runTask(service().submitAction(QStringLiteral("prq-patient-1-1"), accept));

    // The whole list is compared as text, so an extra request, a missing one or a reordered query
    // parameter fails here.
    EXPECT_EQ(
        reviewRequests(),
        QStringList({
            QStringLiteral("GET /api/v2/nlp/patients/patient-1/problem-review-queue"
                           "?status=pending&includeDeferred=false&deferredOnly=true&limit=25&offset=0"),
            QStringLiteral("GET /api/v2/nlp/patients/patient-1/problem-review-queue"
                           "?includeDeferred=true&deferredOnly=false&limit=10&offset=20"),
            QStringLiteral(
                "GET /api/v2/nlp/problem-review-queue/prq-patient-1-33"
                "?includeActionHistory=true&includeRunContext=true&historyLimit=50&historyOffset=0"),
            QStringLiteral("GET /api/v2/nlp/problem-review-queue/prq-patient-1-1/specificity-suggestions"
                           "?mode=deterministic"),
            QStringLiteral("POST /api/v2/nlp/problem-review-queue/prq-patient-1-1/actions"),
        }));
    // Requests outside the NLP prefix are skipped; the header rules are checked just for this API,
    // GETs included.
    for (const ContractRequest &request : backend.requests()) {
        if (!request.path.startsWith(QLatin1String("/api/v2/nlp/")))
            continue;
        EXPECT_EQ(request.header("x-np-client-surface"), QByteArray("problem_review_queue_frontend_pilot"));
        EXPECT_EQ(request.header("authorization"), QByteArray("Bearer ") + token.toUtf8());
        EXPECT_EQ(request.header("content-type"), QByteArray("application/json"));
    }
    EXPECT_EQ(lastReviewRequest().body,
              QByteArray(R"({"actionType":"accept_recommendation","requestIdempotencyKey":"np-ui-test-1",)"
                         R"("expectedVersion":1})"));

    // What came back was read.
    EXPECT_EQ(page.items.size(), 2) << "only the deferred pending items";
    EXPECT_EQ(page.pagination.total, 2);
    EXPECT_EQ(all.pagination.offset, 20);
    // A full page of ten at offset 20 needs at least 30 items in the contract's data for this
    // patient.
    EXPECT_EQ(all.items.size(), 10);
    EXPECT_EQ(detail.queueItem.status(), QStringLiteral("accepted"));
    EXPECT_EQ(detail.actionHistory.size(), 1);
    ASSERT_TRUE(detail.runContext);
    EXPECT_FALSE(specificity.outcome().isEmpty());
    // Reads the contract's own record, which shows that the action took effect on the backend and
    // was not merely answered.
    EXPECT_EQ(review->item(QStringLiteral("prq-patient-1-1"))->at("status"), "accepted");
}

TEST_F(ProblemReviewService, IdsGoIntoThePathAsOneEncodedSegment)
{
    // Left raw, the slash would split the path segment and the question mark would start the
    // query. Encoded, the id stays one segment and the contract answers 404 for it.
    const auto failure = failureOf(service().getQueueItemDetail(QStringLiteral("a/b?c d")));
    EXPECT_EQ(apiErrorOf(failure).statusCode(), 404);
    EXPECT_EQ(reviewRequests().last(), QStringLiteral("GET /api/v2/nlp/problem-review-queue/a%2Fb%3Fc%20d"
                                                      "?includeActionHistory=true&includeRunContext=true"
                                                      "&historyLimit=50&historyOffset=0"));
    // The dots stay as they are, but the slash becomes %2F, so the id cannot climb out of its
    // segment. The two statuses share one parameter, and their comma is encoded as %2C.
    const auto list = failureOf(service().listPatientQueue(
        QStringLiteral("../patient-1"), {QStringLiteral("pending"), QStringLiteral("accepted")}, false, false,
        25, 0));
    EXPECT_EQ(apiErrorOf(list).statusCode(), 403);
    EXPECT_EQ(reviewRequests().last(),
              QStringLiteral("GET /api/v2/nlp/patients/..%2Fpatient-1/problem-review-queue"
                             "?status=pending%2Caccepted&includeDeferred=false"
                             "&deferredOnly=false&limit=25&offset=0"));
}

TEST_F(ProblemReviewService, IdempotencyKeyNamesActionItemTimeAndASecureRandom)
{
    // A fixed clock lets the time part of the key be compared exactly.
    clock.setNow(QDateTime(QDate(2026, 2, 3), QTime(4, 5, 6, 789), Qt::UTC));
    const QRegularExpression form(QStringLiteral("^np-ui-defer-prq-7-(\\d+)-([0-9a-f]+)$"));
    QSet<QString> randoms;
    for (int i = 0; i < 20; ++i) {
        const QString key =
            buildProblemReviewIdempotencyKey(QStringLiteral("defer"), QStringLiteral("prq-7"));
        const QRegularExpressionMatch match = form.match(key);
        ASSERT_TRUE(match.hasMatch()) << key.toStdString();
        // The key carries microseconds made from a millisecond clock, so with 789 ms set here the
        // number ends in 789000.
        EXPECT_EQ(match.captured(1), QString::number(clock.now().toMSecsSinceEpoch() * 1000));
        const QString random = match.captured(2);
        EXPECT_TRUE(random == u"0" || !random.startsWith(u'0')) << "no leading zeros";
        bool ok = false;
        // The bound is 2^31 - 2, or 7ffffffe in hex, so the random part has at most eight digits.
        EXPECT_LE(random.toULongLong(&ok, 16), 2147483646ULL);
        EXPECT_TRUE(ok);
        randoms.insert(random);
    }
    // The clock stands still, so only the random part can tell the keys apart. More than 15
    // distinct values out of 20 leaves room for up to four chance repeats.
    EXPECT_GT(randoms.size(), 15) << "each submission gets a key of its own";
}

TEST_F(ProblemReviewService, RefusalsAreApiExceptionsOfTheirStatusAndCode)
{
    // Expected version 0 is behind the item, which the first test accepts at version 1, so the
    // contract answers with a conflict.
    ProblemReviewQueueActionRequest stale{QStringLiteral("reject"),
                                          QStringLiteral("np-ui-stale"),
                                          0,
                                          QStringLiteral("other"),
                                          std::nullopt,
                                          std::nullopt};
    const ApiException conflict =
        apiErrorOf(failureOf(service().submitAction(QStringLiteral("prq-patient-1-1"), stale)));
    EXPECT_EQ(conflict.statusCode(), 409);
    EXPECT_EQ(conflict.code(), QStringLiteral("RESOLUTION_VERSION_CONFLICT"));

    // With the route switched off, even an existing item gives 404.
    review->setDeployed(ProblemReviewContract::Route::specificity, false);
    const ApiException missing = apiErrorOf(
        failureOf(service().getDeterministicSpecificitySuggestions(QStringLiteral("prq-patient-1-1"))));
    EXPECT_EQ(missing.statusCode(), 404);

    // The body holds no error code, so FORBIDDEN has to be derived from the status.
    answerNext("GET", queuePattern(), ContractReply::text(403, "{}", "application/json"));
    const ApiException forbidden = apiErrorOf(failureOf(service().listPatientQueue(
        QStringLiteral("patient-1"), {QStringLiteral("pending")}, false, false, 25, 0)));
    EXPECT_EQ(forbidden.statusCode(), 403);
    EXPECT_EQ(forbidden.code(), QStringLiteral("FORBIDDEN"));

    // A body that is not JSON must not hide the status: 500 is kept and the code falls back to
    // HTTP_ERROR.
    answerNext("GET", detailPattern(), ContractReply::text(500, "oops", "text/plain"));
    const ApiException broken =
        apiErrorOf(failureOf(service().getQueueItemDetail(QStringLiteral("prq-patient-1-1"))));
    EXPECT_EQ(broken.statusCode(), 500);
    EXPECT_EQ(broken.code(), QStringLiteral("HTTP_ERROR"));
}

TEST_F(ProblemReviewService, BodiesThatAreNoObjectAndLostAnswersAreTheNetworkError)
{
    const auto detail = [this] { return service().getQueueItemDetail(QStringLiteral("prq-patient-1-1")); };
    // The second fault is valid JSON with status 200, but an array at the top level counts as no
    // usable answer, just like the other two.
    const ContractFault faults[] = {ContractFault::malformedBody(),
                                    ContractFault::answer(ContractReply::json(200, Json::array({1, 2}))),
                                    ContractFault::dropConnection()};
    for (const ContractFault &fault : faults) {
        ContractFault times = fault;
        // The network library sends a dropped GET again; every try is dropped.
        times.times = 4;
        backend.injectFault("GET", detailPattern(), times);
        const ApiException error = apiErrorOf(failureOf(detail()));
        EXPECT_EQ(error.statusCode(), 0);
        EXPECT_EQ(error.code(), RestJsonClient::networkErrorCode);
        EXPECT_EQ(error.message(), RestJsonClient::networkErrorMessage);
        // A fault set for four answers may not be used up by one call; what remains would spoil
        // the next round.
        backend.clearFaults();
    }
}

TEST_F(ProblemReviewService, DataOfTheWrongKindIsAFormatErrorAndMissingDataTakesDefaults)
{
    // The envelope is a proper object, so the failure comes from reading its data and is a
    // FormatException, not the network error.
    answerNext("GET", detailPattern(),
               ContractReply::json(200, {{"success", true}, {"data", Json::array()}}));
    EXPECT_TRUE(failedWith<FormatException>(
        failureOf(service().getQueueItemDetail(QStringLiteral("prq-patient-1-1")))));

    // Here items is the object {"id": "x"} where a list is expected.
    answerNext("GET", queuePattern(), ContractReply::json(200, {{"data", {{"items", {{"id", "x"}}}}}}));
    EXPECT_TRUE(failedWith<FormatException>(failureOf(service().listPatientQueue(
        QStringLiteral("patient-1"), {QStringLiteral("pending")}, false, false, 25, 0))));

    // Null data is treated as missing and gives an empty page, not an error.
    answerNext("GET", queuePattern(), ContractReply::json(200, {{"success", true}, {"data", nullptr}}));
    const ProblemReviewQueueListResponse empty = runTask(service().listPatientQueue(
        QStringLiteral("patient-1"), {QStringLiteral("pending")}, false, false, 25, 0));
    EXPECT_TRUE(empty.items.isEmpty());
    EXPECT_EQ(empty.pagination.limit, 25);

    answerNext("GET", specificityPattern(), ContractReply::json(200, {{"success", true}}));
    const ProblemReviewSpecificityResponse none =
        runTask(service().getDeterministicSpecificitySuggestions(QStringLiteral("prq-patient-1-1")));
    EXPECT_EQ(none.outcome(), QStringLiteral("no_recommendation"));
}

TEST_F(ProblemReviewService, AServerIgnoringThePageSizeIsReadWhole)
{
    // 2,000 items of 4 KiB, about 8 MB: under the request path's body cap.
    const Json large = ProblemReviewContract::largeQueueAnswer(2000, 4096);
    answerNext("GET", queuePattern(), ContractReply::json(200, large));
    const ProblemReviewQueueListResponse page = runTask(service().listPatientQueue(
        QStringLiteral("patient-1"), {QStringLiteral("pending")}, false, false, 25, 0));
    // Must stop the test on failure, since last() below needs a non-empty list.
    ASSERT_EQ(page.items.size(), 2000);
    // The limit reflects the 2000 items received, not the 25 asked for.
    EXPECT_EQ(page.pagination.limit, 2000);
    EXPECT_GT(page.items.last().payload().at("evidenceText").get_ref<const std::string &>().size(), 4000u);
}

} // namespace
} // namespace np::test
