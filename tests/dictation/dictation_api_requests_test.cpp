/*
 * Exercises the dictation API client end to end: each call goes through `service()`, and the
 * fixture keeps the request that arrived so a test can compare its method, encoded path, headers
 * and JSON text literally. Values returned by one call, such as the note id and session id, feed
 * the next, so the order of steps inside a test matters. `runTask` yields a successful result,
 * while `outcome` turns the way a call ended into a string, with an "api:" prefix for backend
 * refusals and "argument:" for calls refused locally. The parameterized suite at the end covers
 * those local refusals and checks that no request was sent.
 */
#include "tests/dictation/dictation_api_fixture.h"

#include <functional>

namespace np::test {
namespace {

class DictationApiRequests : public DictationApiFixture {};

// Carries one note through its whole life: create, stream, append, save, recover, close, sign, and
// list as a revision target. The note version ties the steps together: 1 after creation, 2 after
// the save and 3 once signed, so inserting another save would change the later expectations.
TEST_F(DictationApiRequests, ADictationRunsAgainstTheBackendWithExactBodies)
{
    const DictationApiService api = service();

    // The id returned here is used in every later path and body. `lastRequest()` and `lastBody()`
    // describe only the most recent call, so each group of checks has to run before the next
    // request.
    const Note note = runTask(api.createDraft(QStringLiteral("enc-1"), QStringLiteral("patient-1")));
    EXPECT_EQ(lastRequest().method, "POST");
    EXPECT_EQ(lastRequest().encodedPath, QStringLiteral("/api/v2/notes"));
    EXPECT_EQ(
        lastBody(),
        R"({"patient_id":"patient-1","encounter_id":"enc-1","raw_text":"","capture_mode":"dictation"})");
    EXPECT_EQ(lastRequest().header("authorization"), QByteArray("Bearer contract-token"));
    EXPECT_EQ(lastRequest().header("content-type"), QByteArray("application/json"));
    // An assertion rather than an expectation, because the literal paths and bodies below contain
    // this id and would all fail with it.
    ASSERT_EQ(note.id, QStringLiteral("dict-0002"));
    EXPECT_EQ(note.version, 1);

    const DictationStreamSession session = runTask(api.issueStreamSession(QStringLiteral("enc-1"), note.id));
    EXPECT_EQ(lastRequest().encodedPath, QStringLiteral("/api/v2/encounters/enc-1/dictation/stream-url"));
    EXPECT_EQ(lastBody(), R"({"noteId":"dict-0002"})");
    EXPECT_EQ(session.sessionId, QStringLiteral("dsess-1"));
    EXPECT_EQ(session.region, QStringLiteral("us-east-1"));
    EXPECT_EQ(session.url.port(), 8443);
    // The time spec is checked on its own because equality of two QDateTime values compares
    // instants and would not show that the expiry had been parsed as local time.
    EXPECT_EQ(session.urlExpiresAt.timeSpec(), Qt::UTC);

    // The helper's last two arguments are the sequence number and the text. As the expected body
    // shows, sequence 0 gives "result-0" at 0 to 800 ms and sequence 1 gives "result-1" at 1000 to
    // 1800 ms.
    DictationFinalResultUpload spoken = upload(session.awsSessionId, 0, QStringLiteral("Cough, three days."));
    // Offsets are half-open positions in the text: 0 to 5 is "Cough" and 5 to 6 is the comma. The
    // comma has neither confidence nor type, which covers both encodings of an absent value:
    // confidence is sent as null with `confidenceMissing` true, while the type key is left out.
    spoken.items = {{0, 5, 0.98, QStringLiteral("pronunciation")}, {5, 6, std::nullopt, std::nullopt}};
    // Characters 7 to 17 of "Cough, three days." are "three days". The last field is sent as
    // `providerVersion`; the provider name in the body does not come from this initializer.
    spoken.phiSpans = {{7, 17, QStringLiteral("DATE"), QStringLiteral("2024-01")}};
    DictationFinalResultUpload gap = upload(session.awsSessionId, 1, QString());
    gap.gap = true;
    gap.items = spoken.items; // a gap sends none of these
    gap.phiSpans = spoken.phiSpans;
    const QList<DictationFinalResultUpload> results{spoken, gap};
    const DictationAppendReceipt first =
        runTask(api.appendFinalResults(QStringLiteral("enc-1"), note.id, results, session.sessionId));
    EXPECT_EQ(lastRequest().encodedPath, QStringLiteral("/api/v2/encounters/enc-1/dictation/segments"));
    const std::string aws = session.awsSessionId.toStdString();
    // The whole body is compared as text, so key order and number formatting count too. The AWS
    // session id is spliced in from the issued session instead of being written out. For the gap,
    // the metadata becomes null and the spans an empty array, even though both were filled in
    // above.
    EXPECT_EQ(lastBody(),
              R"({"noteId":"dict-0002","sessionId":"dsess-1","segments":[{"awsSessionId":")" + aws
                  + R"(","resultId":"result-0","sequenceNo":0,"startMs":0,"endMs":800,"streamStartMs":0,)"
                    R"("streamEndMs":800,"finalText":"Cough, three days.","isFinal":true,"isPartial":false,)"
                    R"("confidenceMetadata":{"items":[{"startOffset":0,"endOffset":5,"confidence":0.98,)"
                    R"("type":"pronunciation","confidenceMissing":false},{"startOffset":5,"endOffset":6,)"
                    R"("confidence":null,"confidenceMissing":true}]},"phiSpans":[{"startOffset":7,)"
                    R"("endOffset":17,"category":"DATE","provider":"aws-transcribe-medical",)"
                    R"("providerVersion":"2024-01"}],"gap":false},{"awsSessionId":")"
                  + aws
                  + R"(","resultId":"result-1","sequenceNo":1,"startMs":1000,"endMs":1800,)"
                    R"("streamStartMs":1000,"streamEndMs":1800,"finalText":"","isFinal":true,)"
                    R"("isPartial":false,"confidenceMetadata":null,"phiSpans":[],"gap":true}]})");
    // The receipt's first number counts newly stored results and its second counts duplicates, so
    // the identical resend below turns {2, 0} into {0, 2}.
    EXPECT_EQ(first, (DictationAppendReceipt{2, 0}));
    const DictationAppendReceipt again =
        runTask(api.appendFinalResults(QStringLiteral("enc-1"), note.id, results, session.sessionId));
    EXPECT_EQ(again, (DictationAppendReceipt{0, 2})) << "the same result ids count as duplicates";

    const QString text = QStringLiteral("Subjective: Cough, three days.");
    // The third argument is the version the caller believes is stored. Saving against 1 moves the
    // note to 2, so repeating the identical call with 1 is answered with a conflict, even though
    // the text has not changed.
    const DictationDraftSaveReceipt saved =
        runTask(api.saveDraftText(text, QStringLiteral("enc-1"), 1, note.id));
    EXPECT_EQ(lastRequest().method, "PATCH");
    EXPECT_EQ(lastRequest().encodedPath,
              QStringLiteral("/api/v2/encounters/enc-1/dictation/notes/dict-0002/draft"));
    EXPECT_EQ(lastBody(), R"({"draftText":"Subjective: Cough, three days.","expectedVersion":1})");
    EXPECT_EQ(saved, (DictationDraftSaveReceipt{note.id, 2}));
    EXPECT_EQ(outcome(api.saveDraftText(text, QStringLiteral("enc-1"), 1, note.id)),
              "api: 409 DICTATION_VERSION_CONFLICT");

    // A binding names one note at one version and selects the note's own recover path. Version 2
    // matches the save above; version 1 is refused further down instead of returning older text.
    const auto exact =
        runTask(api.recoverDraft(DictationDraftOpenBinding(note.id, 2), QStringLiteral("enc-1")));
    EXPECT_EQ(lastRequest().encodedPath,
              QStringLiteral("/api/v2/encounters/enc-1/dictation/notes/dict-0002/recover"));
    EXPECT_EQ(lastBody(), R"({"expectedVersion":2})");
    // Recovery yields an optional, and the checks below dereference it and index its segments, so
    // both this and the size check must stop the test on failure.
    ASSERT_TRUE(exact);
    EXPECT_EQ(exact->draftText, text);
    EXPECT_EQ(exact->draftVersion, 2);
    ASSERT_EQ(exact->segments.size(), 2);
    EXPECT_EQ(exact->segments[0].finalText, spoken.finalText);
    EXPECT_EQ(exact->segments[0].items, spoken.items);
    EXPECT_TRUE(exact->segments[1].gap);
    EXPECT_EQ(outcome(api.recoverDraft(DictationDraftOpenBinding(note.id, 1), QStringLiteral("enc-1"))),
              "api: 409 DICTATION_VERSION_CONFLICT");
    // Without a binding, the request goes to the encounter's path with an empty object and no
    // expected version. It must find the same draft, hence the comparison with the exact recovery.
    const auto current = runTask(api.recoverDraft(std::nullopt, QStringLiteral("enc-1")));
    EXPECT_EQ(lastRequest().encodedPath, QStringLiteral("/api/v2/encounters/enc-1/dictation/recover"));
    EXPECT_EQ(lastBody(), "{}");
    EXPECT_EQ(current, exact);
    EXPECT_FALSE(runTask(api.recoverDraft(std::nullopt, QStringLiteral("enc-2"))))
        << "an encounter without a dictation draft has nothing to recover";

    // The absent error code is omitted from the body rather than sent as null, and the second
    // event does the same with its absent latency. This differs from the item confidence above,
    // where null is sent explicitly.
    runTask(api.recordTransportEvent(QStringLiteral("enc-1"), QStringLiteral("connected"), 120, note.id,
                                     std::nullopt, session.sessionId));
    EXPECT_EQ(lastRequest().encodedPath,
              QStringLiteral("/api/v2/encounters/enc-1/dictation/sessions/dsess-1/transport-events"));
    EXPECT_EQ(lastBody(), R"({"noteId":"dict-0002","event":"connected","latencyMs":120})");
    runTask(api.recordTransportEvent(QStringLiteral("enc-1"), QStringLiteral("error"), std::nullopt, note.id,
                                     QStringLiteral("DICTATION_STREAM_FAILED"), session.sessionId));
    EXPECT_EQ(lastBody(), R"({"noteId":"dict-0002","event":"error","safeCode":"DICTATION_STREAM_FAILED"})");
    // Looks at the backend's own session record, which shows that both events were stored and not
    // merely accepted.
    EXPECT_EQ(dictation->session(session.sessionId)->events.size(), 2);

    runTask(api.closeSession(QStringLiteral("enc-1"), note.id, session.sessionId));
    EXPECT_EQ(lastRequest().encodedPath,
              QStringLiteral("/api/v2/encounters/enc-1/dictation/sessions/dsess-1/close"));
    EXPECT_EQ(lastBody(), R"({"noteId":"dict-0002"})");
    EXPECT_EQ(dictation->session(session.sessionId)->state, QStringLiteral("closed"));
    // The first session is already closed, so revoking is tried on a second one for the same note,
    // which gets the id "dsess-2".
    const DictationStreamSession second = runTask(api.issueStreamSession(QStringLiteral("enc-1"), note.id));
    runTask(api.revokeSession(QStringLiteral("enc-1"), note.id, QStringLiteral("client_disposed"),
                              second.sessionId));
    EXPECT_EQ(lastRequest().encodedPath,
              QStringLiteral("/api/v2/encounters/enc-1/dictation/sessions/dsess-2/revoke"));
    EXPECT_EQ(lastBody(), R"({"noteId":"dict-0002","reason":"client_disposed"})");
    EXPECT_EQ(dictation->session(second.sessionId)->state, QStringLiteral("revoked"));

    DictationApiService::SignArguments arguments;
    arguments.encounterId = QStringLiteral("enc-1");
    arguments.noteId = note.id;
    // The attested text is the same string that was saved as the draft. The preference version 3
    // set next comes back in the reply's signature appearance.
    arguments.noteAttested = text;
    arguments.signaturePreferenceVersion = 3;
    arguments.chartAccurate = true;
    const Json signedReply = runTask(api.sign(arguments));
    EXPECT_EQ(lastRequest().encodedPath, QStringLiteral("/api/v2/pipeline/sign/enc-1/sign"));
    EXPECT_EQ(signedReply.at("note").at("id"), "dict-0002");
    EXPECT_EQ(signedReply.at("note").at("status"), "final");
    EXPECT_EQ(signedReply.at("signatureAppearance").at("ownerUserId"),
              SignatureContract::demoClinicianId().toStdString());
    EXPECT_EQ(signedReply.at("signatureAppearance").at("preferenceVersion"), 3);

    const QList<DictationRevisionTarget> targets =
        runTask(api.fetchRevisionTargets(QStringLiteral("patient-1")));
    EXPECT_EQ(lastRequest().method, "GET");
    EXPECT_EQ(lastRequest().encodedPath, QStringLiteral("/api/v2/notes/patient/patient-1/note-families"));
    // The JSON content type is expected on this GET as well, although it follows the POST and
    // PATCH calls that carry bodies.
    EXPECT_EQ(lastRequest().header("content-type"), QByteArray("application/json"));
    EXPECT_EQ(lastRequest().header("authorization"), QByteArray("Bearer contract-token"));
    ASSERT_EQ(targets.size(), 1) << "the signed dictation; the legacy notes are a draft and a signed note";
    EXPECT_EQ(targets[0].id, note.id);
    EXPECT_EQ(targets[0].version, 3);
    EXPECT_EQ(targets[0].noteType, QStringLiteral("progress"));
}

