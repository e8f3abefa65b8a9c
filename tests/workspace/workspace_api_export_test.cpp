/*
 * Exercises the export and exchange calls of a CanonicalWorkspaceApi: exporting a note, exporting
 * an exchange document, reading the exchange status and retrying a failed exchange. The backend
 * routes build their answers from the request body, so an unaltered call gets a document that
 * matches what it asked for. Tests then alter single answers through one-time faults, or interrupt
 * a call while it waits for the head or the body. After calls end, the counts of abort triggers
 * and cancellation listeners must be back at zero, which shows that nothing stays registered.
 */
#include "tests/support/export_documents.h"
#include "tests/support/export_snapshot.h"
#include "tests/workspace/workspace_api_fixture.h"

#include <algorithm>

namespace np::test {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using Format = CanonicalExportFormat;

// Export calls take no note id; it reaches the path through the snapshot, so the id here has to be
// the one in exportWorkspaceJson().
const QString kBase = QStringLiteral("/api/v2/notes/note_2b9c/workspace");
const QString kExports = kBase + QStringLiteral("/exports");
const QString kExchange = kBase + QStringLiteral("/exchange");
const QString kRetry = kBase + QStringLiteral("/exchange/retry");

enum class Member { note, exchangeExport, read, retry };

// Gives the route a body that suits the format asked for. Formats not named here, such as "txt"
// and "preview", share the plain text at the end.
QByteArray contentOf(const std::string &format)
{
    if (format == "pdf")
        return pdfBytes(2048);
    if (format == "fhir")
        return QByteArrayLiteral("{\"resourceType\":\"Bundle\"}");
    if (format == "ccda")
        return QByteArrayLiteral("<ClinicalDocument/>");
    return QByteArrayLiteral("Assessment: stable.");
}

// Holds for an empty view too, as std::all_of does on an empty range.
bool allZero(QByteArrayView bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](char byte) { return byte == 0; });
}

class Exports : public WorkspaceApiFixture {
protected:
    void SetUp() override
    {
        WorkspaceApiFixture::SetUp();
        backend.route("POST", kExports, [](const ContractRequest &request) {
            // The dereference requires a body that is a JSON object, and at() throws on a missing
            // key, so this route serves only well-formed export requests.
            const Json body = *request.objectBody();
            const std::string format = body.at("format").get<std::string>();
            // The optional fields stay unset unless the request had them, which keeps "not sent"
            // distinct from a null or false value.
            std::optional<Json> artifact;
            if (body.contains("artifact"))
                artifact = body.at("artifact");
            std::optional<bool> identifiers;
            if (body.contains("includeIdentifiers"))
                identifiers = body.at("includeIdentifiers").get<bool>();
            return ContractReply::json(
                200, noteExportJson(format, contentOf(format), body.at("workspace"), artifact, identifiers));
        });
        backend.route("POST", kExchange, [](const ContractRequest &request) {
            return ContractReply::json(200, exchangeStatusJson(request.objectBody()->at("workspace")));
        });
        // A retry is answered with 202; a 200 carrying the same kind of document is refused, as
        // the "retry answered 200" case shows.
        backend.route("POST", kRetry, [](const ContractRequest &request) {
            const Json body = *request.objectBody();
            return ContractReply::json(
                202, exchangeRetryJson(body.at("kind").get<std::string>(), body.at("workspace")));
        });
    }

    // The default status "final" is the one exchange calls demand; tests pass "draft" to provoke
    // the refusal.
    static CanonicalExportSnapshot snapshot(const std::string &status = "final")
    {
        return snapshotOf(exportWorkspaceJson(status));
    }
    static CanonicalExchangeArtifact artifact()
    {
        return CanonicalExchangeArtifact::fromJson(exchangeArtifactJson());
    }

    // The member's call, as "ok" or how it failed; an export is disposed.
    std::string outcome(const std::shared_ptr<CanonicalWorkspaceApi> &api, Member member,
                        CanonicalExportCancellation cancellation = {})
    {
        // Each member gets arguments that pass its preconditions and the binding current at this
        // moment, so any failure reported comes from the fault, the cancellation or the state of
        // the client.
        switch (member) {
        case Member::note:
            return outcomeOf(api->exportNote(snapshot(), Format::txt, binding(), cancellation));
        case Member::exchangeExport:
            return outcomeOf(
                api->exportExchange(snapshot(), Format::fhir, artifact(), binding(), cancellation));
        case Member::read:
            return outcomeOf(api->readExchange(snapshot(), binding(), cancellation));
        case Member::retry:
            break;
        }
        return outcomeOf(
            api->retryExchange(snapshot(), Format::ccda, QStringLiteral("job-1"), binding(), cancellation));
    }
};

