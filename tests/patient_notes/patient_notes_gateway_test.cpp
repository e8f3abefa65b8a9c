/*
 * Drives the session notes gateway against the notes contract and checks what it sends, what it
 * refuses to send, and how answers, time-outs, cancellation and identity changes end a call. The
 * usual path is to inject a fault on a route, start a call, move the test clock or the identity
 * where needed, and then take the result with runTask or the exception with failureOf. Failures
 * come in two kinds: CanonicalWorkspaceException carries a status, while
 * CanonicalWorkspaceSuperseded means the caller's session, owner, gateway or cancellation no
 * longer stands. Many tests finish with expectLetGo, so a call that leaves a client or trigger
 * behind fails even when its result was right.
 */
#include "app/net/canonical_workspace_superseded.h"
#include "app/net/scoped_http_client_factory.h"
#include "tests/patient_notes/patient_notes_fixture.h"
#include "tests/support/counting_http_client.h"
#include "tests/support/run_task.h"
#include "tests/support/task_failures.h"

#include <QCryptographicHash>

#include <gtest/gtest.h>

#include <stdexcept>

namespace np::test {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

const QString kPatient = QStringLiteral("patient-1");
const QString kOrg = QStringLiteral("org-demo");

class PatientNotesGateway : public PatientNotesFixture {
protected:
    // Signs in before each test body, since gateway() takes the binding published when it is
    // called.
    void SetUp() override
    {
        PatientNotesFixture::SetUp();
        signInAs(QStringLiteral("demo-clinician"));
    }

    QString listPath() const { return PatientNotesContract::path(kPatient); }
    QString notePath(const QString &noteId, const QString &suffix = {}) const
    {
        return PatientNotesContract::notePath(kPatient, noteId, suffix);
    }

    PatientSignedNoteSnapshot
    signedSnapshot(const std::shared_ptr<SessionPatientNotesWorkspaceGateway> &gateway, const QString &noteId)
    {
        return runTask(gateway->readSigned(noteId, kOrg, kPatient));
    }

