/*
 * Exercises the ambient operation gateway against the contract backend, from listing profiles and
 * starting an operation to polling, retrying and closing. The usual pattern is to inject a fault
 * or set a path, make one gateway call, and compare the status, code and superseded flag of its
 * WorkspaceOutcome. A fault marked once() serves a single matching request, so it is injected just
 * before the call it is meant for. Calls that must be caught midway are held at the backend, and
 * released after the test has changed the clock, the session or the reporting flag.
 */
#include "tests/ambient/ambient_gateway_fixture.h"

#include "app/ambient/ambient_recovery_request.h"

#include <gtest/gtest.h>

#include <functional>

namespace np::test {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using AmbientGateway = AmbientGatewayTest;

// Awaits the task and drops its result, so calls with different result types fit one Task<void>
// signature. An exception from the task passes through co_await to whoever awaits this one, which
// is what lets failureOf still see it. The task is taken by value, so the coroutine owns it while
// suspended.
template<typename T>
QCoro::Task<void> discard(QCoro::Task<T> task)
{
    co_await std::move(task);
}

// What "current" answers when the encounter has no operation. The operation key has to be there
// with a null value; a reply without the key is refused, as OperationRepliesMustAnswerTheirCall
// shows.
const Json kNoOperation{{"contractVersion", "ambient-master-note-operation-v1"}, {"operation", nullptr}};

// Runs the encounter's operation to its end: one read per poll of its path.
AmbientNoteOperation readUntilStopped(SessionAmbientOperationGateway &gateway, const QString &operationId)
{
    // Ten reads bound the loop, so a path that does not end within them fails the test by
    // exception instead of hanging it. A read that fails is not caught here either, so inject
    // faults only before calling this.
    for (int poll = 0; poll < 10; ++poll) {
        AmbientNoteOperation operation = runTask(gateway.read(operationId));
        if (!operation.isProcessing())
            return operation;
    }
    throw std::runtime_error("the operation never stopped");
}

// Follows an operation on the backend's default path, with no fault injected: no current
// operation, then queued, then succeeded with a note. It also pins the request details the server
// sees, which the other tests take for granted.
TEST_F(AmbientGateway, AnOperationRunsFromStartToTheDraftTheWorkspaceServes)
{
    const auto gateway = makeAmbientGateway();
    EXPECT_TRUE(gateway->isCurrent());
    EXPECT_NO_THROW(runTask(gateway->verifyEncounter(kAmbientPatient)));

    const QList<CanonicalNoteProfile> profiles = runTask(gateway->profiles());
    ASSERT_EQ(profiles.size(), 1);
    EXPECT_EQ(profiles[0].noteTypeKey(), QStringLiteral("progress-note"));
    EXPECT_EQ(profiles[0].loincCode(), QStringLiteral("11506-3"));
    // Before the start there is nothing to report, and that is an empty optional and not a
    // failure.
    EXPECT_EQ(runTask(gateway->current()), std::nullopt);

    const AmbientNoteOperation started = runTask(gateway->start(generationRequest()));
    EXPECT_EQ(started.status(), AmbientOperationStatus::queued);
    const auto sent = requestsTo("POST", kOperations);
    ASSERT_EQ(sent.size(), 1);
    // Compares with a second request built from the same arguments, so the body has to come out
    // byte for byte the same each time it is built.
    EXPECT_EQ(sent[0].body, generationRequest().body().toUtf8());
    EXPECT_EQ(sent[0].header("content-type"), QByteArray("application/json"));
    EXPECT_EQ(sent[0].header("cache-control"), QByteArray("no-store"));

    const AmbientNoteOperation done = readUntilStopped(*gateway, kOperationId);
    ASSERT_EQ(done.status(), AmbientOperationStatus::succeeded);
    ASSERT_TRUE(done.noteId());
    EXPECT_TRUE(demo.workspace->draft(*done.noteId())) << "the draft it names exists";
    // The same operation reached by the encounter alone, without its id, must name the same note
    // as the read did.
    const auto current = runTask(gateway->current());
    ASSERT_TRUE(current);
    EXPECT_EQ(current->noteId(), done.noteId());
    const auto get = requestsTo("GET", kCurrent).last();
    EXPECT_EQ(get.header("content-type"), QByteArray("application/json")) << "also on a GET";
    EXPECT_EQ(get.header("accept"), QByteArray("application/json"));
}

TEST_F(AmbientGateway, AStoppedOperationIsRetriedOnceItsNewInferenceIsAcknowledged)
{
    // The operation stops with an error that allows a retry. The error belongs to the first run:
    // after the retry the same operation reads on to succeeded.
    ambient->setPath(kAmbientEncounter, path(1, QStringLiteral("AMBIENT_GENERATION_INVALID")));
    const auto gateway = makeAmbientGateway();
    runTask(gateway->start(generationRequest()));
    const AmbientNoteOperation stopped = readUntilStopped(*gateway, kOperationId);
    ASSERT_EQ(stopped.status(), AmbientOperationStatus::needsAttention);
    ASSERT_TRUE(stopped.canRetry());

    const AmbientRecoveryRequest recovery(true, stopped, QStringLiteral("0123456789abcdef0123456789abcdef"));
    // An answer that did not move the recovery revision on is no answer to
    // this request, even when the server acted on it.
    const qint64 unchanged = stopped.recoveryRevision();
    // The rewrite changes the reply after the backend has handled the request. The backend has
    // therefore moved its revision on by one, while the gateway sees the old number and must
    // refuse the answer.
    backend.injectFault("POST", kRetry, ContractFault::rewritten([unchanged](ContractReply &reply) {
                                            Json body = Json::parse(reply.body.toStdString());
                                            body["recoveryRevision"] = unchanged;
                                            reply.body = QByteArray::fromStdString(body.dump());
                                        }).once());
    // The reply itself was a success, so the 503 and its code come from the gateway's own check of
    // the body.
    const auto outcome = WorkspaceOutcome::of(failureOf(gateway->retry(recovery)));
    EXPECT_EQ(outcome.status, 503);
    EXPECT_EQ(outcome.code, QStringLiteral("AMBIENT_OPERATION_RESPONSE_INVALID"));

    // The same recovery sent again: the server's replay is one revision on.
    const AmbientNoteOperation retried = runTask(gateway->retry(recovery));
    // If the operation stopped at revision r, the first send took the backend to r + 1. Sending
    // the same recovery again must answer r + 1 once more; r + 2 would mean the replay had been
    // counted as a second retry.
    EXPECT_EQ(retried.recoveryRevision(), stopped.recoveryRevision() + 1);
    EXPECT_EQ(requestsTo("POST", kRetry).last().body, recovery.body().toUtf8());
    EXPECT_EQ(readUntilStopped(*gateway, kOperationId).status(), AmbientOperationStatus::succeeded);
}

// Reply bodies are read up to 64 KiB; past it the status alone remains.
TEST_F(AmbientGateway, ReplyBodiesAreCappedAtTheirBound)
{
    struct Case {
        const char *name;
        int status;
        qsizetype size;
        std::optional<int> failure; // none: the call succeeds
        std::optional<QString> code;
    };
    const Json conflict{{"code", "AMBIENT_BUSY"}};
    // 64 KiB is 65'536 bytes, so the sizes sit on the bound and one past it. Losing the body
    // matters differently by status: a 200 without a readable body is no answer and becomes 503,
    // while a 409 keeps its status and loses just the code.
    const Case cases[] = {
        {"exactly 64 KiB", 200, 65'536, std::nullopt, std::nullopt},
        {"one byte over", 200, 65'537, 503, QStringLiteral("AMBIENT_OPERATION_RESPONSE_INVALID")},
        {"an error one byte over loses its code", 409, 65'537, 409, std::nullopt},
        {"an error at the bound keeps its code", 409, 65'536, 409, QStringLiteral("AMBIENT_BUSY")},
    };
    const auto gateway = makeAmbientGateway();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The padded document must suit the status: at the bound, the 200 has to be read as "no
        // operation", and the 409 has to carry a code that can be found. The extra padding key is
        // ignored in both.
        const QByteArray body = paddedTo(c.status == 200 ? kNoOperation : conflict, c.size);
        // Checks the test's own arithmetic first, since a body off by one byte would make the
        // cases at the bound prove nothing.
        ASSERT_EQ(body.size(), c.size);
        backend.injectFault(
            "GET", kCurrent,
            ContractFault::answer(ContractReply::text(c.status, body, "application/json")).once());
        if (!c.failure) {
            EXPECT_EQ(runTask(gateway->current()), std::nullopt);
            continue;
        }
        const auto outcome = WorkspaceOutcome::of(failureOf(gateway->current()));
        EXPECT_EQ(outcome.status, c.failure);
        EXPECT_EQ(outcome.code, c.code);
    }
}

TEST_F(AmbientGateway, StatusesAndCodesAreMappedAsTheCallersExpectThem)
{
    struct Case {
        const char *name;
        bool post; // start, else current
        ContractFault fault;
        int status;
        std::optional<QString> code;
    };
    // Answers with the given status and body in place of the backend's own reply.
    const auto json = [](int status, const Json &body) {
        return ContractFault::answer(ContractReply::json(status, body));
    };
    // The rows show which part of a reply wins. A failure status is passed on as it came, a
    // success the gateway cannot use becomes 503, and a reply that breaks off midway gives status
    // 0. A code is taken from the top level first and from the error object when that one is null,
    // and it is dropped when it is not in upper case. The 201 shows that a code is kept even where
    // the status is replaced.
    const Case cases[] = {
        {"a 2xx that start does not expect", true, json(201, {{"code", "AMBIENT_ODD"}}), 503,
         QStringLiteral("AMBIENT_ODD")},
        {"a code inside the error object", false, json(409, {{"error", {{"code", "AMBIENT_BUSY"}}}}), 409,
         QStringLiteral("AMBIENT_BUSY")},
        {"a null code falls back to the error object", false,
         json(500, {{"code", nullptr}, {"error", {{"code", "AMBIENT_DOWN"}}}}), 500,
         QStringLiteral("AMBIENT_DOWN")},
        {"a lower-case code is no code", false, json(422, {{"code", "ambient_busy"}}), 422, std::nullopt},
        {"a body that is not JSON", false, ContractFault::status(502, "<html>"), 502, std::nullopt},
        {"a forbidden call keeps its code", false, json(403, {{"code", "AMBIENT_FORBIDDEN"}}), 403,
         QStringLiteral("AMBIENT_FORBIDDEN")},
        {"success that is not JSON", false, ContractFault::malformedBody(), 503,
         QStringLiteral("AMBIENT_OPERATION_RESPONSE_INVALID")},
        {"success that is a list", false, json(200, Json::array()), 503,
         QStringLiteral("AMBIENT_OPERATION_RESPONSE_INVALID")},
        {"a reply cut short", false, ContractFault::truncatedBody(), 0, std::nullopt},
        {"a redirect is not followed", false,
         ContractFault::answer(
             {302, {{"Location", "/api/v2/encounters/enc-2/ambient-operations/current"}}, {}}),
         302, std::nullopt},
    };
    const auto gateway = makeAmbientGateway();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // One fault for one call: a leftover from an earlier row would otherwise answer the next
        // one.
        backend.injectFault(c.post ? "POST" : "GET", c.post ? kOperations : kCurrent, c.fault.once());
        const auto outcome = WorkspaceOutcome::of(c.post ? failureOf(gateway->start(generationRequest()))
                                                         : failureOf(gateway->current()));
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(outcome.code, c.code);
    }
    // Covers the whole table, including the 403: a forbidden call must neither renew the token nor
    // end the session.
    EXPECT_EQ(refreshRequests(), 0) << "only a 401 refreshes";
    EXPECT_TRUE(gateway->isCurrent());
}

// The id becomes part of the request path, so its form is checked before anything is sent. The 400
// is the gateway's own, which the unchanged request count proves.
TEST_F(AmbientGateway, AnOperationIdOfTheWrongFormIsRefusedWithoutARequest)
{
    const auto gateway = makeAmbientGateway();
    const auto before = backend.requests().size();
    // The first id has 11 characters where the accepted kOperationId has 17. The second contains a
    // slash, which would split the path into one more segment.
    for (const QString &id : {QStringLiteral("op-00000001"), QStringLiteral("op-000000/001")}) {
        SCOPED_TRACE(id.toStdString());
        const auto outcome = WorkspaceOutcome::of(failureOf(gateway->read(id)));
        EXPECT_EQ(outcome.status, 400);
        EXPECT_EQ(outcome.code, std::nullopt);
    }
    EXPECT_EQ(backend.requests().size(), before);
}

TEST_F(AmbientGateway, ARefusedTokenIsRefreshedOnceAndTheCallSentAgain)
{
    const auto gateway = makeAmbientGateway();
    // The fault covers the first attempt alone, so the attempt after the refresh reaches the
    // backend and gets its normal answer.
    backend.injectFault("GET", kCurrent, ContractFault::status(401).once());
    EXPECT_EQ(runTask(gateway->current()), std::nullopt);
    EXPECT_EQ(refreshRequests(), 1);
    const auto sent = requestsTo("GET", kCurrent);
    ASSERT_EQ(sent.size(), 2);
    // The second attempt must pick up the renewed token; sending the old one again would just be
    // refused again.
    EXPECT_NE(sent[0].bearerToken(), sent[1].bearerToken());
    EXPECT_EQ(sent[1].bearerToken(), currentToken());

    // Refused again after the refresh: the session ends, and that is the
    // call's answer rather than a change of clinician.
    ContractFault twice = ContractFault::status(401);
    // Two refusals cover the first attempt and the one after the refresh. With once() the second
    // attempt would succeed and the session would live on.
    twice.times = 2;
    backend.injectFault("GET", kCurrent, twice);
    const auto outcome = WorkspaceOutcome::of(failureOf(gateway->current()));
    EXPECT_EQ(outcome.status, 401);
    EXPECT_EQ(outcome.code, std::nullopt);
    // One refresh from the first half of the test and one from this call. A third would mean that
    // the gateway kept refreshing after the second refusal.
    EXPECT_EQ(refreshRequests(), 2);
    // The end of the session is announced through the event loop, so let it run before looking.
    settle();
    EXPECT_EQ(announced, QStringList{kSessionExpired});
    EXPECT_FALSE(gateway->isCurrent());
}

// The second attempt after a refreshed token decides anew whether the
// diagnostic reference may go: reporting withdrawn during the refresh sends
// it no more.
TEST_F(AmbientGateway, TheAttemptAfterARefreshCarriesAReferenceOnlyWhileReportingIsAllowed)
{
    const auto gateway = makeAmbientGateway();
    runTask(gateway->start(generationRequest()));
    // Two faults work together: the read is refused with 401, and the refresh this sets off is
    // held. That stops the call exactly between its two attempts.
    backend.injectFault("GET", kOperation, ContractFault::status(401).once());
    backend.injectFault("POST", CognitoAuthContract::basePath() + QStringLiteral("/refresh"),
                        ContractFault::hold().once());
    auto reading = gateway->read(kOperationId);
    ASSERT_TRUE(backend.waitForHeld(1));
    // The first attempt has already gone out with its reference by now. Changing the flag before
    // waitForHeld returns could take the reference from that attempt as well.
    reportingAllowed = false;
    backend.releaseHeld();
    EXPECT_EQ(runTask(std::move(reading)).operationId(), kOperationId);

    const auto sent = requestsTo("GET", kOperation);
    ASSERT_EQ(sent.size(), 2);
    // Both attempts belong to the same read, so a reference fixed once per call would show up in
    // both requests and fail the second check.
    EXPECT_TRUE(sent[0].header("x-diagnostic-ref"));
    EXPECT_FALSE(sent[1].header("x-diagnostic-ref"));
    EXPECT_EQ(sent[1].bearerToken(), currentToken());
}

// One deadline covers the guarded run as a whole.
TEST_F(AmbientGateway, TheDeadlineCoversTheGuardsRefreshAndRetry)
{
    const auto gateway = makeAmbientGateway();

    // A held reply: the request is given up at 20 seconds.
    backend.injectFault("GET", kCurrent, ContractFault::hold().once());
    auto waiting = gateway->current();
    ASSERT_TRUE(backend.waitForHeld(1));
    // 19'999 ms and then 1 ms more make the 20 seconds, so the two steps pin the deadline to the
    // millisecond. Settling is no use here, since the request is meant to stay held.
    advanceHeld(19'999ms);
    EXPECT_EQ(backend.heldCount(), 1) << "still waiting just before the deadline";
    advanceHeld(1ms);
    EXPECT_EQ(WorkspaceOutcome::of(failureOf(std::move(waiting))).status, 0);
    // Clears the held reply, so that the next waitForHeld(1) counts the refresh and not this
    // request.
    backend.releaseHeld();

    // A 401 whose refresh outlasts the deadline: no second attempt.
    backend.injectFault("GET", kCurrent, ContractFault::status(401).once());
    backend.injectFault("POST", CognitoAuthContract::basePath() + QStringLiteral("/refresh"),
                        ContractFault::hold().once());
    const auto before = requestsTo("GET", kCurrent).size();
    auto refreshing = gateway->current();
    ASSERT_TRUE(backend.waitForHeld(1));
    // The whole 20 seconds pass while the refresh is held, and the first attempt has used almost
    // none of them. A deadline set anew for each attempt would let the second one go out.
    advanceHeld(20s);
    EXPECT_EQ(WorkspaceOutcome::of(failureOf(std::move(refreshing))).status, 0);
    backend.releaseHeld();
    settle();
    // The one extra request is the refused first attempt. The refresh is released and settled
    // before counting, so a late second attempt would have had its chance to appear.
    EXPECT_EQ(requestsTo("GET", kCurrent).size(), before + 1) << "the retry would start past the deadline";

    // Running out of time is a failure of the call, not of the session.
    EXPECT_TRUE(gateway->isCurrent());
}

// A call outlived by its clinician or its gateway ends as superseded,
// whatever the server then answers, and a later call sends nothing.
TEST_F(AmbientGateway, SignOutOrCloseDuringACallEndsItAsSuperseded)
{
    struct Case {
        const char *name;
        ContractFault fault;
        bool closing;
    };
    const Case cases[] = {
        {"signed out, then answered", ContractFault::hold(), false},
        {"signed out, then failed", ContractFault::hold(), false},
        {"closed, then answered", ContractFault::hold(), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A row that signed out leaves no clinician behind, so the next one signs in again. The
        // gateway is also made anew for each row, because one that has lost its clinician or was
        // closed stays unusable.
        if (!AuthService::clinicalWorkspaceBinding())
            signInClinician();
        const auto gateway = makeAmbientGateway();
        backend.injectFault("GET", kCurrent, c.fault.once());
        auto call = discard(gateway->current());
        ASSERT_TRUE(backend.waitForHeld(1));
        if (c.closing) {
            // Closing twice must do no harm; TearDown closes this gateway once more.
            gateway->close();
            gateway->close();
        } else {
            authState().logout();
        }
        EXPECT_FALSE(gateway->isCurrent());
        // The row's name chooses the reply: a name ending in "failed" gets a 500, the others the
        // backend's normal answer. Renaming a row can therefore change what it tests.
        if (std::string(c.name).ends_with("failed"))
            backend.releaseHeld(ContractReply::error(500, "AMBIENT_DOWN", "down"));
        else
            backend.releaseHeld();
        EXPECT_TRUE(WorkspaceOutcome::of(failureOf(std::move(call))).superseded);
        // Counted after the held call has ended, so the comparison below sees nothing but what the
        // later read might send.
        const auto sent = backend.requests().size();
        EXPECT_TRUE(WorkspaceOutcome::of(failureOf(gateway->read(kOperationId))).superseded);
        EXPECT_EQ(backend.requests().size(), sent);
    }
    // None of the rows may try to renew a token: a superseded call is over, whatever reply it
    // gets.
    EXPECT_EQ(refreshRequests(), 0);
}

// verifyEncounter tells two kinds of failure apart: an encounter that is readable but the wrong
// one, or deleted, is a 403 with its own code, and a reply without an encounter in it is a 503.
TEST_F(AmbientGateway, TheEncounterMustBeThePatientsAndNotDeleted)
{
    struct Case {
        const char *name;
        std::function<void(Json &)> shape;
        std::optional<int> failure;
        std::optional<QString> code;
    };
    const QString changed = QStringLiteral("AMBIENT_ENCOUNTER_CONTEXT_CHANGED");
    // Each row changes one thing in an otherwise valid encounter. The null patient_id row shows
    // that the snake key is passed over when null, so that the camel key decides; the deletion
    // rows show that either spelling is enough to refuse.
    const Case cases[] = {
        {"as stored", [](Json &) {}, std::nullopt, std::nullopt},
        {"snake id null, camel id matches",
         [](Json &data) {
             data["patient_id"] = nullptr;
             data["patientId"] = "patient-1";
         },
         std::nullopt, std::nullopt},
        {"another patient", [](Json &data) { data["patient_id"] = "patient-2"; }, 403, changed},
        {"another encounter", [](Json &data) { data["id"] = "enc-2"; }, 403, changed},
        {"deleted", [](Json &data) { data["deletedAt"] = "2026-12-15T08:00:00.000Z"; }, 403, changed},
        {"deleted, snake key", [](Json &data) { data["deleted_at"] = "2026-12-15T08:00:00.000Z"; }, 403,
         changed},
        {"no data", [](Json &data) { data = nullptr; }, 503,
         QStringLiteral("AMBIENT_OPERATION_RESPONSE_INVALID")},
    };
    const auto gateway = makeAmbientGateway();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Works on a copy, so the encounter stored in the backend stays as it is for the next row.
        // The id is written before the row's change, or it would undo the "another encounter"
        // case.
        Json encounter = *demo.encounters->encounter(kAmbientEncounter);
        encounter["id"] = "enc-1";
        c.shape(encounter);
        backend.injectFault(
            "GET", QStringLiteral("/api/v2/encounters/enc-1"),
            ContractFault::answer(ContractReply::json(200, {{"success", true}, {"data", encounter}})).once());
        if (!c.failure) {
            EXPECT_NO_THROW(runTask(gateway->verifyEncounter(kAmbientPatient)));
            continue;
        }
        const auto outcome = WorkspaceOutcome::of(failureOf(gateway->verifyEncounter(kAmbientPatient)));
        EXPECT_EQ(outcome.status, c.failure);
        EXPECT_EQ(outcome.code, c.code);
    }
}

// A single bad profile spoils the whole list: the gateway refuses it and does not leave the bad
// one out. Most rows therefore pair with a neighbour that just passes, or put one fault into a
// profile that is otherwise valid.
TEST_F(AmbientGateway, AProfileListIsTakenWholeOrNotAtAll)
{
    const auto profile = [](const std::string &key) {
        Json item = AmbientContract::progressNoteProfile();
        item["noteTypeKey"] = key;
        return item;
    };
    struct Case {
        const char *name;
        Json data;
        std::optional<qsizetype> count; // none: refused
    };
    Json many = Json::array();
    for (int i = 0; i < 33; ++i)
        many.push_back(profile("type-" + std::to_string(i)));
    // Taking one away from the 33 leaves 32, the longest list that is accepted, so both sides of
    // the limit use the same kind of entries.
    Json most = many;
    most.erase(most.begin());
    Json dictationOnly = profile("dictation-note");
    dictationOnly["authoringModes"] = {"dictation"};
    Json longDisplay = profile("long-note");
    longDisplay["display"] = std::string(121, 'a');
    Json widestDisplay = profile("wide-note");
    widestDisplay["display"] = std::string(120, 'a');
    Json blank = profile("blank-note");
    blank["display"] = "   ";
    Json badLoinc = profile("loinc-note");
    // The accepted form is "11506-3"; here the hyphen is gone, so nothing marks the last digit off
    // as a check digit.
    badLoinc["loinc"]["code"] = "115063";
    Json badVersion = profile("version-note");
    // The month has one digit here, where the form asks for "01".
    badVersion["profileVersion"] = "2026.1.15";
    const Case cases[] = {
        {"32 profiles", most, 32},
        {"33 profiles", many, std::nullopt},
        {"none", Json::array(), std::nullopt},
        {"one not for ambient capture", Json::array({profile("a"), dictationOnly}), std::nullopt},
        {"the same key twice", Json::array({profile("a"), profile("a")}), std::nullopt},
        {"a display of 120 characters", Json::array({widestDisplay}), 1},
        {"a display of 121 characters", Json::array({longDisplay}), std::nullopt},
        {"a blank display", Json::array({blank}), std::nullopt},
        {"a LOINC code without its check digit", Json::array({badLoinc}), std::nullopt},
        {"a version not YYYY.MM.DD", Json::array({badVersion}), std::nullopt},
    };
    const auto gateway = makeAmbientGateway();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ambient->setProfiles(c.data);
        if (c.count) {
            EXPECT_EQ(runTask(gateway->profiles()).size(), *c.count);
            continue;
        }
        const auto outcome = WorkspaceOutcome::of(failureOf(gateway->profiles()));
        EXPECT_EQ(outcome.status, 503);
        EXPECT_EQ(outcome.code, QStringLiteral("AMBIENT_OPERATION_RESPONSE_INVALID"));
    }
    // The list is asked for with the ambient mode already in the query, and the gateway still
    // checks each profile's modes itself, as the dictation row shows.
    EXPECT_EQ(requestsTo("GET", QStringLiteral("/api/v2/note-types")).last().queryValue("authoringMode"),
              QStringLiteral("ambient"));
}

// What the server answers must be the operation the call was about.
TEST_F(AmbientGateway, OperationRepliesMustAnswerTheirCall)
{
    const auto gateway = makeAmbientGateway();
    // The operation must exist first, so that the reads and "current" below get a real reply to
    // bend.
    runTask(gateway->start(generationRequest()));
    struct Case {
        const char *name;
        QByteArray method;
        QString path;
        std::function<void(Json &)> bend;
        std::function<QCoro::Task<void>()> call;
    };
    // Each row bends one field of a genuine reply. The start row sends the same request a second
    // time, which the backend answers again for the same operation, so the changed id is the one
    // thing wrong with it. The calls capture the gateway by reference and so must run inside this
    // test.
    const Case cases[] = {
        {"current without the operation key", "GET", kCurrent, [](Json &reply) { reply.erase("operation"); },
         [&] { return discard(gateway->current()); }},
        {"current of another contract", "GET", kCurrent, [](Json &reply) { reply["contractVersion"] = "v0"; },
         [&] { return discard(gateway->current()); }},
        {"a read of another operation", "GET", kOperation,
         [](Json &reply) { reply["operationId"] = "op-ambient-000002"; },
         [&] { return discard(gateway->read(kOperationId)); }},
        {"a start answered for another operation", "POST", kOperations,
         [](Json &reply) { reply["operationId"] = "op-ambient-000002"; },
         [&] { return discard(gateway->start(generationRequest())); }},
        {"a read that breaks the operation rules", "GET", kOperation,
         [](Json &reply) { reply["attempts"] = 4; }, [&] { return discard(gateway->read(kOperationId)); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Copies the row's function into the fault, which the backend keeps and runs later, when
        // the request arrives.
        backend.injectFault(c.method, c.path, ContractFault::rewritten([bend = c.bend](ContractReply &reply) {
                                                  Json body = Json::parse(reply.body.toStdString());
                                                  bend(body);
                                                  reply.body = QByteArray::fromStdString(body.dump());
                                              }).once());
        const auto outcome = WorkspaceOutcome::of(failureOf(c.call()));
        EXPECT_EQ(outcome.status, 503);
        EXPECT_EQ(outcome.code, QStringLiteral("AMBIENT_OPERATION_RESPONSE_INVALID"));
    }
}

// Operation calls record their troubleshooting events under one reference
// per operation, sent as "X-Diagnostic-Ref".
TEST_F(AmbientGateway, OperationCallsRecordTheirEventsUnderOneReference)
{
    ambient->setPath(kAmbientEncounter, path(2));
    const auto gateway = makeAmbientGateway();
    runTask(gateway->start(generationRequest()));
    // Three failures in a row: a 503, a reply cut short and a 404. The first two count as failed
    // polls and are recorded; the 404 is not.
    backend.injectFault("GET", kOperation, ContractFault::status(503).once());
    EXPECT_EQ(WorkspaceOutcome::of(failureOf(gateway->read(kOperationId))).status, 503);
    backend.injectFault("GET", kOperation, ContractFault::truncatedBody().once());
    EXPECT_EQ(WorkspaceOutcome::of(failureOf(gateway->read(kOperationId))).status, 0);
    backend.injectFault("GET", kOperation, ContractFault::status(404).once());
    EXPECT_EQ(WorkspaceOutcome::of(failureOf(gateway->read(kOperationId))).status, 404);
    EXPECT_EQ(readUntilStopped(*gateway, kOperationId).status(), AmbientOperationStatus::succeeded);
    EXPECT_EQ(runTask(gateway->current())->status(), AmbientOperationStatus::succeeded);
    settle();

    // The good read after the failed polls gives "recovered" once, not once per failure, and the
    // read that finds the operation done gives "succeeded". The settling above lets the events
    // reach the queue before they are compared.
    EXPECT_EQ(ambientEvents(), (QStringList{u"started/request"_qs, u"failed/polling"_qs, u"failed/polling"_qs,
                                            u"recovered/polling"_qs, u"succeeded/complete"_qs}))
        << "a 404 and the current read record nothing";
    // Both failed polls share outcome and stage, so the one without a reply is found by its
    // failure kind.
    const Json *transport = nullptr;
    for (const Json &event : queue.queued) {
        if (event.value("failure", std::string()) == "transport")
            transport = &event;
    }
    ASSERT_TRUE(transport);
    EXPECT_EQ(transport->at("cause"), "transport_unavailable");
    EXPECT_EQ(transport->at("recovery"), "pending");
    EXPECT_EQ(lastEvent("recovered")->at("recovery"), "automatic");

    QSet<QByteArray> references;
    for (const auto &request : backend.requests()) {
        // A request without the header adds an empty entry, so a missing reference makes the set
        // larger than one just as a different one would.
        if (request.path.startsWith(kOperations) && request.path != kCurrent)
            references.insert(request.header("x-diagnostic-ref").value_or(QByteArray()));
    }
    ASSERT_EQ(references.size(), 1) << "start and every read carry the same reference";
    EXPECT_EQ(references.values().first(), QByteArray::fromStdString(lastEvent("started")->at("reference")));
    EXPECT_FALSE(requestsTo("GET", kCurrent).last().header("x-diagnostic-ref")) << "current sends none";
}

// The read itself succeeds with a 200 here; the failure is in the operation it returns. That is
// why the event's stage is server_processing and not polling.
TEST_F(AmbientGateway, AStoppedOperationRecordsAServerFailure)
{
    ambient->setPath(kAmbientEncounter, path(0, QStringLiteral("AMBIENT_SAVE_UNAVAILABLE")));
    const auto gateway = makeAmbientGateway();
    runTask(gateway->start(generationRequest()));
    EXPECT_EQ(runTask(gateway->read(kOperationId)).status(), AmbientOperationStatus::needsAttention);
    settle();
    EXPECT_EQ(ambientEvents(), (QStringList{u"started/request"_qs, u"failed/server_processing"_qs}));
    EXPECT_EQ(lastEvent("failed")->at("cause"), "server_rejected");
    EXPECT_EQ(lastEvent("failed")->at("retryCount"), 1);
}

TEST_F(AmbientGateway, AProlongedOperationIsReportedStalledOnce)
{
    // Ten polls are more than the seven reads below, so the operation is still processing at each
    // of them.
    ambient->setPath(kAmbientEncounter, path(10));
    const auto gateway = makeAmbientGateway();
    runTask(gateway->start(generationRequest()));
    for (int read = 0; read < 7; ++read) {
        runTask(gateway->read(kOperationId));
        // Seven reads 25 seconds apart fall at 0, 25, 50, 75, 100, 125 and 150 seconds.
        advance(25s);
    }
    settle();
    EXPECT_EQ(ambientEvents().count(u"stalled/server_processing"_qs), 1) << "reads at 0 to 150 seconds";
    const Json *stalled = lastEvent("stalled");
    ASSERT_TRUE(stalled);
    EXPECT_EQ(stalled->at("cause"), "server_processing_prolonged");
    // The event comes from the read at 125 seconds, so the one at 100 was still within the limit.
    // The read at 150 is past it too, and the count of one shows that it adds no second event.
    EXPECT_EQ(stalled->at("elapsedMs"), 125'000);
}

// A new reporting period must not be linked to the one before it: the operation gets another
// reference, and a poll that failed earlier no longer turns the next good read into a recovery.
TEST_F(AmbientGateway, ANewReportingPeriodForgetsReferencesAndFailedPolls)
{
    const auto gateway = makeAmbientGateway();
    runTask(gateway->start(generationRequest()));
    backend.injectFault("GET", kOperation, ContractFault::status(500).once());
    EXPECT_EQ(WorkspaceOutcome::of(failureOf(gateway->read(kOperationId))).status, 500);
    const auto before = requestsTo("GET", kOperation).last().header("x-diagnostic-ref");

    // Comes between the failed and the good read on purpose. Without it the good read would record
    // "recovered/polling", as in OperationCallsRecordTheirEventsUnderOneReference.
    TechnicalDiagnosticsService::advanceReportingEpoch();
    runTask(gateway->read(kOperationId));
    settle();
    const auto after = requestsTo("GET", kOperation).last().header("x-diagnostic-ref");
    // Both must be present before they are compared, since two missing headers would say nothing
    // about a change.
    ASSERT_TRUE(before && after);
    EXPECT_NE(*before, *after);
    EXPECT_FALSE(ambientEvents().contains(u"recovered/polling"_qs));

    // Without reporting no reference is sent and nothing is recorded.
    reportingAllowed = false;
    // Taken after settling, so events of the earlier calls are already counted and cannot be
    // mistaken for new ones.
    const auto recorded = queue.queued.size();
    runTask(gateway->read(kOperationId));
    settle();
    EXPECT_FALSE(requestsTo("GET", kOperation).last().header("x-diagnostic-ref"));
    EXPECT_EQ(queue.queued.size(), recorded);
}

// The backend the later ambient work is tested against: the path a test
// sets through the control route, and the recovery of an upload session.
TEST_F(AmbientGateway, TheContractFollowsItsControlRouteAndResumesUploads)
{
    // Sets the path over HTTP, where other tests call setPath directly. With polls at 0 the first
    // read finds the operation stopped, and the recovery action given here is what makes
    // canRevalidateSources true.
    const auto [setStatus, set] =
        call("POST", QStringLiteral("/contract-control/ambient/encounters/enc-1/path"),
             {{"polls", 0},
              {"errorCode", "AMBIENT_SOURCE_INVALID"},
              {"stage", "transcription"},
              {"reasonCode", "source_binding_invalid"},
              {"recoveryAction", "revalidate_sources"}});
    ASSERT_EQ(setStatus, 200);
    const auto gateway = makeAmbientGateway();
    runTask(gateway->start(generationRequest()));
    const AmbientNoteOperation stopped = runTask(gateway->read(kOperationId));
    EXPECT_TRUE(stopped.canRevalidateSources());
    EXPECT_EQ(stopped.reasonCode(), QStringLiteral("source_binding_invalid"));
    // A stopped operation that waits for attention still counts as open, so a start under a new id
    // is refused.
    const auto another =
        WorkspaceOutcome::of(failureOf(gateway->start(generationRequest(u"op-ambient-000002"_qs))));
    EXPECT_EQ(another.status, 409) << "one open operation per encounter";

    const auto [created, session] = call("POST", UploadContract::sessionRoute,
                                         {{"encounterId", "enc-1"},
                                          {"patientId", "patient-1"},
                                          {"fileName", "visit.wav"},
                                          {"contentType", "audio/wav"},
                                          {"idempotencyToken", "upload-key-000000000001"}});
    ASSERT_EQ(created, 201);
    // A reference into the session reply, which therefore has to stay alive until the end of the
    // test.
    const Json &issued = session.at("data");
    const QString resume = u"/api/v2/encounters/enc-1/ambient-uploads/"_qs
                           + QString::fromStdString(issued.at("sessionId").get<std::string>())
                           + u"/resume"_qs;
    // The resume must repeat the key and token the session was issued with. The checksum is 64
    // characters long, the length of a SHA-256 digest in hex.
    const Json body{{"contractVersion", "ambient-upload-recovery-v1"},
                    {"s3Key", issued.at("s3Key")},
                    {"idempotencyToken", issued.at("idempotencyToken")},
                    {"checksumSha256", std::string(64, 'a')}};
    // Nothing is stored under the key yet, so the answer is to upload, with the same session and
    // key as before and not a new pair.
    const auto [renewedStatus, renewed] = call("POST", resume, body);
    ASSERT_EQ(renewedStatus, 200);
    EXPECT_EQ(renewed.at("data").at("mode"), "upload");
    EXPECT_EQ(renewed.at("data").at("session").at("sessionId"), issued.at("sessionId"));
    EXPECT_EQ(renewed.at("data").at("session").at("s3Key"), issued.at("s3Key"));

    uploads->putObject(QString::fromStdString(issued.at("s3Key").get<std::string>()), "RIFF");
    // The same body as before; the stored object alone turns the answer from "upload" into
    // "uploaded".
    const auto [storedStatus, stored] = call("POST", resume, body);
    ASSERT_EQ(storedStatus, 200);
    EXPECT_EQ(stored.at("data").at("mode"), "uploaded");
    EXPECT_EQ(stored.at("data").at("s3Key"), issued.at("s3Key"));

    // Everything but the token stays the same, so the 422 can be put down to the token alone, even
    // though the object is already stored.
    Json otherKey = body;
    otherKey["idempotencyToken"] = "upload-key-000000000002";
    EXPECT_EQ(call("POST", resume, otherKey).first, 422);
}

// Both faults are reported by create itself as std::invalid_argument, not later as a failed call.
// The first changes the origin and the second the encounter id, whose slash would break up the
// request path.
TEST_F(AmbientGateway, ConstructionRefusesAnUnsafeOriginOrAnUnsavedEncounter)
{
    EXPECT_THROW(SessionAmbientOperationGateway::create(
                     backendClient().withOrigin(QStringLiteral("http://example.com")), kAmbientEncounter),
                 std::invalid_argument);
    EXPECT_THROW(SessionAmbientOperationGateway::create(backendClient(), QStringLiteral("enc/1")),
                 std::invalid_argument);
    // The text form is the bare class name and leaves out the encounter id.
    EXPECT_EQ(makeAmbientGateway()->toString(), QStringLiteral("SessionAmbientOperationGateway"));
}

} // namespace
} // namespace np::test
