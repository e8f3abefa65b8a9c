/*
 * These tests run the correction of a signed note against a local contract backend and check what
 * is sent, which answers count as confirmation, and when the call must end. mark() drives the API
 * alone in one authorized attempt, while execute() goes through the executor the workspace uses,
 * with its origin and currency checks. Failures come in three forms: a correction exception whose
 * status is 400 before sending, 422 for an unusable answer, 0 for a lost exchange or otherwise the
 * server's own; a state error when the workspace moved on; and an invalid argument for a bad
 * origin. The fixture's `answer` and `sourceIsCurrent` are read when needed, so a test can change
 * them between or during calls.
 */
#include "app/identity/identity_registry.h"
#include "app/net/pinned_http_client.h"
#include "app/net/scoped_http_client_factory.h"
#include "app/patient_notes/signed_note_correction.h"
#include "tests/account/account_fixture.h"
#include "tests/support/counting_http_client.h"
#include "tests/support/draft_documents.h"
#include "tests/support/task_failures.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace np::test {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using Result = PatientSignedNoteCorrectionResult;

// The template registers the route and places faults on it; the concrete path below is what
// requests are counted by, so signRequests() sees encounter enc-1 only.
const QString kSignRoute = QStringLiteral("/api/v2/pipeline/sign/{encounterId}/enter-in-error");
const QString kSignPath = QStringLiteral("/api/v2/pipeline/sign/enc-1/enter-in-error");
const char kFingerprint[] = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// What the server answers once it recorded the correction.
Json confirmation()
{
    // The encounter and note ids match the defaults in Marking, so the document is accepted as it
    // stands and each rejection case has to spoil just one part of it.
    return {{"encounterId", "enc-1"},
            {"note", {{"id", "note-1"}, {"status", "entered_in_error"}, {"immutable", true}}},
            {"composition", {{"id", "composition-1"}, {"status", "entered_in_error"}}},
            {"correction", {{"id", "correction-1"}, {"recordedAt", "2026-01-05T09:00:00.000Z"}}},
            {"reason", "Documented on the wrong patient."}};
}

// The named arguments of one correction, valid until a case changes one.
struct Marking {
    // Lower-case hex, 64 characters. It contains letters, so the upper-case case really does
    // change it.
    QString contentFingerprint = QString::fromLatin1(kFingerprint);
    QString encounterId = QStringLiteral("enc-1");
    QString noteId = QStringLiteral("note-1");
    qint64 noteVersion = 4;
    QString reason = QStringLiteral("Documented on the wrong patient.");
    QString revisionId = QStringLiteral("rev-3");
};

// Attempt and marking are taken by value so that the coroutine owns them while it is suspended;
// the API object likewise lives in this frame until the answer is in.
QCoro::Task<Result> markWith(AuthorizedAttempt attempt, Marking marking)
{
    PatientSignedNoteCorrectionApi api(std::move(attempt));
    QCoro::Task<Result> marked =
        api.markEnteredInError(marking.contentFingerprint, marking.encounterId, marking.noteId,
                               marking.noteVersion, marking.reason, marking.revisionId);
    const Result result = co_await std::move(marked);
    co_return result;
}

// Gives nothing when there was no failure, so comparing with an expected status also fails if the
// call succeeded. An exception of another type is reported as a test failure here instead of
// escaping.
std::optional<int> correctionStatus(const std::exception_ptr &failure)
{
    try {
        if (failure)
            std::rethrow_exception(failure);
    } catch (const PatientSignedNoteCorrectionException &correction) {
        return correction.status();
    } catch (const std::exception &other) {
        ADD_FAILURE() << "not a correction failure: " << other.what();
    }
    return std::nullopt;
}

// Like correctionStatus(), but for state errors. std::invalid_argument is a std::logic_error too
// and would be caught here, so callers compare the message and not just the type.
QString stateMessage(const std::exception_ptr &failure)
{
    try {
        if (failure)
            std::rethrow_exception(failure);
    } catch (const std::logic_error &state) {
        return QString::fromUtf8(state.what());
    } catch (const std::exception &other) {
        ADD_FAILURE() << "not a state error: " << other.what();
    }
    return {};
}

