/*
 * Runs the workspace client's addendum-target and coding requests against a scripted backend and
 * checks what goes out and how each answer is reported. Each fixture's SetUp installs good default
 * routes; a test then overlays a fault, awaits the call, and compares the outcome as a string:
 * "ok", a status, a status with a code, or "superseded". The backend's request list shows what
 * arrived, while client->sent shows the options each request was given. Several tests end by
 * checking that no abort trigger is still pending, so a request that has ended, however it ended,
 * must have given its trigger back.
 */
#include "app/workspace/coding_operation.h"
#include "tests/support/coding_documents.h"
#include "tests/support/draft_documents.h"
#include "tests/workspace/workspace_api_fixture.h"

namespace np::test {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using namespace np::testing;

const QString kTargetsNote = QStringLiteral("note-9");
const QString kTargets = QStringLiteral("/api/v2/notes/note-9/workspace/addendum-targets");
const QString kCoding = QStringLiteral("/api/v2/notes/note-1/workspace/coding");
// Built from kCoding while the program starts, so kCoding has to stay defined above it in the same
// source file.
const QString kOperations = kCoding + QStringLiteral("/operations");
const QString kCatalog = kCoding + QStringLiteral("/catalog-search");

// Grows a good answer to an exact byte count. JSON allows white space after the document, so the
// padded body still parses and only its length can get it refused. The size must not be below the
// body's own length, or nothing is added.
ContractFault paddedTo(qsizetype size)
{
    return ContractFault::rewritten(
        [size](ContractReply &reply) { reply.body += QByteArray(size - reply.body.size(), ' '); });
}

class AddendumTargets : public WorkspaceApiFixture {
protected:
    void SetUp() override
    {
        WorkspaceApiFixture::SetUp();
        // One route serves both the first page and the later ones, as the answer depends on
        // whether the query carries a cursor.
        backend.route("GET", kTargets, [](const ContractRequest &request) {
            return ContractReply::json(
                200, addendumTargetsDocument(2, request.queryValue("cursor") ? "" : "next-1"));
        });
    }