// Follows a family of notes across an addendum: the targets are listed before signing, the
// addendum is signed against note-9, and the list is read again to see the addendum take that
// note's place.
TEST_F(DictationApiRequests, AnAddendumSignsAgainstTheNewestNoteOfItsFamily)
{
    const DictationApiService api = service();
    const QString text = QStringLiteral("Plan: physiotherapy stays twice a week.");
    const Note note = runTask(api.createDraft(QStringLiteral("enc-2"), QStringLiteral("patient-2")));
    runTask(api.saveDraftText(text, QStringLiteral("enc-2"), 1, note.id));

    const QList<DictationRevisionTarget> before =
        runTask(api.fetchRevisionTargets(QStringLiteral("patient-2")));
    QStringList ids;
    for (const auto &target : before)
        ids << target.id;
    // The lists are compared in order. Before signing note-8 comes first; afterwards the addendum
    // leads and note-8 is second, so the count stays at two because note-9 is replaced and not
    // joined.
    EXPECT_EQ(ids, (QStringList{QStringLiteral("note-8"), QStringLiteral("note-9")}))
        << "the amended and the final note; the finalized consult and the draft are no targets";

    DictationApiService::SignArguments arguments;
    arguments.encounterId = QStringLiteral("enc-2");
    arguments.noteId = note.id;
    arguments.noteAttested = text;
    arguments.signaturePreferenceVersion = 3;
    // The padding around both values is deliberate: the body sent must hold "note-9" and "Therapy
    // plan" without the surrounding spaces.
    arguments.revision =
        DictationRevisionRequest{QStringLiteral(" note-9 "), QStringLiteral(" Therapy plan ")};
    runTask(api.sign(arguments));
    // Only the revision object is compared here; the complete sign body has its own test.
    const Json sent = *lastRequest().objectBody();
    EXPECT_EQ(sent.at("revision").dump(),
              R"({"type":"addendum","targetNoteId":"note-9","reason":"Therapy plan"})");

    const QList<DictationRevisionTarget> after =
        runTask(api.fetchRevisionTargets(QStringLiteral("patient-2")));
    ASSERT_EQ(after.size(), 2);
    EXPECT_EQ(after[0].id, note.id) << "the addendum is now the newest note of note-9's family";
    EXPECT_EQ(after[1].id, QStringLiteral("note-8"));

    // This request is well formed, so it passes the client's argument checks and the refusal comes
    // from the backend. It uses a fresh draft because the earlier one is already signed, and that
    // draft starts at version 1, which the save below expects.
    arguments.revision = DictationRevisionRequest{QStringLiteral("note-7"), QStringLiteral("Too late")};
    arguments.noteId = runTask(api.createDraft(QStringLiteral("enc-2"), QStringLiteral("patient-2"))).id;
    runTask(api.saveDraftText(text, QStringLiteral("enc-2"), 1, arguments.noteId));
    EXPECT_EQ(outcome(api.sign(arguments)), "api: 409 DICTATION_ADDENDUM_TARGET_INELIGIBLE");
}

