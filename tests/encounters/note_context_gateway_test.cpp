/*
 * Exercises the gateway that reads the pages of one encounter's note context: what it sends, how
 * it judges an answer, its limits of size and time, and when it stops being current. HTTP clients
 * come from a factory the fixture replaces with counting ones, so tests see how many were made,
 * how often each was closed and how much it read. A read fails in one of two ways:
 * CanonicalWorkspaceException with a status and code, where status 0 stands for transport failures
 * and time-outs, or CanonicalWorkspaceSuperseded once the gateway is no longer current. Time-outs
 * run on the manual clock.
 */
#include "app/net/canonical_workspace_exception.h"
#include "app/net/canonical_workspace_superseded.h"
#include "app/net/scoped_http_client_factory.h"
#include "tests/encounters/note_context_fixture.h"
#include "tests/support/counting_http_client.h"
#include "tests/support/task_failures.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace np::test {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

// Every client the gateways make is a counting one, kept in `made`.
class NoteContextGateway : public NoteContextFixture {
protected:
    void SetUp() override
    {
        NoteContextFixture::SetUp();
        // The gateways are never handed this object; it takes effect by existing, and the clients
        // they make from then on land in the list.
        factory = std::make_unique<ScopedHttpClientFactory>([this] {
            made.push_back(std::make_shared<CountingClient>());
            return made.back();
        });
    }

    void TearDown() override
    {
        // Dropped before the base class tears down, while the fixture its lambda points into is
        // still whole.
        factory.reset();
        NoteContextFixture::TearDown();
    }

    // Until the latest request's answer has begun to arrive: its head is
    // read and the body's own time-out runs.
    bool bodyArriving()
    {
        // Looks at the newest client only, so it has to be called after the read in question has
        // started and before another one does.
        return spinUntil([this] { return !made.empty() && made.back()->heads() == 1; });
    }

    std::unique_ptr<ScopedHttpClientFactory> factory;
    // Shared ownership keeps a client's counters readable after the gateway has let it go.
    std::vector<std::shared_ptr<CountingClient>> made;

    // The status and code a read failed with; none when it did not fail
    // with CanonicalWorkspaceException.
    static std::optional<std::pair<int, QString>> workspaceFailure(const std::exception_ptr &failure)
    {
        // A null pointer means that the read succeeded; nothing is thrown then and the function
        // ends with no value.
        try {
            if (failure)
                std::rethrow_exception(failure);
        } catch (const CanonicalWorkspaceException &workspace) {
            // A failure without a code is given an empty one, so that the tables can compare plain
            // strings.
            return std::pair{workspace.status(), workspace.code().value_or(QString())};
        } catch (const std::exception &other) {
            ADD_FAILURE() << "not a workspace failure: " << typeid(other).name();
        }
        // Reached after a success and after a failure of another type; the second has already been
        // recorded as a test failure.
        return std::nullopt;
    }
    static std::optional<int> statusOf(const std::exception_ptr &failure)
    {
        const auto found = workspaceFailure(failure);
        return found ? std::optional<int>(found->first) : std::nullopt;
    }

    // Holds once a read has ended, in whatever way. A count above zero would mean that the gateway
    // still keeps something of a read that is over.
    void expectLetGo(const SessionClinicalNoteContextGateway &gateway)
    {
        EXPECT_EQ(gateway.runningClientCount(), 0u);
        EXPECT_EQ(gateway.pendingTriggerCount(), 0u);
    }
};