// A signed-in clinician, the sign route on the test's own backend and a
// second backend with the same certificate as another origin. Every client
// the correction makes is a counting one, kept in `made`.
class SignedNoteCorrection : public AccountFixture {
protected:
    void SetUp() override
    {
        AccountFixture::SetUp();
        // Sharing the certificate means a TLS mismatch cannot be what stops a redirect to this
        // backend; only the change of origin is left to explain it.
        other = std::make_unique<ContractBackend>(ContractBackend::Options{.identity = backend.identity()});
        // The handler reads `answer` when a request arrives, so a test may assign a new reply
        // without registering the route again.
        backend.route("POST", kSignRoute, [this](const ContractRequest &) { return answer; });
        factory = std::make_unique<ScopedHttpClientFactory>([this] {
            made.push_back(std::make_shared<CountingClient>());
            return made.back();
        });
        signIn(QStringLiteral("demo-clinician"), personaState(AccountPersona::hcp));
        settle();
    }

    void TearDown() override
    {
        // The factory refers back to this fixture and its `made` list, so it goes first and the
        // base teardown runs without it.
        factory.reset();
        AccountFixture::TearDown();
    }

    IdentityRegistry &identity() { return *container().read(identityRegistryProvider); }

    // The identity and workspace bindings are captured at the moment of the call. Arguments built
    // before another sign-in therefore describe the earlier clinician, which the currency test
    // relies on.
    PatientNotesWorkspaceRouteArgs::Ptr arguments()
    {
        return std::make_shared<const PatientNotesWorkspaceRouteArgs>(
            QStringLiteral("pat-1"), QStringLiteral("org-1"), identity().captureIdentityBinding(),
            identity().clinicalWorkspaceBinding());
    }

    // The API itself, on a client of its own, in one guarded attempt.
    QCoro::Task<Result> mark(Marking marking = {})
    {
        const AuthorizedClient client =
            container()
                .read(authorizedClientProvider)
                ->withOrigin(backend.origin().toString(), PinnedHttpClient::create());
        AttemptBody<Result> body = [marking](AuthorizedAttempt attempt) {
            return markWith(std::move(attempt), marking);
        };
        // Retry::none keeps the attempt single: a correction must not be posted a second time by
        // the client's own recovery.
        return client.run<Result>(std::move(body), AuthorizedClient::Retry::none);
    }

    // The correction as the notes workspace runs it.
    QCoro::Task<Result> execute(PatientSignedNoteCorrectionCall call)
    {
        const auto executor = container().read(patientSignedNoteCorrectionExecutorProvider);
        return (*executor)(container(), std::move(call));
    }
    // The padded reason and the stray path in the base address are deliberate: a good call has to
    // trim the one and drop the other. Encounter, note, version, revision and fingerprint are not
    // given here but come from the signed draft document.
    PatientSignedNoteCorrectionCall call()
    {
        return {arguments(), backend.url(QStringLiteral("/ignored/path")),
                QStringLiteral("  Documented on the wrong patient.  "), [this] { return sourceIsCurrent; },
                CanonicalDraftWorkspace::fromJson(signedDraftDocument(draftWorkspaceDocument()))};
    }

    // Redirected hops arrive at other paths and are not included; the redirect tests collect those
    // in `moved`.
    int signRequests() const { return requestsTo(kSignPath); }
    void expectClientsClosed() const
    {
        for (const auto &client : made)
            EXPECT_TRUE(client->isClosed());
    }

    ContractReply answer = ContractReply::json(200, confirmation());
    // Read through the lambda in call() each time the executor asks, so flipping it while a
    // request is held is seen when the answer comes back.
    bool sourceIsCurrent = true;
    // How many times the moved request is redirected once more.
    int hops = 1;
    std::unique_ptr<ContractBackend> other;
    std::unique_ptr<ScopedHttpClientFactory> factory;
    // Clients are appended and never removed during a test, so back() is the newest and the size
    // shows whether a call has made one yet.
    std::vector<std::shared_ptr<CountingClient>> made;
};