// Calls the static body builder directly, so neither a service nor a backend is involved. The text
// is compared after `dump()`, which makes key order part of the expectation.
TEST_F(DictationApiRequests, TheSignBodyKeepsItsOrderAndCarriesTheDigestOfTheAttestedText)
{
    DictationApiService::SignArguments arguments;
    arguments.encounterId = QStringLiteral("enc-1");
    arguments.noteId = QStringLiteral("dict-0002");
    arguments.noteAttested = QStringLiteral("abc");
    // Zero is accepted as a preference version and is sent as is; the argument cases below show
    // that -1 is refused.
    arguments.signaturePreferenceVersion = 0;
    arguments.applyChartUpdates = true;
    // The digest is the SHA-256 of the three bytes "abc", in lowercase hex. This piece ends with
    // two braces, closing the evidence object and then the whole body.
    const std::string evidence =
        R"("dictation_evidence":{"noteAttested":"abc","noteAttestedSha256":)"
        R"("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",)"
        R"("formatterVersion":"dictation_level1_v1","validationPolicySet":"dictation-v1"}})";
    // Ends in a comma so that the evidence can follow directly or the revision can be slotted in
    // between. `chartAccurate` is false because the arguments leave it unset, while `noteAccurate`
    // is true without being set here.
    const std::string head =
        R"({"noteId":"dict-0002","signaturePreferenceVersion":0,"attestations":{"noteAccurate":true,)"
        R"("chartAccurate":false},"applyChartUpdates":true,"push_destinations":[],"skip_auto_push":false,)";
    EXPECT_EQ(DictationApiService::signBody(arguments).dump(), head + evidence);

    arguments.revision = DictationRevisionRequest{QStringLiteral("note-9"), QStringLiteral("Late result")};
    EXPECT_EQ(DictationApiService::signBody(arguments).dump(),
              head + R"("revision":{"type":"addendum","targetNoteId":"note-9","reason":"Late result"},)"
                  + evidence);
}