TEST_F(Exports, EachMemberPostsItsBodyAndReadsItsDocument)
{
    // 35 s differs from the default, so the options checked below prove that the argument is
    // passed on.
    const auto api = makeApi(35s);
    // One cancellation serves all five calls, so a listener left by any of them would show in the
    // count at the end.
    const CanonicalExportCancellation cancellation;
    const Json workspace = exportWorkspaceJson();

    // The last argument asks for identifiers. Calls that leave it out must send no
    // "includeIdentifiers" key at all, as the expected preview body shows.
    CanonicalNoteExport pdf =
        runTask(api->exportNote(snapshot(), Format::pdf, binding(), cancellation, true));
    EXPECT_EQ(pdf.bytes(), pdfBytes(2048));
    // The export stays usable as an object after dispose(): bytes() may still be called, but must
    // no longer give the content.
    pdf.dispose();
    EXPECT_TRUE(allZero(pdf.bytes()));
    CanonicalNoteExport preview =
        runTask(api->exportNote(snapshot(), Format::preview, binding(), cancellation));
    EXPECT_EQ(preview.previewText(), QStringLiteral("Assessment: stable."));
    CanonicalNoteExport fhir =
        runTask(api->exportExchange(snapshot(), Format::fhir, artifact(), binding(), cancellation));
    EXPECT_EQ(fhir.format(), Format::fhir);
    runTask(api->readExchange(snapshot(), binding(), cancellation));
    runTask(api->retryExchange(snapshot(), Format::ccda, QStringLiteral("job-1"), binding(), cancellation));

    // Rows follow the order of the five calls above, since requests and options are matched by
    // index.
    const struct {
        QString path;
        Json body;
        qint64 cap;
    } expected[] = {
        {kExports,
         {{"format", "pdf"}, {"workspace", workspace}, {"includeIdentifiers", true}},
         CanonicalWorkspaceApi::exportCap},
        {kExports, {{"format", "preview"}, {"workspace", workspace}}, CanonicalWorkspaceApi::exportCap},
        {kExports,
         {{"format", "fhir"}, {"workspace", workspace}, {"artifact", exchangeArtifactJson()}},
         CanonicalWorkspaceApi::exportCap},
        {kExchange, {{"workspace", workspace}}, CanonicalWorkspaceApi::exchangeCap},
        {kRetry,
         {{"workspace", workspace}, {"kind", "ccda"}, {"failedJobId", "job-1"}},
         CanonicalWorkspaceApi::exchangeCap},
    };
    // An assertion that stops the test, because the loop reads five entries by index.
    ASSERT_EQ(backend.requests().size(), 5u);
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        const ContractRequest &sent = backend.requests().at(i);
        EXPECT_EQ(sent.method, "POST");
        EXPECT_EQ(sent.path, expected[i].path);
        // Compared as text, so the order of keys counts; ordered_json keeps them as written in the
        // table.
        EXPECT_EQ(sent.body.toStdString(), expected[i].body.dump());
        // "accept" precedes "content-type" here, the reverse of the draft calls.
        EXPECT_EQ(headerNames(sent),
                  (std::vector<std::string>{"authorization", "accept", "content-type", "cache-control"}));
        const HttpRequestOptions &options = client->sent.at(i);
        // Unlike the draft calls, exports follow no redirect at all.
        EXPECT_FALSE(options.followRedirects);
        EXPECT_TRUE(options.sensitiveBody);
        EXPECT_EQ(options.bodyCap, expected[i].cap);
        // Head and body each get the full 35 s, instead of one time-out for the whole exchange.
        EXPECT_EQ(options.streaming.headTimeout, std::optional<std::chrono::milliseconds>(35s));
        EXPECT_EQ(options.streaming.bodyTimeout, std::optional<std::chrono::milliseconds>(35s));
    }
    EXPECT_EQ(api->pendingAbortTriggerCount(), 0u);
    EXPECT_EQ(cancellation.listenerCount(), 0u);
}