TEST_F(SignedNoteCorrection, NamesTheExactSignedRevisionItCorrects)
{
    // The base address ends in /ignored/path, yet the request is looked for at the sign path,
    // which shows that only the origin is used.
    const Result result = runTask(execute(call()));
    EXPECT_EQ(result, (Result{QStringLiteral("enc-1"), QStringLiteral("note-1")}));

    ASSERT_EQ(signRequests(), 1);
    const ContractRequest sent = *lastRequestTo(kSignPath);
    EXPECT_EQ(sent.method, "POST");
    EXPECT_TRUE(sent.query.isEmpty());
    EXPECT_TRUE(sent.bearerToken().has_value());
    EXPECT_EQ(sent.header("content-type"), QByteArray("application/json"));
    EXPECT_EQ(sent.header("accept"), QByteArray("application/json"));
    EXPECT_FALSE(sent.header("cache-control").has_value());
    // ordered_json keeps insertion order and dump() writes no spaces, so the comparison below
    // covers the exact bytes, key order included.
    const Json expected{
        {"noteId", "note-1"},
        {"reason", "Documented on the wrong patient."},
        {"expectedSource",
         {{"noteVersion", 4}, {"revisionId", "rev-3"}, {"contentFingerprint", kFingerprint}}}};
    EXPECT_EQ(sent.body.toStdString(), expected.dump()) << "keys in this order, the reason trimmed";

    ASSERT_EQ(made.size(), 1u) << "a pinned client of its own";
    EXPECT_TRUE(made.front()->isClosed());
}

TEST_F(SignedNoteCorrection, RefusesABadRequestBeforeSendingAnything)
{
    // One space, 998 letters and one space make exactly 1000 characters, the longest reason
    // allowed. It goes out trimmed to 998. The limit is measured before trimming, which is why 999
    // letters and two spaces, 1001 in all, are refused further down.
    const QString longest = QStringLiteral(" ") + QString(998, u'x') + QStringLiteral(" ");
    const struct {
        const char *name;
        std::function<void(Marking &)> change;
        std::optional<int> status; // none: sent
    } cases[] = {
        {"a reason of 1000 characters", [&](Marking &m) { m.reason = longest; }, std::nullopt},
        {"a reason of 1001 characters", [](Marking &m) { m.reason = QString(1001, u'x'); }, 400},
        {"1001 characters that trim to 999",
         [](Marking &m) { m.reason = QString(999, u'x') + QStringLiteral("  "); }, 400},
        {"a blank reason", [](Marking &m) { m.reason = QStringLiteral(" \t\n "); }, 400},
        {"no reason", [](Marking &m) { m.reason.clear(); }, 400},
        {"a revision id with a colon", [](Marking &m) { m.revisionId = QStringLiteral("rev:3"); }, 400},
        {"a revision id with a dot", [](Marking &m) { m.revisionId = QStringLiteral("rev.3"); }, 400},
        {"a revision id of 101 characters", [](Marking &m) { m.revisionId = QString(101, u'r'); }, 400},
        {"an encounter id with a slash", [](Marking &m) { m.encounterId = QStringLiteral("enc/1"); }, 400},
        {"no note id", [](Marking &m) { m.noteId.clear(); }, 400},
        {"note version 0", [](Marking &m) { m.noteVersion = 0; }, 400},
        {"an upper-case fingerprint",
         [](Marking &m) { m.contentFingerprint = m.contentFingerprint.toUpper(); }, 400},
        {"a short fingerprint", [](Marking &m) { m.contentFingerprint.chop(1); }, 400},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Counted afresh for each case because the accepted one adds a request; a fixed total
        // would depend on the order of the table.
        const int before = signRequests();
        Marking marking;
        c.change(marking);
        const std::exception_ptr failure = failureOf(mark(marking));
        if (c.status) {
            EXPECT_EQ(correctionStatus(failure), c.status);
            EXPECT_EQ(signRequests(), before);
        } else {
            EXPECT_FALSE(failure);
            ASSERT_EQ(signRequests(), before + 1);
            // The server must see the 998 letters without the surrounding spaces, so the trim
            // happens before sending and not merely for the check.
            EXPECT_EQ(lastRequestTo(kSignPath)->objectBody().value()["reason"].get<std::string>(),
                      QString(998, u'x').toStdString());
        }
    }
    expectClientsClosed();
}