// Reserved characters inside an id must be percent-encoded, or they would split the path or start
// a query or fragment. For example, "enc 1/x" becomes "enc%201%2Fx". The 404 answers are expected:
// the requests still reach the backend, which is what makes their paths available.
TEST_F(DictationApiRequests, IdentifiersTravelAsOneEncodedPathSegment)
{
    const DictationApiService api = service();
    EXPECT_EQ(outcome(api.closeSession(QStringLiteral("enc 1/x"), QStringLiteral("dict-0001"),
                                       QStringLiteral("s?x#y"))),
              "api: 404 DICTATION_SESSION_NOT_FOUND");
    EXPECT_EQ(lastRequest().encodedPath,
              QStringLiteral("/api/v2/encounters/enc%201%2Fx/dictation/sessions/s%3Fx%23y/close"));
    EXPECT_TRUE(lastRequest().query.isEmpty());

    // Dots stay as they are and only the slashes are encoded, so "../../x" travels as the single
    // segment "..%2F..%2Fx".
    EXPECT_EQ(outcome(api.recoverDraft(DictationDraftOpenBinding(QStringLiteral("../../x"), 1),
                                       QStringLiteral("enc-3"))),
              "api: 404 DICTATION_NOTE_NOT_FOUND");
    EXPECT_EQ(lastRequest().encodedPath,
              QStringLiteral("/api/v2/encounters/enc-3/dictation/notes/..%2F..%2Fx/recover"));

    runTask(api.fetchRevisionTargets(QStringLiteral("patient-1/../patient-2")));
    EXPECT_EQ(lastRequest().encodedPath,
              QStringLiteral("/api/v2/notes/patient/patient-1%2F..%2Fpatient-2/note-families"));
}