TEST_F(NoteContextGateway, ReadsThePagesOnAClientOfTheirOwnWithTheHeadersTheServerExpects)
{
    signInAs(QStringLiteral("demo-clinician"));
    // The qualifier is needed: the new variable has the name of the fixture's method and hides it
    // inside its own initialiser. No organisation is given, so the gateway starts without one and
    // learns it from the first page.
    const auto gateway = this->gateway(QStringLiteral("enc-1"), std::nullopt);
    EXPECT_EQ(gateway->organizationId(), std::nullopt);

    const ClinicalNoteContextPage first = runTask(gateway->read());
    EXPECT_EQ(first.notes().size(), 12);
    EXPECT_EQ(first.nextCursor(), QStringLiteral("after-12"));
    EXPECT_EQ(gateway->organizationId(), QStringLiteral("org-demo")) << "taken from the first page";
    const ContractRequest sent = *lastRequestTo(path());
    EXPECT_EQ(sent.method, "GET");
    EXPECT_EQ(sent.query.toString(), QString()) << "no cursor on the first page";
    // Header names are compared in lower case, because their case carries no meaning in HTTP.
    QList<QByteArray> names;
    for (const auto &header : sent.headers)
        names << header.first.toLower();
    EXPECT_TRUE(sent.header("authorization").value_or(QByteArray()).startsWith("Bearer "));
    EXPECT_EQ(sent.header("accept"), QByteArray("application/json"));
    EXPECT_EQ(sent.header("cache-control"), QByteArray("no-store"));
    EXPECT_FALSE(names.contains("content-type"));

    const ClinicalNoteContextPage second = runTask(gateway->read(QStringLiteral("after-12")));
    EXPECT_EQ(second.notes().size(), 6);
    EXPECT_EQ(second.nextCursor(), std::nullopt);
    EXPECT_EQ(lastRequestTo(path())->query.queryItemValue(QStringLiteral("cursor")),
              QStringLiteral("after-12"));

    ASSERT_EQ(made.size(), 2u) << "a client per request";
    // A request's client is closed when that request ends, not when the gateway does.
    EXPECT_EQ(made[0]->closes, 1);
    EXPECT_EQ(made[1]->closes, 1);
    expectLetGo(*gateway);
    gateway->close();
    EXPECT_EQ(made[0]->closes, 1) << "closing the gateway does not close a finished request's client again";
}

TEST_F(NoteContextGateway, AnswersBecomeWorkspaceFailures)
{
    signInAs(QStringLiteral("demo-clinician"));
    // Made for org-demo from the start, so even the first answer can contradict it.
    const auto gateway = this->gateway();
    // Three groups: an HTTP status other than 200 is passed on as it is, even a 201 with a valid
    // page; a 200 whose body cannot be used becomes 422; a transport failure becomes 0. A
    // well-formed page about another patient, encounter or organisation is a 403, and its code
    // tells it apart from a 403 the server sent.
    const struct {
        const char *name;
        ContractFault fault;
        int status;
        const char *code;
    } cases[] = {
        {"not found", ContractFault::status(404), 404, ""},
        {"server error", ContractFault::status(500), 500, ""},
        {"unavailable", ContractFault::status(503), 503, ""},
        {"forbidden", ContractFault::status(403), 403, ""},
        {"bad request", ContractFault::status(400), 400, ""},
        {"created", ContractFault::answer(ContractReply::json(201, *notes->page(QStringLiteral("enc-1")))),
         201, ""},
        {"redirect, not followed", ContractFault::answer({302, {{"Location", "/api/v2/elsewhere"}}, {}}), 302,
         ""},
        {"not JSON", ContractFault::malformedBody(), 422, ""},
        {"a list", ContractFault::answer(ContractReply::json(200, Json::array())), 422, ""},
        {"another schema", rewritePage([](Json &d) { d["schemaVersion"] = "clinical-note-context-v2"; }), 422,
         ""},
        {"another patient", rewritePage([](Json &d) { d["patientId"] = "patient-2"; }), 403,
         "CANONICAL_WORKSPACE_CONTEXT_CHANGED"},
        {"another encounter", rewritePage([](Json &d) { d["encounterId"] = "enc-9"; }), 403,
         "CANONICAL_WORKSPACE_CONTEXT_CHANGED"},
        {"another organisation", rewritePage([](Json &d) { d["organizationId"] = "org-other"; }), 403,
         "CANONICAL_WORKSPACE_CONTEXT_CHANGED"},
        {"cut short", ContractFault::truncatedBody(), 0, ""},
        {"connection dropped", ContractFault::dropConnection(), 0, ""},
    };
    // Every time: the network stack quietly sends a GET again once when its
    // connection drops.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        backend.injectFault("GET", path(), c.fault);
        const auto failure = workspaceFailure(failureOf(gateway->read()));
        // Cleared straight after the read, so that neither the next case nor the final read meets
        // this fault.
        backend.clearFaults();
        // Asserted because the lines below dereference it.
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(failure->first, c.status);
        EXPECT_EQ(failure->second, QString::fromLatin1(c.code));
        expectLetGo(*gateway);
    }
    EXPECT_EQ(runTask(gateway->read()).notes().size(), 12) << "still reads after every failure";
}