TEST_F(SignedNoteCorrection, AcceptsOnlyAnAnswerThatConfirmsThisCorrection)
{
    // Starts from a fresh, acceptable confirmation and applies one edit, so a rejected case can
    // only be rejected for that edit.
    const auto changed = [](std::function<void(Json &)> change) {
        Json document = confirmation();
        change(document);
        return ContractReply::json(200, document);
    };
    // A 200 that does not confirm this correction gives 422, while any other status is passed on
    // as it is. Even a 201 with a perfect body fails, as 201. A composition may be null, but its
    // key must be present, and unknown keys are refused at the top level, in the note and in the
    // composition.
    const struct {
        const char *name;
        ContractReply reply;
        std::optional<int> status; // none: accepted
    } cases[] = {
        {"confirmed", ContractReply::json(200, confirmation()), std::nullopt},
        {"no composition", changed([](Json &d) { d["composition"] = nullptr; }), std::nullopt},
        {"composition key missing", changed([](Json &d) { d.erase("composition"); }), 422},
        {"composition still final", changed([](Json &d) { d["composition"]["status"] = "final"; }), 422},
        {"composition with another key", changed([](Json &d) { d["composition"]["at"] = "now"; }), 422},
        {"note with another key", changed([](Json &d) { d["note"]["version"] = 5; }), 422},
        {"note still final", changed([](Json &d) { d["note"]["status"] = "final"; }), 422},
        {"note not immutable", changed([](Json &d) { d["note"]["immutable"] = false; }), 422},
        {"immutable as text", changed([](Json &d) { d["note"]["immutable"] = "true"; }), 422},
        {"another note", changed([](Json &d) { d["note"]["id"] = "note-2"; }), 422},
        {"another encounter", changed([](Json &d) { d["encounterId"] = "enc-2"; }), 422},
        {"no correction", changed([](Json &d) { d["correction"] = nullptr; }), 422},
        {"reason key missing", changed([](Json &d) { d.erase("reason"); }), 422},
        {"another top-level key", changed([](Json &d) { d["audit"] = Json::object(); }), 422},
        {"a list", ContractReply::json(200, Json::array()), 422},
        {"not JSON", ContractReply::text(200, "{\"encounterId\":", "application/json"), 422},
        {"created instead", ContractReply::json(201, confirmation()), 201},
        {"conflict", ContractReply::error(409, "SIGNED_NOTE_CHANGED", "Changed"), 409},
        {"refused token", ContractReply::error(401, "UNAUTHORIZED", "Session expired"), 401},
        {"server error", ContractReply::text(500, "", "text/plain"), 500},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        answer = c.reply;
        const int before = signRequests();
        const std::exception_ptr failure = failureOf(mark());
        if (c.status)
            EXPECT_EQ(correctionStatus(failure), c.status);
        else
            EXPECT_FALSE(failure);
        // Holds for refusals and server errors alike: the outcome of a posted correction may be
        // unknown to the client, so repeating it is left to the caller.
        EXPECT_EQ(signRequests(), before + 1) << "never sent again";
    }

    // `answer` still holds the 500 of the last case, so the 0 and the 422 expected here can only
    // come from the injected faults. A dropped connection has no status to report, hence 0.
    backend.injectFault("POST", kSignRoute, ContractFault::dropConnection().once());
    EXPECT_EQ(correctionStatus(failureOf(mark())), 0);
    backend.injectFault("POST", kSignRoute, ContractFault::oversizedBody(2 * 1024 * 1024).once());
    EXPECT_EQ(correctionStatus(failureOf(mark())), 422) << "an answer too large to read";
}