TEST_F(Exports, PreconditionsAreCheckedBeforeAnythingIsSent)
{
    const auto api = makeApi();
    const CanonicalExportCancellation none;
    // exportNote() takes pdf, txt and preview, while fhir and ccda belong to exportExchange();
    // each refuses the other's formats with 400.
    EXPECT_EQ(outcomeOf(api->exportNote(snapshot(), Format::fhir, binding(), none)), "400");
    EXPECT_EQ(outcomeOf(api->exportNote(snapshot(), Format::ccda, binding(), none)), "400");
    EXPECT_EQ(outcomeOf(api->exportExchange(snapshot(), Format::pdf, artifact(), binding(), none)), "400");
    EXPECT_EQ(outcomeOf(api->exportExchange(snapshot("draft"), Format::fhir, artifact(), binding(), none)),
              "400");
    EXPECT_EQ(outcomeOf(api->readExchange(snapshot("draft"), binding(), none)), "400");
    // 101 characters are one too many for a job id; the same call with 100 passes further down.
    EXPECT_EQ(outcomeOf(api->retryExchange(snapshot(), Format::ccda, QString(101, u'j'), binding(), none)),
              "400");
    EXPECT_EQ(
        outcomeOf(api->retryExchange(snapshot(), Format::txt, QStringLiteral("job-1"), binding(), none)),
        "400");
    EXPECT_EQ(outcomeOf(api->retryExchange(snapshot("draft"), Format::ccda, QStringLiteral("job-1"),
                                           binding(), none)),
              "400");
    EXPECT_EQ(outcomeOf(api->retryExchange(snapshot(), Format::fhir, QString(100, u'j'), binding(), none)),
              "ok");
    // The single request is that of the accepted 100-character job id, so none of the refused
    // calls reached the backend.
    EXPECT_EQ(backend.requests().size(), 1u);

    CanonicalExportCancellation cancelled;
    // Cancelled before the call begins, so the call must end without sending anything.
    cancelled.cancel();
    EXPECT_EQ(outcome(api, Member::note, cancelled), "superseded");
    const ClinicalWorkspaceBindingPtr captured = binding();
    refreshTokens();
    EXPECT_EQ(outcomeOf(api->readExchange(snapshot(), captured, none)), "superseded");
    api->close();
    // outcome() reads the binding after the refresh, so it is current and only the closed client
    // can be the cause.
    EXPECT_EQ(outcome(api, Member::retry), "superseded") << "a closed client supersedes exports";
    EXPECT_EQ(backend.requests().size(), 1u);
}

