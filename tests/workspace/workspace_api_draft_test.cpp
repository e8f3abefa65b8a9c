/*
 * Exercises the load, apply and sign calls of a CanonicalWorkspaceApi against a contract backend
 * running in the test process. The fixture registers a good answer for each call, and a test then
 * replaces a route or injects a one-time fault to change what comes back. Calls go through a
 * helper that supplies matching arguments and the current binding, and outcomeOf() reduces each
 * ending to a short text such as "409 DRAFT_CONFLICT". The backend's request list and the counting
 * client's recorded options show what was really sent, and waiting calls are timed on a manual
 * clock.
 */
#include "app/net/scoped_http_client_factory.h"
#include "app/workspace/draft_operation.h"
#include "app/workspace/sign_request.h"
#include "tests/support/draft_documents.h"
#include "tests/workspace/workspace_api_fixture.h"

#include <algorithm>

namespace np::test {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

// The id in this path has to agree with kNote and with the noteId of the draft document, because
// an answer for another note is rejected. kSign is built from this string, so it must stay below
// it: objects in one file are initialised in the order they are defined.
const QString kWorkspace = QStringLiteral("/api/v2/notes/note-1/workspace");
const QString kSign = kWorkspace + QStringLiteral("/sign");
const QString kNote = QStringLiteral("note-1");

enum class Call { load, apply, sign };

class DraftCalls : public WorkspaceApiFixture {
protected:
    void SetUp() override
    {
        // The base set-up comes first because it creates the client and signs in, and both
        // makeApi() and binding() depend on that.
        WorkspaceApiFixture::SetUp();
        backend.route("GET", kWorkspace, [](const ContractRequest &) {
            return ContractReply::json(200, draftWorkspaceDocument());
        });
        backend.route("PATCH", kWorkspace, [](const ContractRequest &) {
            return ContractReply::json(200, draftWorkspaceDocument());
        });
        // Sign has to answer 201 with a signed document. A 200, or a 201 whose document is still a
        // draft, ends the call with 503.
        backend.route("POST", kSign, [](const ContractRequest &) {
            return ContractReply::json(201, signedDraftDocument(draftWorkspaceDocument()));
        });
    }

    // Parses the same document the routes serve, so operations and sign requests refer to exactly
    // the state the backend reports.
    static CanonicalDraftWorkspace reviewed()
    {
        return CanonicalDraftWorkspace::fromJson(draftWorkspaceDocument());
    }
    static CanonicalDraftOperation operation()
    {
        // With a fixed last argument, two operations built separately give equal bodies.
        // SendTheirRequests needs that, since it compares the bytes sent with the body of a second
        // operation.
        return CanonicalDraftOperation(reviewed(), CanonicalDraftOperation::profileUpgradeAction(),
                                       QStringLiteral("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"));
    }
    static CanonicalSignRequest signRequest() { return CanonicalSignRequest(std::nullopt, reviewed(), 2); }

    // Starts the chosen call and returns its task without waiting for it; the tests that hold a
    // request count on it running already. Only the note id can be varied: the operation and the
    // sign request stay those of note-1. The binding is read at each call, so a call made after
    // refreshTokens() carries the new generation.
    QCoro::Task<CanonicalDraftWorkspace> run(const std::shared_ptr<CanonicalWorkspaceApi> &api, Call call,
                                             const QString &noteId = kNote)
    {
        switch (call) {
        case Call::load:
            return api->load(noteId, binding());
        case Call::apply:
            return api->apply(noteId, operation(), binding());
        case Call::sign:
            break;
        }
        return api->sign(noteId, signRequest(), binding());
    }
};

// Each call sends what the server expects at the root of the origin, even
// when the base URI has a path of its own, on the client's ordinary send:
// redirects followed, no cap of its own and the time-out for the whole.
TEST_F(DraftCalls, SendTheirRequests)
{
    const struct {
        const char *name;
        Call call;
        QByteArray method;
        QString path;
        QByteArray body;
        const char *status;
    } cases[] = {
        {"load", Call::load, "GET", kWorkspace, {}, "draft"},
        {"apply", Call::apply, "PATCH", kWorkspace, operation().body(), "draft"},
        {"sign", Call::sign, "POST", kSign, signRequest().body(), "final"},
    };
    const auto api = makeApi();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const CanonicalDraftWorkspace document = runTask(run(api, c.call));
        EXPECT_EQ(document.noteId(), kNote);
        EXPECT_EQ(document.status(), QString::fromLatin1(c.status));
        // Calls run one at a time, so the last recorded request belongs to this case, as does the
        // last entry of client->sent below.
        const ContractRequest sent = backend.requests().back();
        EXPECT_EQ(sent.method, c.method);
        EXPECT_EQ(sent.path, c.path);
        EXPECT_EQ(sent.body, c.body);
        // headerNames() also looks for "x-diagnostic-ref", so this equality proves that header
        // absent as well as fixing the order of the other four.
        EXPECT_EQ(headerNames(sent),
                  (std::vector<std::string>{"authorization", "content-type", "accept", "cache-control"}));
        EXPECT_EQ(sent.header("authorization"), QByteArray("Bearer token-1"));
        EXPECT_EQ(sent.header("content-type"), QByteArray("application/json"));
        EXPECT_EQ(sent.header("accept"), QByteArray("application/json"));
        EXPECT_EQ(sent.header("cache-control"), QByteArray("no-store"));
        const HttpRequestOptions &options = client->sent.back();
        EXPECT_TRUE(options.followRedirects);
        // makeApi() was given no time-out, so this pins the default at 20 s.
        EXPECT_EQ(options.timeout, std::optional<std::chrono::milliseconds>(20s));
        EXPECT_EQ(options.bodyCap, HttpRequestOptions::defaultBodyCap);
        EXPECT_FALSE(options.streaming.onChunk);
    }
    // Each finished call must have taken its abort trigger away again; one left behind would still
    // be counted here.
    EXPECT_EQ(api->pendingAbortTriggerCount(), 0u);
}