TEST_F(SignedNoteCorrection, TheWholeExchangeHasThirtySeconds)
{
    // The limit must cover the body as well as the wait for the head. In the second case the head
    // arrives and the body stalls, and that must not buy a new thirty seconds.
    const struct {
        const char *name;
        ContractFault fault;
        bool headArrives;
    } cases[] = {
        {"no answer", ContractFault::hold().once(), false},
        {"an answer that stalls", ContractFault::stalledBody(100).once(), true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Remembered so that the wait below looks at the client of this case; without it, back()
        // could still be the closed client of the previous one.
        const std::size_t clients = made.size();
        backend.injectFault("POST", kSignRoute, c.fault);
        auto running = execute(call());
        // Time is moved only once the request is really under way, held by the backend or with its
        // head received. Otherwise the deadline could pass before the stage under test was
        // reached.
        ASSERT_TRUE(spinUntil([&] {
            return made.size() > clients
                   && (c.headArrives ? made.back()->heads() == 1 : backend.heldCount() == 1);
        }));
        // One millisecond short of the limit the client must still be open; the next advance
        // brings the total to 30,000 and ends the call with status 0.
        advance(29'999ms);
        EXPECT_FALSE(made.back()->isClosed()) << "still waiting";
        advance(1ms);
        EXPECT_EQ(correctionStatus(failureOf(std::move(running))), 0);
        EXPECT_TRUE(made.back()->isClosed());
        // Frees whatever the backend still holds, so the next case starts with nothing waiting
        // from this one.
        backend.releaseHeld();
    }
}

// The token goes where the request was sent and nowhere else: a redirect
// to another origin, or past the fifth hop, ends the call.
TEST_F(SignedNoteCorrection, NeverCarriesTheTokenOffItsOriginOrAroundForLong)
{
    QList<ContractRequest> moved;
    // Each step redirects to the next without end: /moved/1 leads to /moved/2 and so on, so only
    // the client's own limit can stop the chain. A 307 keeps the method and the body, which is why
    // the route is a POST.
    backend.route("POST", QStringLiteral("/api/v2/moved/{step}"), [&](const ContractRequest &request) {
        moved << request;
        const int step = request.pathParameter("step").toInt();
        return ContractReply{
            307, {{"Location", QStringLiteral("/api/v2/moved/%1").arg(step + 1).toUtf8()}}, {}};
    });
    // The other origin would confirm the correction if it were asked, so following the redirect
    // would show up as a success instead of the expected status 0.
    other->route("POST", kSignRoute,
                 [](const ContractRequest &) { return ContractReply::json(200, confirmation()); });

    const struct {
        const char *name;
        QByteArray location;
    } cases[] = {
        {"round and round on the origin", "/api/v2/moved/1"},
        {"to another origin", other->url(kSignPath).toEncoded()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        moved.clear();
        answer = ContractReply{307, {{"Location", c.location}}, {}};
        EXPECT_EQ(correctionStatus(failureOf(execute(call()))), 0);
        // Bounds the chain that stays on the origin. For the other origin `moved` stays empty, and
        // the check after the loop is the one that counts.
        EXPECT_LE(moved.size(), 5);
    }
    EXPECT_TRUE(other->requests().isEmpty()) << "the other origin never saw the request or its token";
    expectClientsClosed();
}

TEST_F(SignedNoteCorrection, FollowsUpToFiveRedirectsOnItsOwnOrigin)
{
    QList<ContractRequest> moved;
    backend.route("POST", QStringLiteral("/api/v2/moved/{step}"), [&](const ContractRequest &request) {
        moved << request;
        const int step = request.pathParameter("step").toInt();
        // With hops at 1, step 1 confirms at once. With hops at 5, steps 1 to 4 redirect and step
        // 5 confirms, so `moved` ends with as many entries as the count, the first redirect from
        // the sign route included.
        if (step < hops)
            return ContractReply{
                307, {{"Location", QStringLiteral("/api/v2/moved/%1").arg(step + 1).toUtf8()}}, {}};
        return ContractReply::json(200, confirmation());
    });
    for (const int count : {1, 5}) {
        SCOPED_TRACE(count);
        moved.clear();
        hops = count;
        answer = ContractReply{307, {{"Location", "/api/v2/moved/1"}}, {}};
        const std::exception_ptr failure = failureOf(execute(call()));
        EXPECT_FALSE(failure);
        // Asserted, not just expected, because last() below needs at least one entry.
        ASSERT_EQ(moved.size(), count);
        EXPECT_EQ(moved.last().body, lastRequestTo(kSignPath)->body) << "the same request at each hop";
        EXPECT_EQ(moved.last().bearerToken(), lastRequestTo(kSignPath)->bearerToken());
    }
}

TEST_F(SignedNoteCorrection, RunsOnlyWhileTheWorkspaceAndTheNoteAreStillTheOnesConfirmed)
{
    // Each change breaks one condition the executor checks before sending. A missing currency test
    // or missing arguments count as no longer current, with the same message as a real change.
    const struct {
        const char *name;
        std::function<void(PatientSignedNoteCorrectionCall &)> change;
    } before[] = {
        {"the note changed", [this](PatientSignedNoteCorrectionCall &) { sourceIsCurrent = false; }},
        {"no test of the note",
         [](PatientSignedNoteCorrectionCall &call) { call.sourceStillCurrent = nullptr; }},
        {"no arguments", [](PatientSignedNoteCorrectionCall &call) { call.arguments.reset(); }},
        {"another clinician signed in",
         [this](PatientSignedNoteCorrectionCall &) {
             signIn(QStringLiteral("other-clinician"), personaState(AccountPersona::hcp));
             settle();
         }},
    };
    for (const auto &c : before) {
        SCOPED_TRACE(c.name);
        // Signed in anew for each case so that none inherits the identity or the flag left by the
        // one before.
        signIn(QStringLiteral("demo-clinician"), personaState(AccountPersona::hcp));
        settle();
        sourceIsCurrent = true;
        // Built before the change is applied, so in the last case the arguments keep the first
        // clinician's bindings while the other clinician is already signed in.
        PatientSignedNoteCorrectionCall correction = call();
        c.change(correction);
        EXPECT_EQ(stateMessage(failureOf(execute(correction))),
                  QStringLiteral("Patient notes workspace is unavailable."));
        EXPECT_EQ(signRequests(), 0);
    }
    expectClientsClosed();

    // Recorded by the server, but the workspace moved on meanwhile: the
    // caller hears so and reloads.
    signIn(QStringLiteral("demo-clinician"), personaState(AccountPersona::hcp));
    settle();
    sourceIsCurrent = true;
    backend.injectFault("POST", kSignRoute, ContractFault::hold().once());
    auto running = execute(call());
    // The request has to be at the server before the flag flips; flipped earlier, the check before
    // sending would end the call and the one after the answer would go untested.
    ASSERT_TRUE(backend.waitForHeld(1));
    sourceIsCurrent = false;
    backend.releaseHeld();
    EXPECT_EQ(stateMessage(failureOf(std::move(running))),
              QStringLiteral("Patient notes workspace is unavailable."));
    // One request and a state error together mean the correction may stand on the server although
    // the caller got no result, and that it was not posted again.
    EXPECT_EQ(signRequests(), 1);
    ASSERT_FALSE(made.empty());
    EXPECT_TRUE(made.back()->isClosed());
}

TEST_F(SignedNoteCorrection, ARefusedTokenIsNotRefreshedAndSentAgain)
{
    // The 401 must reach the caller through the executor as well, where a refresh of the token and
    // a second post would otherwise be possible.
    answer = ContractReply::error(401, "UNAUTHORIZED", "Not authenticated");
    EXPECT_EQ(correctionStatus(failureOf(execute(call()))), 401);
    EXPECT_EQ(signRequests(), 1);
    expectClientsClosed();
}

TEST_F(SignedNoteCorrection, RefusesAnOriginTheClinicalRuleDoesNot)
{
    // User info, a query, a fragment and plain http to a named host are each refused. An extra
    // path is not among them: call() carries one and is accepted.
    for (const char *origin : {"https://user@127.0.0.1", "https://127.0.0.1/?q=1", "https://127.0.0.1/#top",
                               "http://example.test"}) {
        SCOPED_TRACE(origin);
        PatientSignedNoteCorrectionCall correction = call();
        correction.baseUri = QUrl(QString::fromLatin1(origin));
        const std::exception_ptr failure = failureOf(execute(correction));
        // Asserted first so that the rethrow below has an exception of the right type to catch and
        // only the message is left to compare.
        ASSERT_TRUE(failedWith<std::invalid_argument>(failure));
        try {
            std::rethrow_exception(failure);
        } catch (const std::invalid_argument &argument) {
            EXPECT_STREQ(argument.what(), "A supported clinical API origin is required");
        }
    }
    // An empty list shows the origin is checked before a client is even created, so there is
    // nothing to close.
    EXPECT_TRUE(made.empty()) << "nothing made, nothing sent";
    EXPECT_EQ(signRequests(), 0);
}

} // namespace
} // namespace np::test