TEST_F(NoteContextGateway, AnUnauthorisedAnswerIsRefreshedOnceByTheGuard)
{
    signInAs(QStringLiteral("demo-clinician"));
    const auto gateway = this->gateway();
    // One refusal only: the refreshed request gets through, and the caller never learns of the
    // 401.
    backend.injectFault("GET", path(), ContractFault::status(401).once());
    EXPECT_EQ(runTask(gateway->read()).notes().size(), 12);
    EXPECT_EQ(requestsTo(path()), 2) << "refused once, then sent again";

    // Refused again after the refresh: the session is over.
    backend.injectFault("GET", path(), ContractFault::status(401));
    const std::exception_ptr failure = failureOf(gateway->read());
    // Two requests from the first read and two from this one: the refusal, and the single repeat
    // after the refresh.
    EXPECT_EQ(requestsTo(path()), 4);
    EXPECT_FALSE(gateway->isCurrent());
    EXPECT_TRUE(failedWith<CanonicalWorkspaceSuperseded>(failure))
        << "the guard signed out, so the gateway reports that first";
    expectLetGo(*gateway);
}

TEST_F(NoteContextGateway, ACursorOfTheWrongFormIsRefusedBeforeSending)
{
    signInAs(QStringLiteral("demo-clinician"));
    const auto gateway = this->gateway();
    // The first is a cursor that is present but empty, which is not the same as passing none. The
    // others hold a dot, a line break at the end and a blank; the last is made of plain letters,
    // so only its length can be wrong.
    for (const QString &cursor : {QString(), QStringLiteral("after.12"), QStringLiteral("after-12\n"),
                                  QStringLiteral("after 12"), QString(1601, u'a')}) {
        SCOPED_TRACE(cursor.size());
        // The 400 is the gateway's own; the request count of zero below shows that no server gave
        // it.
        EXPECT_EQ(statusOf(failureOf(gateway->read(cursor))), 400);
    }
    EXPECT_EQ(requestsTo(path()), 0);
}