TEST_F(DraftCalls, AnswersBecomeStatusesAndServerCodes)
{
    // A valid draft in everything but its noteId, so the "another note" case can fail only on the
    // comparison of ids.
    const Json otherNote = [] {
        Json document = draftWorkspaceDocument();
        document["noteId"] = "note-2";
        return document;
    }();
    // A server code is kept only if it has the accepted form: "A" and 63 times "B" make 64
    // characters and pass, one more "B" makes 65 and leaves the bare "409", as does a lower-case
    // letter. A null top-level code gives way to the one nested under "error". Unreadable or
    // mismatched success documents become 422 for load and apply but 503 for sign.
    const struct {
        const char *name;
        Call call;
        ContractReply reply;
        std::string expected;
    } cases[] = {
        {"load 201", Call::load, ContractReply::json(201, draftWorkspaceDocument()), "201"},
        {"load 204", Call::load, {204, {}, {}}, "204"},
        {"apply 202", Call::apply, ContractReply::json(202, draftWorkspaceDocument()), "202"},
        {"sign 200", Call::sign, ContractReply::json(200, signedDraftDocument(draftWorkspaceDocument())),
         "503 CANONICAL_SIGN_OFF_RESPONSE_INVALID"},
        {"sign 201 unsigned", Call::sign, ContractReply::json(201, draftWorkspaceDocument()),
         "503 CANONICAL_SIGN_OFF_RESPONSE_INVALID"},
        {"sign 409", Call::sign, ContractReply::error(409, "CANONICAL_DRAFT_CONFLICT", "x"),
         "409 CANONICAL_DRAFT_CONFLICT"},
        {"nested code", Call::load, ContractReply::error(403, "LEGAL_ACCEPTANCE_REQUIRED", "x"),
         "403 LEGAL_ACCEPTANCE_REQUIRED"},
        {"top-level code", Call::apply, ContractReply::json(409, {{"code", "DRAFT_CONFLICT"}}),
         "409 DRAFT_CONFLICT"},
        {"null code, nested", Call::apply,
         ContractReply::json(409, {{"code", nullptr}, {"error", {{"code", "DRAFT_CONFLICT"}}}}),
         "409 DRAFT_CONFLICT"},
        {"lower case", Call::load, ContractReply::json(409, {{"code", "Draft_conflict"}}), "409"},
        {"65 characters", Call::load, ContractReply::json(409, {{"code", "A" + std::string(64, 'B')}}),
         "409"},
        {"64 characters", Call::load, ContractReply::json(409, {{"code", "A" + std::string(63, 'B')}}),
         "409 A" + std::string(63, 'B')},
        {"not JSON", Call::load, ContractReply::text(500, "CANONICAL_DOWN"), "500"},
        {"not an object", Call::load, ContractReply::json(200, Json::array()),
         "422 CANONICAL_WORKSPACE_RESPONSE_INVALID"},
        {"not a draft", Call::apply, ContractReply::json(200, {{"noteId", "note-1"}}),
         "422 CANONICAL_WORKSPACE_RESPONSE_INVALID"},
        {"another note", Call::load, ContractReply::json(200, otherNote),
         "422 CANONICAL_WORKSPACE_RESPONSE_INVALID"},
        {"sign not a draft", Call::sign, ContractReply::text(201, "{", "application/json"),
         "503 CANONICAL_SIGN_OFF_RESPONSE_INVALID"},
    };
    const auto api = makeApi();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The fault is tied to a method and path, so both must be those of the call under test;
        // otherwise the normal route would answer. Being one-time, it cannot leak into the next
        // case.
        backend.injectFault(c.call == Call::load    ? "GET"
                            : c.call == Call::apply ? "PATCH"
                                                    : "POST",
                            c.call == Call::sign ? kSign : kWorkspace, ContractFault::answer(c.reply).once());
        EXPECT_EQ(outcomeOf(run(api, c.call)), c.expected);
    }
    // Not on a GET: Qt sends a GET again on a new connection by itself.
    backend.injectFault("PATCH", kWorkspace, ContractFault::dropConnection().once());
    // Status 0 without a code stands for a call that got no usable HTTP answer.
    EXPECT_EQ(outcomeOf(run(api, Call::apply)), "0");
    EXPECT_EQ(outcomeOf(run(api, Call::load)), "ok") << "nothing kept from a failed call";
}