    // Not a coroutine itself: it hands on the client's task, so the reference to api is used only
    // before it returns. The test must keep its own pointer while the task runs. Leaving out the
    // cursor asks for the first page.
    QCoro::Task<CanonicalAddendumTargetsPage> load(const std::shared_ptr<CanonicalWorkspaceApi> &api,
                                                   std::optional<QString> cursor = std::nullopt)
    {
        return api->loadAddendumTargets(kTargetsNote, binding(), std::move(cursor));
    }
};

TEST_F(AddendumTargets, PagesAreReadWithoutRedirectsOrDiagnosticsUnderTheirCap)
{
    const auto api = makeApi();
    const CanonicalAddendumTargetsPage first = runTask(load(api));
    EXPECT_EQ(first.noteId(), kTargetsNote);
    // A copy, not a reference, because the same variable is assigned the second request further
    // down.
    ContractRequest sent = backend.requests().back();
    EXPECT_EQ(sent.method, "GET");
    EXPECT_EQ(sent.path, kTargets);
    EXPECT_TRUE(sent.query.isEmpty());
    // The whole list is compared, so one more header or another order fails. There is no
    // content-type here, while the coding requests carry one even on their GET.
    EXPECT_EQ(headerNames(sent), (std::vector<std::string>{"authorization", "accept", "cache-control"}));
    EXPECT_EQ(sent.header("authorization"), QByteArray("Bearer token-1"));
    // This reference points into the client's list and is used only before the second load, which
    // may grow that list.
    const HttpRequestOptions &options = client->sent.back();
    EXPECT_FALSE(options.followRedirects);
    EXPECT_EQ(options.bodyCap, CanonicalWorkspaceApi::addendumTargetsCap);
    // The head and the body have 20 seconds each, and the overall time-out stays unset.
    // WaitsEndByTheirOwnCause runs both limits on the clock.
    EXPECT_EQ(options.streaming.headTimeout, std::optional<std::chrono::milliseconds>(20s));
    EXPECT_EQ(options.streaming.bodyTimeout, std::optional<std::chrono::milliseconds>(20s));
    EXPECT_FALSE(options.timeout.has_value());
    EXPECT_TRUE(options.abortTrigger);

    // 1600 characters is the longest cursor accepted; the next test shows 1601 refused.
    const QString longest(1600, u'c');
    runTask(load(api, longest));
    sent = backend.requests().back();
    EXPECT_EQ(sent.queryValue("cursor"), longest);
    EXPECT_EQ(api->pendingAbortTriggerCount(), 0u);
}

TEST_F(AddendumTargets, RefusalsStatusesAndCaps)
{
    const auto api = makeApi();
    // One character too many, a space, a slash, and an empty cursor. The last is an optional that
    // holds an empty string, which is refused, unlike std::nullopt, which means the first page.
    for (const QString &cursor :
         {QString(1601, u'c'), QStringLiteral("a b"), QStringLiteral("a/b"), QString()}) {
        EXPECT_EQ(outcomeOf(load(api, cursor)), "400");
    }
    EXPECT_EQ(outcomeOf(api->loadAddendumTargets(QStringLiteral("note/9"), binding(), std::nullopt)), "400");
    // Proves that the four cursors and the note id with a slash were refused by the client itself,
    // before anything was sent.
    EXPECT_TRUE(backend.requests().isEmpty());

    // A valid document with only its note id changed, so the refusal can come from nothing but
    // that mismatch.
    Json otherNote = addendumTargetsDocument(1);
    otherNote["noteId"] = "note-8";
    // An answer other than 200 is reported by its bare status, even a 201 with a good document, a
    // redirect, or an error whose body has a code. A 200 that can't be accepted becomes 422 with
    // the client's own code. The cap is inclusive: a body of exactly that size is read, one byte
    // more is refused, with or without chunking.
    const struct {
        const char *name;
        ContractFault fault;
        const char *expected;
    } cases[] = {
        {"error body", ContractFault::answer(ContractReply::error(403, "LEGAL_ACCEPTANCE_REQUIRED", "x")),
         "403"},
        {"201", ContractFault::answer(ContractReply::json(201, addendumTargetsDocument(1))), "201"},
        {"redirect", ContractFault::answer({302, {{"Location", kTargets.toUtf8()}}, {}}), "302"},
        {"not JSON", ContractFault::malformedBody(), "422 CANONICAL_ADDENDUM_TARGETS_INVALID"},
        {"another note", ContractFault::answer(ContractReply::json(200, otherNote)),
         "422 CANONICAL_ADDENDUM_TARGETS_INVALID"},
        {"exactly the cap", paddedTo(CanonicalWorkspaceApi::addendumTargetsCap), "ok"},
        {"a byte more", paddedTo(CanonicalWorkspaceApi::addendumTargetsCap + 1),
         "422 CANONICAL_ADDENDUM_TARGETS_INVALID"},
        {"a byte more, chunked",
         ContractFault::oversizedBody(CanonicalWorkspaceApi::addendumTargetsCap + 1, true),
         "422 CANONICAL_ADDENDUM_TARGETS_INVALID"},
        // Every time: Qt sends a GET again on a new connection by itself.
        {"dropped", ContractFault::dropConnection(), "0"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Set without once(), so it answers each GET until clearFaults below. Leaving out the
        // clearing would carry it into the next case.
        backend.injectFault("GET", kTargets, c.fault);
        EXPECT_EQ(outcomeOf(load(api)), c.expected);
        EXPECT_EQ(api->pendingAbortTriggerCount(), 0u);
        backend.clearFaults();
    }
}

// Closing the client or a new binding ends the request while it waits for
// the head or for the body, each reported as its own cause; the time-outs
// run on the clock: the token wait, the head and the body each.
TEST_F(AddendumTargets, WaitsEndByTheirOwnCause)
{
    // The six cases pair both phases of a request with the three causes. The outcome depends on
    // the cause alone: 401 for a close, superseded for a new binding, 0 for a time-out.
    enum class Wait { head, body };
    enum class Cause { close, binding, timeOut };
    const struct {
        const char *name;
        Wait wait;
        Cause cause;
        const char *expected;
    } cases[] = {
        {"close in head", Wait::head, Cause::close, "401"},
        {"close in body", Wait::body, Cause::close, "401"},
        {"binding in head", Wait::head, Cause::binding, "superseded"},
        {"binding in body", Wait::body, Cause::binding, "superseded"},
        {"head time-out", Wait::head, Cause::timeOut, "0"},
        {"body time-out", Wait::body, Cause::timeOut, "0"},
    };
    // waitForHead takes a running total over the whole test, not a count for each case. Only the
    // body cases raise it, so they wait for 1, 2 and 3.
    int heads = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The binding cases replace the tokens, so each case signs in afresh before it makes its
        // client.
        signIn(QStringLiteral("token-1"));
        const auto api = makeApi();
        // hold() keeps back the whole answer, while stalledBody lets the head through and then
        // stops. That choice decides which phase the cause will hit.
        backend.injectFault(
            "GET", kTargets,
            (c.wait == Wait::head ? ContractFault::hold() : ContractFault::stalledBody(100)).once());
        auto running = load(api);
        // The cause may strike only once the request has reached the wanted phase; without this
        // wait a body case could end while still waiting for its head.
        if (c.wait == Wait::head) {
            ASSERT_TRUE(backend.waitForHeld(1));
        } else {
            ASSERT_TRUE(waitForHead(++heads));
        }
        switch (c.cause) {
        case Cause::close:
            api->close();
            break;
        case Cause::binding:
            refreshTokens();
            break;
        case Cause::timeOut:
            // Pins the limit to the millisecond: at 19,999 ms the request is still pending, and
            // one more, 20,000 in all, ends it.
            advance(19'999ms);
            EXPECT_EQ(api->pendingAbortTriggerCount(), 1u) << "ended before its time-out";
            advance(1ms);
            break;
        }
        EXPECT_EQ(outcomeOf(std::move(running)), c.expected);
        EXPECT_EQ(api->pendingAbortTriggerCount(), 0u);
        // Only the head cases leave a request held at the backend.
        if (c.wait == Wait::head)
            backend.releaseHeld();
    }

    // Here the client is closed straight after the start, with no wait for the backend, and the
    // call must still end as closed and leave no trigger.
    const auto api = makeApi();
    auto closing = load(api);
    api->close();
    EXPECT_EQ(outcomeOf(std::move(closing)), "401");
    EXPECT_EQ(api->pendingAbortTriggerCount(), 0u);
}

class CodingRequests : public WorkspaceApiFixture {
protected:
    void SetUp() override
    {
        WorkspaceApiFixture::SetUp();
        backend.route("GET", kCoding, [](const ContractRequest &) {
            return ContractReply::json(200, codingWorkspaceJson());
        });
        // Echoes the operation id it was sent, so by default an operation is answered with the
        // valid next record for it.
        backend.route("POST", kOperations, [this](const ContractRequest &request) {
            return ContractReply::json(200,
                                       applied(request.objectBody()->at("operationId").get<std::string>()));
        });
        // Repeats the reference and fingerprint from the request and gives one entry of the family
        // asked for, which is what the client checks in an answer.
        backend.route("POST", kCatalog, [](const ContractRequest &request) {
            const Json body = *request.objectBody();
            const std::string family = body.at("family").get<std::string>();
            return ContractReply::json(200, {{"reference", body.at("reference")},
                                             {"sourceFingerprint", body.at("expectedSourceFingerprint")},
                                             {"entries", Json::array({codingCatalogEntryJson(family)})}});
        });
    }

    static CanonicalCodingWorkspace record()
    {
        return CanonicalCodingWorkspace::fromJson(codingWorkspaceJson());
    }

    // Each operation is built on the sample record, which is at version 3, and has the fixed id
    // operation-4. The answer expected for it is therefore version 4 with that same id.
    static CanonicalCodingOperation operation(const Json &action = {{"type", "synchronize"}})
    {
        return CanonicalCodingOperation(action, record(), QStringLiteral("operation-4"));
    }

    // The record after a fresh application of `operationId`: version 4.
    Json applied(const std::string &operationId, int version = 4, std::optional<bool> replay = false) const
    {
        // The version, the revision id and the applied revision id all come from one number, so
        // the record agrees with itself unless a case breaks it on purpose.
        Json document = codingWorkspaceJson();
        document["coding"]["version"] = version;
        document["coding"]["revisionId"] = "coding-revision-" + std::to_string(version);
        document["coding"]["operationId"] = operationId;
        // std::nullopt leaves the flag out altogether, which is not the same as false: the client
        // refuses an answer without it.
        if (replay)
            document["replay"] = *replay;
        document["appliedRevisionId"] = "coding-revision-" + std::to_string(version);
        return document;
    }
};

TEST_F(CodingRequests, RequestsCarryJsonHeadersAndTheirBodies)
{
    const auto api = makeApi();
    EXPECT_EQ(runTask(api->loadCoding(QStringLiteral("note-1"), binding())).codingVersion, 3);
    const CanonicalCodingOperation synchronize = operation();
    EXPECT_EQ(runTask(api->applyCoding(QStringLiteral("note-1"), synchronize, binding())).codingVersion, 4);
    // The blanks around the query are there to be trimmed; the body expected below has "office
    // visit".
    const QList<CodingCatalogEntry> found =
        runTask(api->searchCoding(record(), CodeFamily::cpt, QStringLiteral("  office visit "), binding()));
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found.front().family, CodeFamily::cpt);

    ASSERT_EQ(backend.requests().size(), 3u);
    // Bodies are compared byte for byte. ordered_json writes keys in the order given here, so the
    // key order is part of what is checked, and so is the limit of 20, which the client adds by
    // itself.
    const struct {
        QByteArray method;
        QString path;
        QByteArray body;
    } expected[] = {
        {"GET", kCoding, {}},
        {"POST", kOperations, synchronize.body().toUtf8()},
        {"POST", kCatalog,
         QByteArray::fromStdString(Json{
             {"expectedSourceFingerprint", codingHashOf('b')},
             {"family", "cpt"},
             {"reference", codingReferenceJson("cpt")},
             {"query", "office visit"},
             {"limit", 20}}.dump())},
    };
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const ContractRequest &sent = backend.requests().at(i);
        EXPECT_EQ(sent.method, expected[i].method);
        EXPECT_EQ(sent.path, expected[i].path);
        EXPECT_EQ(sent.body, expected[i].body);
        EXPECT_EQ(headerNames(sent),
                  (std::vector<std::string>{"authorization", "accept", "content-type", "cache-control"}));
        EXPECT_FALSE(client->sent.at(i).followRedirects);
        EXPECT_EQ(client->sent.at(i).bodyCap, CanonicalWorkspaceApi::codingCap);
    }
    EXPECT_EQ(api->pendingAbortTriggerCount(), 0u);
}