// One refused call. `name` becomes the test's suffix, so it must be unique and use only letters,
// digits and underscores; `outcome` is the full expected string, including its "argument:" prefix.
struct ArgumentCase {
    const char *name;
    std::function<QCoro::Task<void>(const DictationApiService &)> call;
    const char *outcome;
};

class DictationApiArguments : public DictationApiFixture,
                              public ::testing::WithParamInterface<ArgumentCase> {};

// The call's result is not wanted, only how it ended.
template<typename T>
QCoro::Task<void> discard(QCoro::Task<T> task)
{
    // The task is taken by value, so this coroutine's frame owns it while waiting. An exception
    // from the task passes through the await, which lets `outcome` still see how the call ended.
    co_await std::move(task);
}

// Only the version and revision vary; the other fields hold usable values, so a refusal can be
// traced to one of those two.
QCoro::Task<void> signWith(const DictationApiService &api, qint64 version,
                           std::optional<DictationRevisionRequest> revision)
{
    DictationApiService::SignArguments arguments;
    arguments.encounterId = QStringLiteral("enc-3");
    arguments.noteId = QStringLiteral("dict-0001");
    arguments.noteAttested = QStringLiteral("text");
    arguments.signaturePreferenceVersion = version;
    arguments.revision = std::move(revision);
    return discard(api.sign(arguments));
}