// Nothing is sent for a note id that could reshape the path, a sign request
// of another note, a closed client, a blank token or a stale binding.
TEST_F(DraftCalls, RefusalsComeBeforeAnyTraffic)
{
    const auto api = makeApi();
    const QString longest(100, u'n');
    // SetUp() routes only note-1, so this pattern answers for the long id. The 404 proves that the
    // request left the client and that 100 characters are within the limit.
    backend.route("GET", QStringLiteral("/api/v2/notes/{noteId}/workspace"),
                  [](const ContractRequest &) { return ContractReply::json(404, Json::object()); });
    EXPECT_EQ(outcomeOf(api->load(longest, binding())), "404") << "100 characters are an id";
    // Taken after the one permitted request; everything below must leave this count unchanged.
    const int sentBefore = int(backend.requests().size());

    for (const Call call : {Call::load, Call::apply, Call::sign}) {
        SCOPED_TRACE(int(call));
        EXPECT_EQ(outcomeOf(run(api, call, QString(101, u'n'))), "400");
        // A slash would split the id into two path segments and so address another resource.
        EXPECT_EQ(outcomeOf(run(api, call, QStringLiteral("note/1"))), "400");
        EXPECT_EQ(outcomeOf(run(api, call, QString())), "400");
    }
    // The path names note-2 while the request was built from the document of note-1, so the two
    // disagree.
    EXPECT_EQ(outcomeOf(api->sign(QStringLiteral("note-2"), signRequest(), binding())), "400");

    // Must be captured before the refresh, because binding() returns the current generation and
    // would then match.
    const ClinicalWorkspaceBindingPtr captured = binding();
    refreshTokens();
    EXPECT_EQ(outcomeOf(api->load(kNote, captured)), "superseded") << "another generation";
    EXPECT_EQ(outcomeOf(api->load(kNote, nullptr)), "superseded");

    api->close();
    // run() reads the binding afresh, so it is current here and the 401 can come only from the
    // closed client.
    EXPECT_EQ(outcomeOf(run(api, Call::apply)), "401");
    EXPECT_EQ(int(backend.requests().size()), sentBefore);
}

// The send and the whole body share the time-out; the token wait has none.
TEST_F(DraftCalls, TimeOutBoundsTheSend)
{
    const auto api = makeApi();
    backend.injectFault("PATCH", kWorkspace, ContractFault::hold().once());
    auto held = run(api, Call::apply);
    // The request has to be at the backend before the clock moves, or the time-out might not be
    // running yet.
    ASSERT_TRUE(backend.waitForHeld(1));
    // 19 s leaves the request waiting, and the further second reaches the default limit of 20 s
    // exactly.
    advance(19s);
    EXPECT_EQ(backend.heldCount(), 1);
    advance(1s);
    EXPECT_EQ(outcomeOf(std::move(held)), "0");
    // Released only after the outcome is known, so that the held answer cannot be what ended the
    // call.
    backend.releaseHeld();
}

// Closing the client or a change of the published binding while a call waits
// ends it with that cause, whatever the server answers.
TEST_F(DraftCalls, ClosingOrANewBindingWhileWaitingIsTheCause)
{
    auto api = makeApi();
    backend.injectFault("POST", kSign, ContractFault::hold().once());
    auto superseded = run(api, Call::sign);
    ASSERT_TRUE(backend.waitForHeld(1));
    // The binding changes while the answer is held, and the good 201 is let go only afterwards.
    // The call must still report the change rather than success.
    refreshTokens();
    backend.releaseHeld();
    EXPECT_EQ(outcomeOf(std::move(superseded)), "superseded") << "even though the server signed";

    api = makeApi();
    backend.injectFault("GET", kWorkspace, ContractFault::hold().once());
    auto closedInSend = run(api, Call::load);
    ASSERT_TRUE(backend.waitForHeld(1));
    // A draft call cut off by closing ends with 401, whereas the export calls report "superseded"
    // for the same cause.
    api->close();
    backend.releaseHeld();
    EXPECT_EQ(outcomeOf(std::move(closedInSend)), "401");
    EXPECT_EQ(client->closes, 0) << "a client handed in stays open";
    api->close();
}