TEST_F(NoteContextGateway, AnswersAreCappedAtTwoMebibytesAnnouncedOrStreamed)
{
    signInAs(QStringLiteral("demo-clinician"));
    const auto gateway = this->gateway();
    // Fills the page up with blanks to the wanted length. JSON allows white space after the
    // document, so the answer stays valid and only its size is tested.
    const auto padTo = [](qsizetype size) {
        return ContractFault::rewritten(
            [size](ContractReply &reply) { reply.body += QByteArray(size - reply.body.size(), ' '); });
    };
    // 2 × 1024 × 1024 bytes, the largest answer that is accepted; the cases below start one byte
    // higher.
    backend.injectFault("GET", path(), padTo(2'097'152).once());
    EXPECT_EQ(runTask(gateway->read()).notes().size(), 12) << "exactly the cap is read";

    const struct {
        const char *name;
        ContractFault fault;
        // Whether a piece of the body was read before the refusal. An announced length can be
        // judged from the head, while a chunked answer announces none and has to be counted as it
        // comes in.
        bool bodyRead;
    } cases[] = {
        {"one byte over, announced", padTo(2'097'153), false},
        {"3 MiB announced", ContractFault::oversizedBody(3 * 1024 * 1024), false},
        {"one byte over, streamed", ContractFault::oversizedBody(2'097'153, /*chunked=*/true), true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        backend.injectFault("GET", path(), c.fault.once());
        EXPECT_EQ(statusOf(failureOf(gateway->read())), 422);
        EXPECT_EQ(made.back()->chunks() > 0, c.bodyRead) << "an announced length is refused before the body";
        expectLetGo(*gateway);
    }
}

// The two limits run one after the other and do not share a total: a read may wait almost twenty
// seconds for the head and as long again for the body. Each is checked one millisecond before it
// ends and at its end.
TEST_F(NoteContextGateway, HeadAndBodyEachHaveTwentySeconds)
{
    signInAs(QStringLiteral("demo-clinician"));
    const auto gateway = this->gateway();

    backend.injectFault("GET", path(), ContractFault::hold().once());
    auto held = gateway->read();
    // The clock may move only once the request has reached the backend.
    ASSERT_TRUE(backend.waitForHeld(1));
    advance(19'999ms);
    EXPECT_EQ(gateway->runningClientCount(), 1u) << "still waiting for the head";
    advance(1ms);
    EXPECT_EQ(statusOf(failureOf(std::move(held))), 0);
    expectLetGo(*gateway);
    // The held request has no reader left; letting it go keeps it out of the second half of the
    // test.
    backend.releaseHeld();

    // Sends the head and then stops within the body, so that only the body's limit can end the
    // read.
    backend.injectFault("GET", path(), ContractFault::stalledBody(100).once());
    auto stalled = gateway->read();
    // Moving the clock before the head is read would count against the wrong limit.
    ASSERT_TRUE(bodyArriving());
    advance(19'999ms);
    EXPECT_EQ(gateway->runningClientCount(), 1u) << "still reading the body";
    advance(1ms);
    EXPECT_EQ(statusOf(failureOf(std::move(stalled))), 0);
    expectLetGo(*gateway);
}

TEST_F(NoteContextGateway, AnotherIdentityWhileTheBodyArrivesEndsAsSuperseded)
{
    const struct {
        const char *name;
        std::function<void()> change;
    } cases[] = {
        {"signed out", [this] { signOut(); }},
        {"another clinician", [this] { signInAs(QStringLiteral("other-clinician")); }},
        {"another persona", [this] { signInAs(QStringLiteral("demo-clinician"), AccountPersona::admin); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Undoes the change of the round before, so that each gateway starts out current.
        signInAs(QStringLiteral("demo-clinician"));
        const auto gateway = this->gateway();
        const int before = requestsTo(path());
        backend.injectFault("GET", path(), ContractFault::stalledBody(100).once());
        auto reading = gateway->read();
        ASSERT_TRUE(bodyArriving());
        c.change();
        EXPECT_FALSE(gateway->isCurrent());
        // Although the body's time is up as well, the read must end as superseded and not with the
        // status 0 of a time-out.
        advance(20s);
        EXPECT_TRUE(failedWith<CanonicalWorkspaceSuperseded>(failureOf(std::move(reading))));
        expectLetGo(*gateway);
        EXPECT_TRUE(failedWith<CanonicalWorkspaceSuperseded>(failureOf(gateway->read())));
        EXPECT_EQ(requestsTo(path()), before + 1) << "nothing sent for a gateway that is not current";
    }

    // An answer that only starts once the identity has changed is not read
    // past its first piece.
    signInAs(QStringLiteral("demo-clinician"));
    const auto gateway = this->gateway();
    // Here the answer has not begun when the identity changes, so the gateway can stop as soon as
    // data arrives.
    backend.injectFault("GET", path(), ContractFault::hold().once());
    auto reading = gateway->read();
    ASSERT_TRUE(backend.waitForHeld(1));
    signOut();
    // The page followed by 1 MiB of blanks is still a valid answer, but one long enough to come in
    // several pieces. Having read just one of them shows that reading stopped early.
    ContractReply large = ContractReply::json(200, *notes->page(QStringLiteral("enc-1")));
    large.body += QByteArray(1024 * 1024, ' ');
    backend.releaseHeld(large);
    EXPECT_TRUE(failedWith<CanonicalWorkspaceSuperseded>(failureOf(std::move(reading))));
    EXPECT_EQ(made.back()->chunks(), 1);
    expectLetGo(*gateway);
}

TEST_F(NoteContextGateway, ClosingAbortsTheRunningRequestsAndClosesTheirClients)
{
    signInAs(QStringLiteral("demo-clinician"));
    const auto gateway = this->gateway();
    // Without once(), so that both reads are held.
    backend.injectFault("GET", path(), ContractFault::hold());
    auto first = gateway->read();
    auto second = gateway->read(QStringLiteral("after-12"));
    ASSERT_TRUE(backend.waitForHeld(2));
    EXPECT_EQ(gateway->runningClientCount(), 2u);
    EXPECT_EQ(gateway->pendingTriggerCount(), 2u);

    // The second call must change nothing: the counts below still show each client closed a single
    // time.
    gateway->close();
    gateway->close();
    expectLetGo(*gateway);
    EXPECT_TRUE(failedWith<CanonicalWorkspaceSuperseded>(failureOf(std::move(first))));
    EXPECT_TRUE(failedWith<CanonicalWorkspaceSuperseded>(failureOf(std::move(second))));
    ASSERT_EQ(made.size(), 2u);
    EXPECT_EQ(made[0]->closes, 1) << "closed once, by the gateway";
    EXPECT_EQ(made[1]->closes, 1);
    // The answers come too late for either read and may no longer matter.
    backend.releaseHeld();
    EXPECT_TRUE(failedWith<CanonicalWorkspaceSuperseded>(failureOf(gateway->read())));
    EXPECT_EQ(made.size(), 2u) << "a closed gateway makes no client";
}

// Whether the gateway is current is worked out anew whenever it is asked. A screen that comes back
// makes it current again, whereas closing it or moving the identity on is final.
TEST_F(NoteContextGateway, IsCurrentOnlyWhileEverythingItWasOpenedForHolds)
{
    signInAs(QStringLiteral("demo-clinician"));
    const auto gateway = this->gateway();
    ASSERT_TRUE(gateway->isCurrent());
    // A refreshed token is a new generation of the same owner.
    authState().updateTokens(contract->issueToken(QStringLiteral("demo-clinician")));
    EXPECT_TRUE(gateway->isCurrent());

    // The screen alone is enough to stop a read; the owner has not changed.
    screenIsCurrent = false;
    EXPECT_FALSE(gateway->isCurrent());
    EXPECT_TRUE(failedWith<CanonicalWorkspaceSuperseded>(failureOf(gateway->read())));
    screenIsCurrent = true;
    EXPECT_TRUE(gateway->isCurrent());

    // A missing owner, like the missing screen callback after it, is accepted by create() but
    // leaves a gateway that is never current.
    const auto ownerless =
        SessionClinicalNoteContextGateway::create(container(), backend.origin(), QStringLiteral("patient-1"),
                                                  QStringLiteral("enc-1"), screen(), nullptr);
    EXPECT_FALSE(ownerless->isCurrent());
    const auto noScreen = SessionClinicalNoteContextGateway::create(
        container(), backend.origin(), QStringLiteral("patient-1"), QStringLiteral("enc-1"), {}, published());
    EXPECT_FALSE(noScreen->isCurrent());

    gateway->close();
    EXPECT_FALSE(gateway->isCurrent());
    EXPECT_TRUE(failedWith<CanonicalWorkspaceSuperseded>(failureOf(gateway->read())));

    // A transition moves the identity on: whatever it ends with, the
    // gateway made before it is done.
    const auto before = this->gateway();
    // The transition counts from its beginning, and ending it with the same clinician still signed
    // in does not revive the older gateway.
    const qint64 transition = identity().beginIdentityTransition();
    EXPECT_FALSE(before->isCurrent());
    identity().endIdentityTransition(transition);
    EXPECT_FALSE(before->isCurrent());
    // Covers the whole test: none of the reads refused above reached the backend.
    EXPECT_EQ(requestsTo(path()), 0);
}

TEST_F(NoteContextGateway, RefusesAnOriginOrContextItCannotServe)
{
    signInAs(QStringLiteral("demo-clinician"));
    const QString origin = QStringLiteral("A supported clinical API origin is required");
    const QString context = QStringLiteral("A saved clinical context is required");
    // Each row breaks one rule, except "origin before ids", where both the scheme and the patient
    // id are wrong. The refusal then names the origin, which shows that it is checked first.
    const struct {
        const char *name;
        QUrl baseUri;
        QString patientId;
        QString encounterId;
        std::optional<QString> organizationId;
        QString refusal;
    } cases[] = {
        {"plain http elsewhere",
         QUrl(QStringLiteral("http://api.example.test")),
         "patient-1",
         "enc-1",
         {},
         origin},
        {"user information",
         QUrl(QStringLiteral("https://user@api.example.test")),
         "patient-1",
         "enc-1",
         {},
         origin},
        {"a query", QUrl(QStringLiteral("https://api.example.test?x=1")), "patient-1", "enc-1", {}, origin},
        {"no host", QUrl(QStringLiteral("https:///api")), "patient-1", "enc-1", {}, origin},
        {"origin before ids",
         QUrl(QStringLiteral("ftp://api.example.test")),
         "patient 1",
         "enc-1",
         {},
         origin},
        {"a patient id with a blank", backend.origin(), "patient 1", "enc-1", {}, context},
        {"an empty encounter id", backend.origin(), "patient-1", "", {}, context},
        {"an organisation id with a slash", backend.origin(), "patient-1", "enc-1", QStringLiteral("org/x"),
         context},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // create() itself throws, so an unusable gateway never exists and no read is needed to
        // find out.
        try {
            SessionClinicalNoteContextGateway::create(container(), c.baseUri, c.patientId, c.encounterId,
                                                      screen(), published(), c.organizationId);
            // Reached only when nothing was thrown, since the call above would have left the
            // block.
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument &refused) {
            EXPECT_EQ(QString::fromUtf8(refused.what()), c.refusal);
        }
    }
    // Loopback may be plain http; the pinned client still refuses to send it,
    // which reaches the caller as a transport failure.
    const auto loopback = SessionClinicalNoteContextGateway::create(
        container(), QUrl(QStringLiteral("http://127.0.0.1:9")), QStringLiteral("patient-1"),
        QStringLiteral("enc-1"), screen(), published());
    // Creation succeeds and the read fails with status 0, as a dropped connection would.
    EXPECT_EQ(statusOf(failureOf(loopback->read())), 0);
    expectLetGo(*loopback);
}

} // namespace
} // namespace np::test