// The record an operation returns must be the direct successor it made, or a
// replay of it.
TEST_F(CodingRequests, AppliedRecordsMustFollowTheExpectedVersion)
{
    const auto api = makeApi();
    // The sample answer keeps its own service context, so an operation that sets this date gets
    // back a record at the right version but without the change it asked for.
    const auto withDate = [] {
        Json action{{"type", "service_context"}, {"context", codingServiceContextJson()}};
        action["context"]["serviceDate"] = "2026-03-02";
        return action;
    }();
    // A fresh answer must be exactly version 4, so 5 is refused. With the replay flag set, 5 is
    // accepted, since the record may have moved on after the first application, but 3, the version
    // the operation was built on, is not.
    const struct {
        const char *name;
        Json answer;
        Json action;
        const char *expected;
    } cases[] = {
        {"fresh", applied("operation-4"), {{"type", "synchronize"}}, "ok"},
        {"skips a version",
         applied("operation-4", 5),
         {{"type", "synchronize"}},
         "503 CANONICAL_CODING_RESPONSE_INVALID"},
        {"replay of a later version", applied("operation-4", 5, true), {{"type", "synchronize"}}, "ok"},
        {"replay of the expected version",
         applied("operation-4", 3, true),
         {{"type", "synchronize"}},
         "503 CANONICAL_CODING_RESPONSE_INVALID"},
        {"another operation",
         applied("operation-9"),
         {{"type", "synchronize"}},
         "503 CANONICAL_CODING_RESPONSE_INVALID"},
        {"no replay flag",
         applied("operation-4", 4, std::nullopt),
         {{"type", "synchronize"}},
         "503 CANONICAL_CODING_RESPONSE_INVALID"},
        {"other applied revision",
         [this] {
             // The record is at coding-revision-4 but names 3 as the revision applied, which a
             // fresh application can't do.
             Json answer = applied("operation-4");
             answer["appliedRevisionId"] = "coding-revision-3";
             return answer;
         }(),
         {{"type", "synchronize"}},
         "503 CANONICAL_CODING_RESPONSE_INVALID"},
        {"other service date", applied("operation-4"), withDate, "503 CANONICAL_CODING_RESPONSE_INVALID"},
        {"not a record",
         Json{{"replay", false}},
         {{"type", "synchronize"}},
         "503 CANONICAL_CODING_RESPONSE_INVALID"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        backend.injectFault("POST", kOperations,
                            ContractFault::answer(ContractReply::json(200, c.answer)).once());
        EXPECT_EQ(outcomeOf(api->applyCoding(QStringLiteral("note-1"), operation(c.action), binding())),
                  c.expected);
    }
    // The operation was built on a record of note-1, so applying it to another note is refused.
    EXPECT_EQ(outcomeOf(api->applyCoding(QStringLiteral("note-2"), operation(), binding())), "400");
}

TEST_F(CodingRequests, CatalogAnswersMustNameTheReferenceSent)
{
    const auto api = makeApi();
    const auto answer = [](Json entries) {
        return ContractReply::json(200, {{"reference", codingReferenceJson("cpt")},
                                         {"sourceFingerprint", codingHashOf('b')},
                                         {"entries", std::move(entries)}});
    };
    // 21 entries, one more than the limit of 20 sent with each search.
    Json many = Json::array();
    for (int i = 0; i < 21; ++i)
        many.push_back(codingCatalogEntryJson("cpt", "C-" + std::to_string(i)));
    Json otherVersion = codingCatalogEntryJson("cpt");
    otherVersion["referenceVersion"] = "CPT2025";
    // Taking the key out and adding it again puts it last, as ordered_json keeps insertion order.
    // The content is unchanged, so the client must still take it for the same reference.
    Json reordered = codingReferenceJson("cpt");
    reordered.erase("family");
    reordered["family"] = "cpt";
    const struct {
        const char *name;
        ContractReply reply;
        const char *expected;
    } cases[] = {
        {"empty", answer(Json::array()), "ok"},
        {"21 entries", answer(many), "422 CANONICAL_CODING_RESPONSE_INVALID"},
        {"another family", answer(Json::array({codingCatalogEntryJson("icd10cm")})),
         "422 CANONICAL_CODING_RESPONSE_INVALID"},
        {"another version", answer(Json::array({otherVersion})), "422 CANONICAL_CODING_RESPONSE_INVALID"},
        {"keys in another order",
         ContractReply::json(200, {{"reference", reordered},
                                   {"sourceFingerprint", codingHashOf('b')},
                                   {"entries", Json::array()}}),
         "ok"},
        {"another fingerprint",
         ContractReply::json(200, {{"reference", codingReferenceJson("cpt")},
                                   {"sourceFingerprint", codingHashOf('e')},
                                   {"entries", Json::array()}}),
         "422 CANONICAL_CODING_RESPONSE_INVALID"},
        {"500", ContractReply::error(500, "CODING_DOWN", "x"), "500"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        backend.injectFault("POST", kCatalog, ContractFault::answer(c.reply).once());
        EXPECT_EQ(outcomeOf(api->searchCoding(record(), CodeFamily::cpt, QStringLiteral("visit"), binding())),
                  c.expected);
    }

    // Remembered so that the check below can show that neither refused query was sent.
    const int sent = int(backend.requests().size());
    // Five characters as typed but only one after trimming, which is too short.
    EXPECT_EQ(outcomeOf(api->searchCoding(record(), CodeFamily::cpt, QStringLiteral("  v  "), binding())),
              "400");
    // The upper limit counts the blanks: 3 + 198 = 201 characters is refused, although 198 would
    // remain after trimming.
    EXPECT_EQ(outcomeOf(api->searchCoding(record(), CodeFamily::cpt,
                                          QStringLiteral("   ") + QString(198, u'v'), binding())),
              "400");
    EXPECT_EQ(int(backend.requests().size()), sent);
    // 2 + 196 + 2 = 200 characters, the most accepted. The backend then gets the 196 without
    // blanks.
    const QString padded = QStringLiteral("  ") + QString(196, u'v') + QStringLiteral("  ");
    EXPECT_EQ(outcomeOf(api->searchCoding(record(), CodeFamily::cpt, padded, binding())), "ok");
    EXPECT_EQ(backend.requests().back().objectBody()->at("query"), std::string(196, 'v'));
}

TEST_F(CodingRequests, CapAndFailuresMapByRequest)
{
    const auto api = makeApi();
    // The same cap holds for each coding request, but an unusable answer is reported by request:
    // 422 for a load, 503 for an applied operation.
    const auto exact = CanonicalWorkspaceApi::codingCap;
    backend.injectFault("GET", kCoding, paddedTo(exact).once());
    EXPECT_EQ(outcomeOf(api->loadCoding(QStringLiteral("note-1"), binding())), "ok");
    backend.injectFault("GET", kCoding, paddedTo(exact + 1).once());
    EXPECT_EQ(outcomeOf(api->loadCoding(QStringLiteral("note-1"), binding())),
              "422 CANONICAL_CODING_RESPONSE_INVALID");
    backend.injectFault("POST", kOperations, ContractFault::oversizedBody(exact + 1, true).once());
    EXPECT_EQ(outcomeOf(api->applyCoding(QStringLiteral("note-1"), operation(), binding())),
              "503 CANONICAL_CODING_RESPONSE_INVALID");
    backend.injectFault("GET", kCoding,
                        ContractFault::answer(ContractReply::error(409, "CODING_CONFLICT", "x")).once());
    EXPECT_EQ(outcomeOf(api->loadCoding(QStringLiteral("note-1"), binding())), "409") << "no code is read";

    // The body is a valid record, only for another note than the one asked for.
    Json otherNote = codingWorkspaceJson();
    otherNote["source"]["noteId"] = "note-2";
    backend.injectFault("GET", kCoding, ContractFault::answer(ContractReply::json(200, otherNote)).once());
    EXPECT_EQ(outcomeOf(api->loadCoding(QStringLiteral("note-1"), binding())),
              "422 CANONICAL_CODING_RESPONSE_INVALID");

    // A binding replaced while an operation waits for its head gives "superseded", not the 503
    // that an unusable answer to an operation would give.
    backend.injectFault("POST", kOperations, ContractFault::hold().once());
    auto held = api->applyCoding(QStringLiteral("note-1"), operation(), binding());
    ASSERT_TRUE(backend.waitForHeld(1));
    refreshTokens();
    EXPECT_EQ(outcomeOf(std::move(held)), "superseded");
    backend.releaseHeld();
    EXPECT_EQ(api->pendingAbortTriggerCount(), 0u);
}

} // namespace
} // namespace np::test