// The token may follow redirects on its own origin, five at most; a redirect
// to another origin ends the call before the token leaves.
TEST_F(DraftCalls, RedirectsStayOnTheOriginAndAreFew)
{
    const auto api = makeApi();
    // The workspace sends the call through `total` redirects, the last to "/r/0".
    auto total = std::make_shared<int>(0);
    // The route keeps its own copy of the shared pointer, so the test can change the number of
    // redirects between calls without registering the route again.
    backend.route("GET", kWorkspace, [total](const ContractRequest &) {
        return ContractReply{302, {{"Location", "/r/" + QByteArray::number(*total - 1)}}, {}};
    });
    backend.route("GET", QStringLiteral("/r/{n}"), [](const ContractRequest &request) {
        // Each hop counts down by one. With a total of 5 the chain is /r/4, /r/3, /r/2, /r/1,
        // /r/0, which is five redirects, and /r/0 returns the document.
        const int n = request.pathParameter("n").toInt();
        if (n > 0)
            return ContractReply{302, {{"Location", "/r/" + QByteArray::number(n - 1)}}, {}};
        return ContractReply::json(200, draftWorkspaceDocument());
    });
    const auto reachedEnd = [this] {
        return std::count_if(backend.requests().begin(), backend.requests().end(),
                             [](const ContractRequest &r) { return r.path == QStringLiteral("/r/0"); });
    };
    *total = 5;
    EXPECT_EQ(outcomeOf(run(api, Call::load)), "ok");
    const auto reached = reachedEnd();
    // At least one, not exactly one, because Qt may repeat a GET by itself.
    EXPECT_GE(reached, 1);
    for (const auto &request : backend.requests())
        EXPECT_EQ(request.header("authorization"), QByteArray("Bearer token-1"))
            << "the token stays on its origin";
    *total = 6;
    EXPECT_EQ(outcomeOf(run(api, Call::load)), "0");
    // With a total of 6 the chain starts at /r/5, so /r/0 would be the sixth redirect and its
    // count must not grow.
    EXPECT_EQ(reachedEnd(), reached) << "a sixth redirect is not followed";
    backend.route("GET", kWorkspace,
                  [](const ContractRequest &) { return ContractReply::json(200, draftWorkspaceDocument()); });

    // Port 0 lets the system choose a free port, and a different port is enough to make this
    // another origin.
    ContractBackend elsewhere(ContractBackend::Options{.port = 0, .identity = backend.identity()});
    elsewhere.route("GET", kWorkspace, [](const ContractRequest &) {
        return ContractReply::json(200, draftWorkspaceDocument());
    });
    backend.injectFault(
        "GET", kWorkspace,
        ContractFault::answer({302, {{"Location", elsewhere.url(kWorkspace).toEncoded()}}, {}}).once());
    EXPECT_EQ(outcomeOf(run(api, Call::load)), "0");
    // Lets pending events run first, so that a late request would be in the list when it is
    // checked.
    settle();
    for (const auto &request : elsewhere.requests())
        EXPECT_FALSE(request.header("authorization").has_value());
}

// Only a supported origin makes a client; closing is idempotent and leaves
// the connection to its owner.
TEST_F(DraftCalls, OriginsAndClosing)
{
    // In turn: plain http to a host that is not loopback, user information, a query, a fragment, a
    // foreign scheme and a missing host.
    for (const char *refused :
         {"http://example.test", "https://user@example.test", "https://example.test?q=1",
          "https://example.test#f", "ftp://example.test", "https://"}) {
        SCOPED_TRACE(refused);
        EXPECT_THROW(
            CanonicalWorkspaceApi::create(attemptOn(QUrl(QString::fromLatin1(refused)), client), registry()),
            std::invalid_argument);
    }
    // Plain http is accepted for the loopback address, so the scheme alone does not decide.
    EXPECT_NO_THROW(CanonicalWorkspaceApi::create(
        attemptOn(QUrl(QStringLiteral("http://127.0.0.1:8080")), client), registry()));

    const auto api = makeApi();
    // A successful call first shows that the 401 at the end is due to closing and not to the
    // set-up.
    EXPECT_EQ(runTask(api->load(kNote, binding())).noteId(), kNote);
    api->close();
    api->close();
    EXPECT_EQ(client->closes, 0);
    EXPECT_EQ(outcomeOf(api->load(kNote, binding())), "401");
}

} // namespace
} // namespace np::test