TEST_F(Exports, AnswersAreReadOnlyAsJsonWithAcceptedCodes)
{
    const auto api = makeApi();
    // The document is valid each time, so the Content-Type alone decides. A charset parameter is
    // accepted, but the media type must be in lower case.
    const auto statusBody = [](const char *contentType) {
        return ContractFault::answer(
            {200, {{"Content-Type", contentType}}, QByteArray::fromStdString(exchangeStatusJson().dump())});
    };
    // Fills the route's own answer with trailing spaces, which JSON permits, so the document stays
    // valid and only its length is tested. The size is captured by value because the rewrite runs
    // later, when the request arrives.
    const auto padded = [](qsizetype size) {
        return ContractFault::rewritten(
            [size](ContractReply &reply) { reply.body += QByteArray(size - reply.body.size(), ' '); });
    };
    // Codes are read from a textual "error" or a top-level "code", and only if known:
    // "SOMETHING_ELSE" leaves the bare "409", and so does a code nested in an "error" object. A
    // body of exactly the cap is read, while one byte more gives 422. The chunked case matters
    // because such a body announces no length beforehand.
    const struct {
        const char *name;
        Member member;
        ContractFault fault;
        const char *expected;
    } cases[] = {
        {"retry answered 200", Member::retry,
         ContractFault::answer(ContractReply::json(200, exchangeRetryJson("ccda"))), "200"},
        {"error as text", Member::read,
         ContractFault::answer(ContractReply::json(409, {{"error", "CANONICAL_EXCHANGE_CHANGED"}})),
         "409 CANONICAL_EXCHANGE_CHANGED"},
        {"error as object", Member::read,
         ContractFault::answer(ContractReply::error(409, "CANONICAL_EXCHANGE_CHANGED", "x")), "409"},
        {"code", Member::note,
         ContractFault::answer(ContractReply::json(422, {{"code", "NOTE_PDF_TEXT_UNSUPPORTED"}})),
         "422 NOTE_PDF_TEXT_UNSUPPORTED"},
        {"unknown code", Member::note,
         ContractFault::answer(ContractReply::json(409, {{"code", "SOMETHING_ELSE"}})), "409"},
        {"not JSON", Member::retry, ContractFault::answer(ContractReply::text(503, "down")), "503"},
        {"charset", Member::read, statusBody("application/json; charset=utf-8"), "ok"},
        {"capitals", Member::read, statusBody("APPLICATION/JSON"), "422 CANONICAL_EXPORT_RESPONSE_INVALID"},
        {"text", Member::read, statusBody("text/plain"), "422 CANONICAL_EXPORT_RESPONSE_INVALID"},
        {"rejected document", Member::exchangeExport,
         ContractFault::answer(ContractReply::json(200, exchangeStatusJson())),
         "422 CANONICAL_EXPORT_RESPONSE_INVALID"},
        {"exactly the cap", Member::read, padded(CanonicalWorkspaceApi::exchangeCap), "ok"},
        {"a byte more", Member::read, padded(CanonicalWorkspaceApi::exchangeCap + 1),
         "422 CANONICAL_EXPORT_RESPONSE_INVALID"},
        {"a byte more, chunked", Member::retry,
         ContractFault::oversizedBody(CanonicalWorkspaceApi::exchangeCap + 1, true),
         "422 CANONICAL_EXPORT_RESPONSE_INVALID"},
        {"over the export cap", Member::note,
         ContractFault::oversizedBody(CanonicalWorkspaceApi::exportCap + 1),
         "422 CANONICAL_EXPORT_RESPONSE_INVALID"},
        {"dropped", Member::exchangeExport, ContractFault::dropConnection(), "0"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Both export members post to the same path, so they share the last branch.
        const QString path = c.member == Member::read    ? kExchange
                             : c.member == Member::retry ? kRetry
                                                         : kExports;
        backend.injectFault("POST", path, c.fault.once());
        EXPECT_EQ(outcome(api, c.member), c.expected);
        // Checked after every case, so failing calls have to clean up just as successful ones do.
        EXPECT_EQ(api->pendingAbortTriggerCount(), 0u);
    }
}

// A cancel, closing or a new binding ends the wait it finds at once with
// CanonicalWorkspaceSuperseded; time-outs end each wait with status 0.
TEST_F(Exports, EveryWaitEndsByItsCause)
{
    enum class Wait { head, body };
    enum class Cause { cancel, close, binding, timeOut };
    const struct {
        const char *name;
        Wait wait;
        Cause cause;
        const char *expected;
    } cases[] = {
        {"cancel in head", Wait::head, Cause::cancel, "superseded"},
        {"cancel in body", Wait::body, Cause::cancel, "superseded"},
        {"close in head", Wait::head, Cause::close, "superseded"},
        {"close in body", Wait::body, Cause::close, "superseded"},
        {"binding in body", Wait::body, Cause::binding, "superseded"},
        {"head time-out", Wait::head, Cause::timeOut, "0"},
        {"body time-out", Wait::body, Cause::timeOut, "0"},
    };
    // The client's count of heads runs on through the whole loop, so each body case waits for one
    // more than the last: 1, 2, 3 and 4. Head cases end before an answer is released and do not
    // add to it.
    int heads = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Signing in again undoes the refreshed token of the binding case, and the new client and
        // cancellation replace any that an earlier case closed or cancelled.
        signIn(QStringLiteral("token-1"));
        const auto api = makeApi(35s);
        CanonicalExportCancellation cancellation;
        // A held request keeps back even the head, whereas a stalled body sends the head and then
        // stops, which places the call in the wait the case names.
        backend.injectFault(
            "POST", kExports,
            (c.wait == Wait::head ? ContractFault::hold() : ContractFault::stalledBody(64)).once());
        auto running = api->exportNote(snapshot(), Format::pdf, binding(), cancellation);
        // The cause may strike only once the call is in the intended wait; otherwise a body case
        // could end while still waiting for the head.
        if (c.wait == Wait::head) {
            ASSERT_TRUE(backend.waitForHeld(1));
        }
        if (c.wait == Wait::body) {
            ASSERT_TRUE(waitForHead(++heads));
        }
        switch (c.cause) {
        case Cause::cancel:
            cancellation.cancel();
            break;
        case Cause::close:
            api->close();
            break;
        case Cause::binding:
            refreshTokens();
            break;
        case Cause::timeOut:
            // 34,999 ms must leave the call pending, and the last millisecond completes the 35 s
            // given to makeApi().
            advance(34'999ms);
            EXPECT_EQ(api->pendingAbortTriggerCount(), 1u) << "ended before its time-out";
            advance(1ms);
            break;
        }
        EXPECT_EQ(outcomeOf(std::move(running)), c.expected);
        EXPECT_EQ(api->pendingAbortTriggerCount(), 0u);
        EXPECT_EQ(cancellation.listenerCount(), 0u);
        // Released after the outcome is checked, so the answer cannot have ended the call, and
        // before the next case, whose waitForHeld(1) could otherwise be met by this old request.
        if (c.wait == Wait::head)
            backend.releaseHeld();
    }
}

} // namespace
} // namespace np::test