QCoro::Task<void> appendNothing(const DictationApiService &api)
{
    const QList<DictationFinalResultUpload> none;
    return discard(api.appendFinalResults(QStringLiteral("enc-3"), QStringLiteral("dict-0001"), none,
                                          QStringLiteral("dsess-1")));
}

// No binding is passed, so the encounter id is the only identifier this call has to check.
QCoro::Task<void> recoverOn(const DictationApiService &api, const QString &encounterId)
{
    return discard(api.recoverDraft(std::nullopt, encounterId));
}

QCoro::Task<void> saveTo(const DictationApiService &api, const QString &noteId)
{
    return discard(api.saveDraftText(QStringLiteral("text"), QStringLiteral("enc-3"), 3, noteId));
}

TEST_P(DictationApiArguments, AreRefusedBeforeAnythingIsSent)
{
    const DictationApiService api = service();
    // The request count is taken before the call and compared afterwards, so the test does not
    // depend on the log starting out empty.
    const qsizetype before = backend.requests().size();
    EXPECT_EQ(outcome(GetParam().call(api)), GetParam().outcome);
    EXPECT_EQ(backend.requests().size(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DictationApiArguments,
    ::testing::Values(
        ArgumentCase{"no_results", appendNothing, "argument: Invalid argument (results): must not be empty"},
        ArgumentCase{"negative_signature_version",
                     [](const DictationApiService &api) { return signWith(api, -1, std::nullopt); },
                     "argument: A reviewed signature preference version is required"},
        ArgumentCase{"addendum_without_summary",
                     [](const DictationApiService &api) {
                         // The reason is a single space, which shows that a blank summary counts
                         // as missing. Version 3 passes the version check, leaving the revision as
                         // the cause.
                         return signWith(
                             api, 3, DictationRevisionRequest{QStringLiteral("note-9"), QStringLiteral(" ")});
                     },
                     "argument: An addendum requires a finalized target note and summary"},
        ArgumentCase{
            "addendum_without_target",
            [](const DictationApiService &api) {
                // The opposite half of the same rule: the summary is present but the target id is
                // empty, and the message is the same.
                return signWith(api, 3, DictationRevisionRequest{QString(), QStringLiteral("Late result")});
            },
            "argument: An addendum requires a finalized target note and summary"},
        ArgumentCase{"dot_dot_encounter",
                     [](const DictationApiService &api) { return recoverOn(api, QStringLiteral("..")); },
                     "argument: A dictation request needs a usable encounter id"},
        ArgumentCase{"empty_note", [](const DictationApiService &api) { return saveTo(api, QString()); },
                     "argument: A dictation request needs a usable note id"}),
    [](const ::testing::TestParamInfo<ArgumentCase> &info) { return std::string(info.param.name); });

} // namespace
} // namespace np::test