    // The route's answer padded with blanks to exactly `size` bytes.
    static ContractFault paddedTo(qsizetype size)
    {
        // Blanks after a JSON value are legal whitespace, so the answer still parses and just its
        // length changes. The size must not be below that of the real answer, or nothing is added.
        return ContractFault::rewritten(
            [size](ContractReply &reply) { reply.body += QByteArray(size - reply.body.size(), ' '); });
    }
};

TEST_F(PatientNotesGateway, ReadsTheListEntriesSnapshotsAndViewsWithTheHeadersAndQueryTheServerExpects)
{
    const auto gateway = this->gateway();
    QList<PatientNotesWorkspaceEntry> entries;
    std::optional<QString> cursor;
    int pages = 0;
    // The first request has no cursor and each later one sends the cursor of the page before. The
    // limit of 20 pages ends the loop if the cursors never run out.
    do {
        const PatientNotesWorkspacePage page = runTask(gateway->readPage(cursor, kOrg, kPatient));
        EXPECT_EQ(page.patientId, kPatient);
        EXPECT_LE(page.entries.size(), PatientNotesContract::kPageSize);
        entries << page.entries;
        cursor = page.nextCursor;
        ++pages;
    } while (cursor && pages < 20);
    // Comparing the total with the contract's own list shows up a page that was skipped or read
    // twice.
    EXPECT_EQ(entries.size(), notes->entries(kPatient).size());
    EXPECT_GT(pages, 1) << "the list comes in pages";

    const ContractRequest last = *lastRequestTo(listPath());
    EXPECT_EQ(last.method, "GET");
    // The cursor names the position where the last page starts: after three pages it is p followed
    // by twice the page size. This needs more than one page, as the first request carries no
    // cursor.
    EXPECT_EQ(last.query.toString(), QStringLiteral("organizationId=org-demo&cursor=p%1")
                                         .arg((pages - 1) * PatientNotesContract::kPageSize));
    EXPECT_TRUE(last.header("authorization").value_or(QByteArray()).startsWith("Bearer "));
    EXPECT_EQ(last.header("accept"), QByteArray("application/json"));
    EXPECT_EQ(last.header("cache-control"), QByteArray("no-store"));
    // A GET has no body, so it must not announce a content type; the POST further down must.
    EXPECT_EQ(last.header("content-type"), std::nullopt);

    const PatientNotesWorkspaceEntry entry =
        runTask(gateway->readEntry(QStringLiteral("note-1"), kOrg, kPatient));
    EXPECT_EQ(entry.kind, PatientNoteWorkspaceEntryKind::legacyDraft);
    // Stops the test here if the route is missing, because it is dereferenced below.
    ASSERT_TRUE(entry.legacyDraft.has_value());

    // An older note's fingerprint is that of its text; a canonical one's is
    // its revision's, which the signed workspace is checked against.
    const PatientSignedNoteSnapshot older = signedSnapshot(gateway, QStringLiteral("note-2"));
    EXPECT_EQ(older.contentFingerprint,
              QString::fromLatin1(
                  QCryptographicHash::hash(older.content.toUtf8(), QCryptographicHash::Sha256).toHex()));
    const PatientSignedNoteSnapshot snapshot = signedSnapshot(gateway, QStringLiteral("cn-signed"));
    EXPECT_EQ(snapshot.contentFingerprint,
              QString::fromStdString(
                  workspace->draft(QStringLiteral("cn-signed"))->at("revision").at("contentFingerprint")));
    EXPECT_TRUE(snapshot.signatureAppearance.has_value());

    // The entry's route is passed back unchanged; the note version in the query below comes from
    // it and not from a separate argument.
    const PatientLegacyDraftView view = runTask(gateway->readLegacyDraft(*entry.legacyDraft));
    EXPECT_EQ(view.route, *entry.legacyDraft);
    EXPECT_EQ(
        lastRequestTo(notePath(QStringLiteral("note-1"), QStringLiteral("/legacy-draft")))->query.toString(),
        QStringLiteral("organizationId=org-demo&noteVersion=1"));

    PatientSignedNoteExport pdf =
        runTask(gateway->exportSigned(PatientSignedNoteExportFormat::pdf, false, kOrg, snapshot));
    EXPECT_TRUE(pdf.bytes().startsWith("%PDF-"));
    const ContractRequest posted =
        *lastRequestTo(notePath(QStringLiteral("cn-signed"), QStringLiteral("/signed/exports")));
    EXPECT_EQ(posted.header("content-type"), QByteArray("application/json"));
    EXPECT_EQ(posted.header("cache-control"), QByteArray("no-store"));
    pdf.dispose();
    // After dispose no byte other than zero may remain. The comparison holds for a buffer
    // overwritten in place and for an emptied one alike.
    EXPECT_EQ(pdf.bytes().count('\0'), pdf.bytes().size());

    expectLetGo(*gateway);
}

TEST_F(PatientNotesGateway, RefusesArgumentsItCannotSendWithoutSending)
{
    const auto gateway = this->gateway();
    // This read sends a request, so it has to come before the request count is taken.
    const PatientSignedNoteSnapshot snapshot = signedSnapshot(gateway, QStringLiteral("cn-signed"));
    PatientSignedNoteSnapshot contradictory = snapshot;
    // Just the status changes; the rest stays as read from a signed note, so the snapshot
    // contradicts itself.
    contradictory.status = PatientNoteListStatus::enteredInError;
    // Carries a 0 where the next route has a 1, while its ids are well formed. The next route has
    // the slash as its fault, so each of the two tests one reason for refusal.
    PatientLegacyDraftRoute incomplete{QStringLiteral("note-1"), kPatient, kOrg, 0, std::nullopt};
    PatientLegacyDraftRoute slashed{QStringLiteral("note/1"), kPatient, kOrg, 1, std::nullopt};
    const int before = int(backend.requests().size());

    // The calls are kept as functions, so each one starts inside the loop under its own trace
    // name.
    const struct {
        const char *name;
        std::function<std::exception_ptr()> call;
    } cases[] = {
        {"cursor of 1201 characters",
         [&] { return failureOf(gateway->readPage(QString(1201, u'a'), kOrg, kPatient)); }},
        {"cursor with =",
         [&] { return failureOf(gateway->readPage(QStringLiteral("p4="), kOrg, kPatient)); }},
        {"empty cursor", [&] { return failureOf(gateway->readPage(QString(), kOrg, kPatient)); }},
        {"patient with a blank",
         [&] { return failureOf(gateway->readPage({}, kOrg, QStringLiteral("patient 1"))); }},
        {"organisation too long",
         [&] { return failureOf(gateway->readPage({}, QString(101, u'o'), kPatient)); }},
        {"note id with a dot",
         [&] { return failureOf(gateway->readEntry(QStringLiteral("note.1"), kOrg, kPatient)); }},
        {"note id empty", [&] { return failureOf(gateway->readSigned(QString(), kOrg, kPatient)); }},
        {"incomplete legacy route", [&] { return failureOf(gateway->readLegacyDraft(incomplete)); }},
        {"legacy route with a slash", [&] { return failureOf(gateway->readLegacyDraft(slashed)); }},
        {"export of a contradictory snapshot",
         [&] {
             return failureOf(
                 gateway->exportSigned(PatientSignedNoteExportFormat::txt, false, kOrg, contradictory));
         }},
        {"export for an organisation with a slash",
         [&] {
             return failureOf(gateway->exportSigned(PatientSignedNoteExportFormat::txt, false,
                                                    QStringLiteral("org/x"), snapshot));
         }},
        {"expected job id with a blank",
         [&] {
             return failureOf(gateway->prepareSignedExchange(SignedNoteExchangeSnapshot(kOrg, snapshot),
                                                             SignedNoteExchangeFormat::fhir,
                                                             QStringLiteral("job 1"), {}));
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The gateway itself reports 400 here; the unchanged request count after the loop shows
        // that no server answer was involved.
        EXPECT_EQ(statusOf(c.call()), 400);
    }
    EXPECT_EQ(int(backend.requests().size()), before);

    // The longest cursor goes out (the contract knows no such position).
    EXPECT_EQ(statusOf(failureOf(gateway->readPage(QString(1200, u'a'), kOrg, kPatient))), 400);
    // The status is 400 as in the cases above, so the count tells them apart: one more request
    // means the contract refused this cursor, not the gateway. The limit is therefore inclusive,
    // with 1200 characters sent and 1201 held back.
    EXPECT_EQ(int(backend.requests().size()), before + 1);
    EXPECT_EQ(lastRequestTo(listPath())->queryValue("cursor"), QString(1200, u'a'));
}

TEST_F(PatientNotesGateway, AnswersBecomeWorkspaceFailures)
{
    const auto gateway = this->gateway();
    // Three groups of status: an HTTP answer other than 200 keeps its own number, even 201; a
    // complete answer whose content cannot be accepted becomes 422; and an answer that never
    // arrives whole becomes 0.
    const struct {
        const char *name;
        ContractFault fault;
        int status;
    } cases[] = {
        {"not found", ContractFault::status(404), 404},
        {"server error", ContractFault::status(500), 500},
        {"forbidden", ContractFault::status(403), 403},
        {"created is not success", ContractFault::status(201, "{}"), 201},
        {"redirect, not followed", ContractFault::answer({302, {{"Location", "/api/v2/elsewhere"}}, {}}),
         302},
        {"not JSON", ContractFault::malformedBody(), 422},
        {"another patient's page", ContractFault::rewritten([](ContractReply &reply) {
             // The page stays valid JSON and differs in its patient alone, so the 422 comes from
             // comparing it with the patient asked for, not from parsing.
             Json page = Json::parse(reply.body.toStdString());
             page["patientId"] = "patient-2";
             reply.body = QByteArray::fromStdString(page.dump());
         }),
         422},
        {"cut short", ContractFault::truncatedBody(), 0},
        {"connection dropped", ContractFault::dropConnection(), 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Injected without once(), so the fault stays in force until clearFaults; it is cleared
        // before the checks so that it cannot reach the next case.
        backend.injectFault("GET", listPath(), c.fault);
        const auto failure = workspaceFailure(failureOf(gateway->readPage({}, kOrg, kPatient)));
        backend.clearFaults();
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(failure->first, c.status);
        EXPECT_EQ(failure->second, QString()) << "reads carry no code";
        expectLetGo(*gateway);
    }
    // Counts requests to the redirect's target, which shows that the 302 was reported and not
    // followed.
    EXPECT_EQ(requestsTo(QStringLiteral("/api/v2/elsewhere")), 0);

    // An entry of another note is not the one asked for.
    backend.injectFault(
        "GET", notePath(QStringLiteral("note-1")),
        ContractFault::answer(ContractReply::json(200, *notes->entry(kPatient, QStringLiteral("note-2")))));
    EXPECT_EQ(statusOf(failureOf(gateway->readEntry(QStringLiteral("note-1"), kOrg, kPatient))), 422);
}

TEST_F(PatientNotesGateway, OnlyExchangeCallsPassTheirCodesOn)
{
    const auto gateway = this->gateway();
    const PatientSignedNoteSnapshot snapshot = signedSnapshot(gateway, QStringLiteral("note-2"));
    const SignedNoteExchangeSnapshot identity(kOrg, snapshot);
    const QString exchange = notePath(QStringLiteral("note-2"), QStringLiteral("/signed/exchange"));
    const QString exports = notePath(QStringLiteral("note-2"), QStringLiteral("/signed/exports"));
    // Builds a 409 with the given code that is used up by one request, so the calls below each
    // meet their own fault.
    const auto coded = [](const char *code) {
        return ContractFault::answer(ContractReply::json(409, {{"code", code}})).once();
    };

    backend.injectFault("POST", exchange, coded("SIGNED_NOTE_EXCHANGE_CHANGED"));
    EXPECT_EQ(workspaceFailure(failureOf(gateway->readSignedExchange(identity, {}))),
              std::pair(409, QStringLiteral("SIGNED_NOTE_EXCHANGE_CHANGED")));
    backend.injectFault("POST", exchange, coded("CANONICAL_CCDA_HEADER_DETAILS_INVALID"));
    EXPECT_EQ(workspaceFailure(failureOf(gateway->readSignedExchange(identity, {}))),
              std::pair(409, QStringLiteral("CANONICAL_CCDA_HEADER_DETAILS_INVALID")));
    // A code the gateway does not know is dropped, while the status 409 still gets through.
    backend.injectFault("POST", exchange, coded("SOMETHING_ELSE"));
    EXPECT_EQ(workspaceFailure(failureOf(gateway->readSignedExchange(identity, {}))),
              std::pair(409, QString()));
    // The same code passed on the exchange route above; on the exports route it must vanish, so
    // the kind of call decides and not the code alone.
    backend.injectFault("POST", exports, coded("SIGNED_NOTE_EXCHANGE_CHANGED"));
    EXPECT_EQ(workspaceFailure(failureOf(
                  gateway->exportSigned(PatientSignedNoteExportFormat::txt, false, kOrg, snapshot))),
              std::pair(409, QString()));

    // An older note prepares its FHIR document and has no C-CDA one.
    ASSERT_TRUE(notes->finishExchange(QStringLiteral("note-2")));
    const SignedNoteExchangeStatus status = runTask(gateway->readSignedExchange(identity, {}));
    EXPECT_EQ(status.channel(SignedNoteExchangeFormat::fhir).state, SignedNoteExchangeState::ready);
    EXPECT_EQ(status.channel(SignedNoteExchangeFormat::ccda).state, SignedNoteExchangeState::unavailable);
}

TEST_F(PatientNotesGateway, AnswersAreCappedAnnouncedOrStreamed)
{
    const auto gateway = this->gateway();
    // Together with the first case below this fixes the limit as inclusive: pageCap bytes are
    // read, pageCap + 1 are refused.
    backend.injectFault("GET", listPath(), paddedTo(SessionPatientNotesWorkspaceGateway::pageCap).once());
    EXPECT_EQ(runTask(gateway->readPage({}, kOrg, kPatient)).entries.size(), PatientNotesContract::kPageSize)
        << "exactly the cap is read";

    // An announced length can be refused from the head alone. A chunked body gives no length in
    // advance, so its excess shows up only by counting what arrives; both ways must end in the
    // same 422.
    const struct {
        const char *name;
        ContractFault fault;
    } cases[] = {
        {"one byte over, announced", paddedTo(SessionPatientNotesWorkspaceGateway::pageCap + 1)},
        {"one byte over, streamed",
         ContractFault::oversizedBody(SessionPatientNotesWorkspaceGateway::pageCap + 1,
                                      /*chunked=*/true)},
        {"far over, announced", ContractFault::oversizedBody(64 * 1024 * 1024)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        backend.injectFault("GET", listPath(), c.fault.once());
        EXPECT_EQ(statusOf(failureOf(gateway->readPage({}, kOrg, kPatient))), 422);
        expectLetGo(*gateway);
    }

    // The exchange status has a far smaller cap than the list.
    const PatientSignedNoteSnapshot snapshot = signedSnapshot(gateway, QStringLiteral("cn-signed"));
    // The padding adds blanks only, so the answer would still parse; its size is what gets it
    // refused.
    backend.injectFault("POST", notePath(QStringLiteral("cn-signed"), QStringLiteral("/signed/exchange")),
                        paddedTo(SessionPatientNotesWorkspaceGateway::exchangeCap + 1).once());
    EXPECT_EQ(
        statusOf(failureOf(gateway->readSignedExchange(SignedNoteExchangeSnapshot(kOrg, snapshot), {}))),
        422);
}

TEST_F(PatientNotesGateway, TheHeadAndEveryQuietSpellOfTheBodyHaveTwentySeconds)
{
    const auto gateway = this->gateway();
    // The held request gets no head at all, so this part measures the wait before any body exists.
    backend.injectFault("GET", listPath(), ContractFault::hold().once());
    auto held = gateway->readPage({}, kOrg, kPatient);
    ASSERT_TRUE(backend.waitForHeld(1));
    // The limit is tested from both sides: at 19,999 ms the client still runs, and one more
    // millisecond makes 20,000 and ends the call with status 0.
    advance(19'999ms);
    EXPECT_EQ(gateway->runningClientCount(), 1u) << "still waiting for the head";
    advance(1ms);
    EXPECT_EQ(statusOf(failureOf(std::move(held))), 0);
    expectLetGo(*gateway);
    backend.releaseHeld();

    // The clients count the pieces they hand over, so the clock only moves
    // once a piece has reached the gateway.
    std::vector<std::shared_ptr<CountingClient>> made;
    // From here on, while this object is in scope, new clients are counting ones; the held read
    // above ran without them.
    const ScopedHttpClientFactory counting([&made] {
        made.push_back(std::make_shared<CountingClient>());
        return made.back();
    });
    const auto piecesArrived = [&made](int count) {
        return spinUntil([&made, count] { return !made.empty() && made.back()->chunks() >= count; });
    };

    backend.injectFault("GET", listPath(), ContractFault::stalledBody(100).once());
    auto stalled = gateway->readPage({}, kOrg, kPatient);
    ASSERT_TRUE(piecesArrived(1));
    // The body goes quiet after its first piece, so the time-out must run here as well, although
    // the head has already arrived.
    advance(19'999ms);
    EXPECT_EQ(gateway->runningClientCount(), 1u) << "still reading the body";
    advance(1ms);
    EXPECT_EQ(statusOf(failureOf(std::move(stalled))), 0);
    expectLetGo(*gateway);

    // A piece every 15 seconds keeps the body alive however long it takes.
    backend.injectFault("GET", listPath(), ContractFault::trickledBody(256, 15s, clock).once());
    auto trickled = gateway->readPage({}, kOrg, kPatient);
    ASSERT_TRUE(piecesArrived(1));
    int spells = 0;
    // Each turn moves the clock 15 seconds, which is less than the 20 allowed. The limit of 100
    // turns keeps a read that never ends from hanging the test.
    while (gateway->runningClientCount() > 0 && spells < 100) {
        const int before = made.back()->chunks();
        advance(15s);
        ++spells;
        // Waits for the next piece, or for the end of the read, before the clock moves again.
        // Without it two steps could fall into one quiet spell, making 30 seconds, and a healthy
        // read would time out.
        ASSERT_TRUE(
            spinUntil([&] { return made.back()->chunks() > before || gateway->runningClientCount() == 0; }));
    }
    // Two spells are 30 seconds in total, so a single 20-second limit on the whole body would have
    // ended this read.
    EXPECT_GE(spells, 2) << "the body took longer than one time-out";
    EXPECT_EQ(runTask(std::move(trickled)).entries.size(), PatientNotesContract::kPageSize);
    expectLetGo(*gateway);
}

TEST_F(PatientNotesGateway, TheGuardRefreshesOnceAfterARefusedToken)
{
    const auto gateway = this->gateway();
    // Used up by the first request, so the repeat after the refresh gets the real page.
    backend.injectFault("GET", listPath(), ContractFault::status(401).once());
    EXPECT_EQ(runTask(gateway->readPage({}, kOrg, kPatient)).entries.size(), PatientNotesContract::kPageSize);
    EXPECT_EQ(requestsTo(listPath()), 2) << "refused once, then sent again";

    // Without once() the repeat is refused as well. The call sends two requests, taking the count
    // from 2 to 4, and a further retry would show as 5.
    backend.injectFault("GET", listPath(), ContractFault::status(401));
    const std::exception_ptr failure = failureOf(gateway->readPage({}, kOrg, kPatient));
    EXPECT_EQ(requestsTo(listPath()), 4);
    EXPECT_TRUE(failedWith<CanonicalWorkspaceSuperseded>(failure))
        << "the guard signed out, so the gateway reports that first";
    expectLetGo(*gateway);
}

TEST_F(PatientNotesGateway, ClosingOrAnotherIdentityDuringAReadEndsAsSuperseded)
{
    const auto gateway = this->gateway();
    // Two reads on different routes are held at once, so closing has to end every running call and
    // not just the latest.
    backend.injectFault("GET", listPath(), ContractFault::hold());
    backend.injectFault("GET", notePath(QStringLiteral("cn-signed"), QStringLiteral("/signed")),
                        ContractFault::hold());
    auto first = gateway->readPage({}, kOrg, kPatient);
    auto second = gateway->readSigned(QStringLiteral("cn-signed"), kOrg, kPatient);
    // Both requests must have reached the server before the close, otherwise it would test calls
    // that had not started.
    ASSERT_TRUE(backend.waitForHeld(2));
    EXPECT_EQ(gateway->runningClientCount(), 2u);
    gateway->close();
    // The second close is deliberate: closing again must neither fail nor disturb calls that have
    // already ended.
    gateway->close();
    expectLetGo(*gateway);
    EXPECT_TRUE(failedWith<CanonicalWorkspaceSuperseded>(failureOf(std::move(first))));
    EXPECT_TRUE(failedWith<CanonicalWorkspaceSuperseded>(failureOf(std::move(second))));
    backend.releaseHeld();
    backend.clearFaults();
    // The faults are gone by now, so this failure comes from the closed gateway and not from the
    // server.
    EXPECT_TRUE(failedWith<CanonicalWorkspaceSuperseded>(failureOf(gateway->readPage({}, kOrg, kPatient))));

    const struct {
        const char *name;
        std::function<void()> change;
    } cases[] = {
        {"signed out", [this] { signOut(); }},
        {"another clinician", [this] { signInAs(QStringLiteral("other-clinician")); }},
        {"the owner moved on", [this] { ownerIsCurrent = false; }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Undoes the previous case, which left the session signed out, another clinician signed in
        // or the owner flag off. The gateway is made anew afterwards because it holds the binding
        // it was created with.
        ownerIsCurrent = true;
        signInAs(QStringLiteral("demo-clinician"));
        const auto reader = this->gateway();
        backend.injectFault("GET", listPath(), ContractFault::stalledBody(100).once());
        auto reading = reader->readPage({}, kOrg, kPatient);
        // The change must fall into a running read, so the test waits for its client before going
        // on.
        ASSERT_TRUE(spinUntil([&] { return reader->runningClientCount() == 1u; }));
        settle();
        c.change();
        // Checked before the clock moves: the gateway must know it is out of date without waiting
        // for the read to end.
        EXPECT_FALSE(reader->isCurrent());
        // Twenty seconds also end a body that is still quiet. The failure must still be the
        // superseded one and not the time-out's status 0, so the lost identity takes precedence.
        advance(20s);
        EXPECT_TRUE(failedWith<CanonicalWorkspaceSuperseded>(failureOf(std::move(reading))));
        expectLetGo(*reader);
    }
}

TEST_F(PatientNotesGateway, CancellingAnExchangeCallAbortsItAndSupersedesIt)
{
    const auto gateway = this->gateway();
    const PatientSignedNoteSnapshot snapshot = signedSnapshot(gateway, QStringLiteral("cn-signed"));
    const SignedNoteExchangeSnapshot identity(kOrg, snapshot);
    const SignedNoteExchangeStatus status = runTask(gateway->readSignedExchange(identity, {}));
    const SignedNoteExchangeArtifact artifact = *status.channel(SignedNoteExchangeFormat::fhir).artifact;

    SignedNoteExchangeExport document =
        runTask(gateway->exportSignedExchange(identity, SignedNoteExchangeFormat::fhir, artifact, {}));
    EXPECT_TRUE(document.previewText().contains(QStringLiteral("Composition")));
    document.dispose();
    // A disposed document refuses to show its text and throws, rather than giving back an empty
    // preview.
    EXPECT_THROW(document.previewText(), std::logic_error);

    const QString exports = notePath(QStringLiteral("cn-signed"), QStringLiteral("/signed/exchange/exports"));
    backend.injectFault("POST", exports, ContractFault::hold().once());
    CanonicalExportCancellation cancellation;
    auto held =
        gateway->exportSignedExchange(identity, SignedNoteExchangeFormat::fhir, artifact, cancellation);
    // Makes sure the request is in flight, so that the cancel has something to abort.
    ASSERT_TRUE(backend.waitForHeld(1));
    cancellation.cancel();
    EXPECT_TRUE(failedWith<CanonicalWorkspaceSuperseded>(failureOf(std::move(held))));
    // A finished call must take its listener off the cancellation, or a later cancel would still
    // call into it.
    EXPECT_EQ(cancellation.listenerCount(), 0u);
    expectLetGo(*gateway);
    backend.releaseHeld();

    // Already cancelled: nothing goes out.
    const int before = requestsTo(exports);
    // Reuses the cancellation that was cancelled above; the unchanged count below proves that it
    // was looked at before sending.
    EXPECT_TRUE(failedWith<CanonicalWorkspaceSuperseded>(failureOf(
        gateway->exportSignedExchange(identity, SignedNoteExchangeFormat::fhir, artifact, cancellation))));
    EXPECT_EQ(requestsTo(exports), before);

    // Cancelled while the answer is on its way: it is never handed over.
    CanonicalExportCancellation late;
    ownerIsCurrent = true;
    // The contract cancels while it prepares its answer. The lambda holds a copy of the
    // cancellation, and the call is given another, so this works because copies share one state.
    backend.injectFault("POST", exports,
                        ContractFault::rewritten([late](ContractReply &) mutable { late.cancel(); }).once());
    EXPECT_TRUE(failedWith<CanonicalWorkspaceSuperseded>(
        failureOf(gateway->exportSignedExchange(identity, SignedNoteExchangeFormat::fhir, artifact, late))));
    expectLetGo(*gateway);

    // Cancelled once the answer is read and decoded, at the gateway's last
    // look before handing it over (the first look after its request let go
    // of its client): the decoded document is dropped, not returned.
    CanonicalExportCancellation afterDecoding;
    // Declared before the gateway exists because the owner callback looks at it. It is captured by
    // reference, so the gateway does not own itself through its callback.
    std::shared_ptr<SessionPatientNotesWorkspaceGateway> watched;
    bool requestRan = false;
    int looksAfterRequest = 0;
    watched = SessionPatientNotesWorkspaceGateway::create(container(), backend.origin(), published(), [&] {
        // The callback may run while create is still working and the pointer is null, hence the
        // first check. A look with a client running notes that the request has started.
        if (watched && watched->runningClientCount() > 0) {
            requestRan = true;
        } else if (requestRan) {
            // Reached when no client runs any more but one did before, which is the time after the
            // answer was read. Looks before the request fall through both branches and cancel
            // nothing.
            ++looksAfterRequest;
            afterDecoding.cancel();
        }
        // The owner stays current throughout, so the superseded failure below can come only from
        // the cancellation.
        return true;
    });
    const int sent = requestsTo(exports);
    EXPECT_TRUE(failedWith<CanonicalWorkspaceSuperseded>(failureOf(
        watched->exportSignedExchange(identity, SignedNoteExchangeFormat::fhir, artifact, afterDecoding))));
    // One request really went out, which sets this case apart from the one cancelled beforehand.
    EXPECT_EQ(requestsTo(exports), sent + 1);
    EXPECT_GE(looksAfterRequest, 1) << "cancelled only after the answer was read";
    EXPECT_EQ(afterDecoding.listenerCount(), 0u);
    expectLetGo(*watched);
    watched->close();
}

TEST_F(PatientNotesGateway, RefusesAnOriginTheClinicalRuleRefuses)
{
    // Plain http is accepted for the three loopback hosts alone, while https may name another
    // host. User information, a query, a fragment or a missing host is refused even with https.
    const struct {
        const char *name;
        QUrl origin;
        bool accepted;
    } cases[] = {
        {"https", QUrl(QStringLiteral("https://api.example.test")), true},
        {"http to localhost", QUrl(QStringLiteral("http://localhost:8080")), true},
        {"http to 127.0.0.1", QUrl(QStringLiteral("http://127.0.0.1:8080")), true},
        {"http to ::1", QUrl(QStringLiteral("http://[::1]:8080")), true},
        {"http elsewhere", QUrl(QStringLiteral("http://api.example.test")), false},
        {"user information", QUrl(QStringLiteral("https://user@api.example.test")), false},
        {"a query", QUrl(QStringLiteral("https://api.example.test?x=1")), false},
        {"a fragment", QUrl(QStringLiteral("https://api.example.test#x")), false},
        {"no host", QUrl(QStringLiteral("https:///api")), false},
        {"another scheme", QUrl(QStringLiteral("ftp://api.example.test")), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        try {
            // The origin is checked while the gateway is made, so a refusal is thrown right here
            // and no request is needed. Each case reaches one of the two expectations on accepted.
            gateway(c.origin);
            EXPECT_TRUE(c.accepted);
        } catch (const std::invalid_argument &refused) {
            EXPECT_FALSE(c.accepted);
            // The text is the same for each refused origin, so it does not say which rule was
            // broken.
            EXPECT_STREQ(refused.what(), "A supported clinical API origin is required");
        }
    }
    // A path on the origin is dropped: requests name their own.
    const auto pathed = gateway(QUrl(backend.origin().toString() + QStringLiteral("/somewhere/else")));
    EXPECT_EQ(runTask(pathed->readPage({}, kOrg, kPatient)).patientId, kPatient);
}

} // namespace
} // namespace np::test
