// Preparing, starting and disposing a live dictation against the dictation
// contract and the speech endpoint.

#include "app/net/api_exception.h"
#include "foundation/format_exception.h"
#include "tests/dictation/dictation_lifecycle_fixture.h"

namespace np::test {
namespace {

using namespace std::chrono_literals;

// The braces stay in the text: faults are registered against the route template, not a concrete
// path, so one string serves the tests on enc-2 and enc-3 alike.
const QString kRoute = QStringLiteral("/api/v2/encounters/{encounterId}/dictation");

// Turns the outcome of a controller call into one comparable line, so a test can check the
// exception's kind and its message together. A null pointer means nothing was thrown and gives
// "ok". The prefix names the handler that matched, as in "state: Dictation has already started"
// for a std::logic_error. Anything not derived from std::exception leaves this function again.
std::string failureText(const std::exception_ptr &error)
{
    if (!error)
        return "ok";
    try {
        // An exception_ptr cannot be inspected directly; rethrowing it lets the handlers sort it
        // by type. They are tried in order, so std::exception has to stay last or it would also
        // take every std::logic_error.
        std::rethrow_exception(error);
    } catch (const FormatException &e) {
        return std::string("format: ") + e.what();
    } catch (const ApiException &e) {
        // An API error without a code still gives a string, ending in the space after the status.
        return "api: " + std::to_string(e.statusCode()) + " " + e.code().value_or(QString()).toStdString();
    } catch (const std::logic_error &e) {
        return std::string("state: ") + e.what();
    } catch (const std::exception &e) {
        return std::string("other: ") + e.what();
    }
}

class DictationLifecycleSession : public DictationLifecycleFixture {
protected:
    // The exact-recovery answer passed through `edit` before it reaches the client.
    void bendRecovery(std::function<void(Json &data)> edit)
    {
        // The backend still handles the request and only its reply is altered, so the client sees
        // a successful recovery with wrong contents. The edit is captured by value because it runs
        // when the request arrives, after this method has returned.
        backend.injectFault("POST", kRoute + QStringLiteral("/notes/{noteId}/recover"),
                            ContractFault::rewritten([edit](ContractReply &reply) {
                                Json body = Json::parse(reply.body.toStdString());
                                // Passed by reference, so an edit can change one field or replace
                                // the whole data value, for instance with null, while the rest of
                                // the envelope stays as the backend wrote it.
                                edit(body["data"]);
                                reply.body = QByteArray::fromStdString(body.dump());
                            }));
    }
};

TEST_F(DictationLifecycleSession, NewEncounterStaysIdleUntilStartCreatesTheDraftAndOpensTheStream)
{
    makeController(QStringLiteral("enc-1"), QStringLiteral("patient-1"));
    runTask(controller->prepare());
    EXPECT_EQ(state().status, Status::idle);
    EXPECT_FALSE(state().noteId.has_value()) << "the server has no dictation draft for this encounter";
    runTask(controller->prepare());
    // The second prepare must reuse the first result, even though that result was that no draft
    // exists.
    EXPECT_EQ(requestsTo(QStringLiteral("/dictation/recover")), 1) << "prepared once";

    runTask(controller->start());
    ASSERT_EQ(state().status, Status::capturing);
    // Fatal checks guard the dereferences that follow; an EXPECT here would let the test go on to
    // read an empty optional.
    ASSERT_TRUE(state().noteId.has_value());
    const auto draft = dictation->draft(*state().noteId);
    ASSERT_TRUE(draft.has_value());
    EXPECT_EQ(draft->encounterId, QStringLiteral("enc-1"));
    ASSERT_EQ(dictation->sessionIds().size(), 1);
    const QString sessionId = dictation->sessionIds().first();
    EXPECT_EQ(state().sessionId, sessionId);
    EXPECT_FALSE(state().warnedAtTwelveMinutes);
    EXPECT_FALSE(state().errorCode.has_value());
    ASSERT_GE(seen.size(), 2);
    // Nothing clears the recorded states after the two prepares, so an idle state published by
    // either of them would come first here and fail the check.
    EXPECT_EQ(seen.first().status, Status::preparing);
    // The socket and its report can arrive after start has returned, hence the wait before the
    // exact list is compared.
    ASSERT_TRUE(settle([&] { return speech.openSockets() == 1 && !reportsOf(sessionId).isEmpty(); }));
    EXPECT_EQ(reportsOf(sessionId), QStringList{QStringLiteral("connected")});
    EXPECT_TRUE(microphone.streamRunning());

    // A second start is refused by an exception and must leave the running capture as it is.
    EXPECT_EQ(failureText(failureOf(controller->start())), "state: Dictation has already started");
    EXPECT_EQ(state().status, Status::capturing);
}

TEST_F(DictationLifecycleSession, RecoveryOfTheEncountersDraftOrOfAnExactOne)
{
    const QString attested =
        QStringLiteral("Subjective: Follow-up of blood pressure. Plan: Recheck in a month.");
    struct Case {
        const char *name;
        // An empty binding asks for whatever draft the encounter has; a filled one names a draft
        // and the version it must have. The stored draft is at version 3, so binding 3 succeeds,
        // binding 2 is refused by the server with a 409, and a reply bent to version 4 is rejected
        // by the client itself.
        std::optional<DictationDraftOpenBinding> binding;
        std::function<void()> arrange;
        std::string outcome;
        // Separate from the outcome, because a recovery can succeed and still leave a code in the
        // state, as the crash boundary case does.
        std::optional<QString> errorCode;
    };
    const QList<Case> cases{
        {"the encounter's current draft", std::nullopt, [] {}, "ok", std::nullopt},
        {"the exact draft at its version", DictationDraftOpenBinding(QStringLiteral("dict-0001"), 3), [] {},
         "ok", std::nullopt},
        {"the server's version moved on", DictationDraftOpenBinding(QStringLiteral("dict-0001"), 2), [] {},
         "api: 409 DICTATION_VERSION_CONFLICT", std::nullopt},
        {"another version answered", DictationDraftOpenBinding(QStringLiteral("dict-0001"), 3),
         [this] { bendRecovery([](Json &data) { data["draftVersion"] = 4; }); },
         "format: Selected Dictation recovery is invalid", std::nullopt},
        {"no draft answered", DictationDraftOpenBinding(QStringLiteral("dict-0001"), 3),
         [this] { bendRecovery([](Json &data) { data = nullptr; }); },
         "format: Selected Dictation recovery is invalid", std::nullopt},
        {"another patient's draft", std::nullopt,
         [this] {
             // This is a copy, so the change reaches the backend only through putDraft. The
             // controller is made for patient-3, which makes patient-9 a mismatch the client has
             // to notice.
             auto draft = *dictation->draft(QStringLiteral("dict-0001"));
             draft.patientId = QStringLiteral("patient-9");
             dictation->putDraft(draft);
         },
         "format: Recovered Dictation scope does not match", std::nullopt},
        {"a crash boundary recovered", std::nullopt,
         [this] {
             auto draft = *dictation->draft(QStringLiteral("dict-0001"));
             draft.crashBoundaryRecovered = true;
             dictation->putDraft(draft);
         },
         "ok", QStringLiteral("DICTATION_CRASH_GAP_RECOVERED")},
    };
    // Copied before any case runs. Some cases alter the stored draft, and putting this copy back
    // keeps those changes out of the next case.
    const auto pristine = *dictation->draft(QStringLiteral("dict-0001"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The controller of the previous case is disposed before it is destroyed; on the first
        // pass there is none.
        if (controller) {
            runTask(controller->dispose());
            controller.reset();
        }
        backend.clearFaults();
        dictation->putDraft(pristine);
        // Runs after the faults and the draft are reset, otherwise the reset would undo the case's
        // own setup.
        c.arrange();
        seen.clear();
        makeController(QStringLiteral("enc-3"), QStringLiteral("patient-3"), c.binding);
        EXPECT_EQ(failureText(failureOf(controller->prepare())), c.outcome);
        EXPECT_EQ(state().status, Status::idle) << "preparation never changes the status";
        if (c.outcome != "ok") {
            EXPECT_FALSE(state().noteId.has_value());
            // A failed recovery publishes no state at all, not even a partial one.
            EXPECT_TRUE(seen.isEmpty());
            continue;
        }
        EXPECT_EQ(state().noteId, QStringLiteral("dict-0001"));
        EXPECT_EQ(state().elapsed, 4800ms) << "the end of the last durable segment";
        EXPECT_EQ(state().noteAttested, attested) << "the clinician's saved text, not the rendered segments";
        ASSERT_TRUE(state().formattedDraft.has_value());
        EXPECT_EQ(state().formattedDraft->text, attested);
        EXPECT_FALSE(state().hasUnsavedDraft);
        EXPECT_EQ(state().errorCode, c.errorCode);
        EXPECT_EQ(seen.size(), 1) << "one state for the whole recovery";
    }

    // A failed preparation is not remembered: the next one asks again.
    backend.clearFaults();
    runTask(controller->dispose());
    controller.reset();
    // The reply claims version 4 against a binding of 3, so the first prepare fails. The same
    // controller is then asked again without the fault, which a remembered failure would not
    // survive.
    bendRecovery([](Json &data) { data["draftVersion"] = 4; });
    makeController(QStringLiteral("enc-3"), QStringLiteral("patient-3"),
                   DictationDraftOpenBinding(QStringLiteral("dict-0001"), 3));
    EXPECT_NE(failureText(failureOf(controller->prepare())), "ok");
    backend.clearFaults();
    EXPECT_EQ(failureText(failureOf(controller->prepare())), "ok");
    EXPECT_EQ(state().noteId, QStringLiteral("dict-0001"));
}

TEST_F(DictationLifecycleSession, StartFailuresEndInErrorWithASafeCode)
{
    struct Case {
        const char *name;
        std::function<void()> arrange;
        // A server code is trimmed and upper-cased, so " legal_acceptance_required " becomes
        // LEGAL_ACCEPTANCE_REQUIRED. If it is missing, has another shape like "not-a-code", or is
        // the generic FORBIDDEN, the code is built from the status instead, for example
        // DICTATION_HTTP_409.
        QString code;
        bool noteMade;
    };
    const QString streamUrl = kRoute + QStringLiteral("/stream-url");
    const auto failStream = [this, streamUrl](int status, Json body) {
        backend.injectFault("POST", streamUrl, ContractFault::answer(ContractReply::json(status, body)));
    };
    // The first case leaves the encounter a draft that the later ones recover.
    const QList<Case> cases{
        {"no draft could be created",
         [this] {
             backend.injectFault("POST", QStringLiteral("/api/v2/notes"),
                                 ContractFault::answer(ContractReply::json(500, Json::object())));
         },
         QStringLiteral("DICTATION_HTTP_500"), false},
        {"a server code of our shape passes",
         [&] {
             failStream(403,
                        {{"error", {{"code", " legal_acceptance_required "}, {"message", "Accept first"}}}});
         },
         QStringLiteral("LEGAL_ACCEPTANCE_REQUIRED"), true},
        {"a status without a code",
         [&] {
             failStream(503, {{"error", {{"message", "down"}}}});
         },
         QStringLiteral("DICTATION_HTTP_503"), true},
        {"a code of another shape",
         [&] {
             failStream(409, {{"error", {{"code", "not-a-code"}}}});
         },
         QStringLiteral("DICTATION_HTTP_409"), true},
        {"the generic refusal",
         [&] {
             failStream(403, {{"error", {{"code", "FORBIDDEN"}}}});
         },
         QStringLiteral("DICTATION_HTTP_403"), true},
        {"an incomplete stream window",
         [&] {
             failStream(200, {{"success", true}, {"data", {{"sessionId", "s"}}}});
         },
         QStringLiteral("DICTATION_RESPONSE_INVALID"), true},
        {"the microphone refused", [this] { microphone.permission = MicrophonePermission::Denied; },
         QStringLiteral("DICTATION_MICROPHONE_PERMISSION_REQUIRED"), true},
    };
    // The order of the cases matters: after its expected failure the first one starts again
    // successfully, and that creates the draft which the noteMade cases rely on.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (controller) {
            runTask(controller->dispose());
            controller.reset();
        }
        backend.clearFaults();
        microphone.permission.reset();
        c.arrange();
        makeController(QStringLiteral("enc-2"), QStringLiteral("patient-2"));
        // Earlier cases may have left sessions behind, so this snapshot limits the revocation
        // check to those issued by the start under test.
        const QStringList sessionsBefore = dictation->sessionIds();
        EXPECT_EQ(failureText(failureOf(controller->start())), "ok") << "the caller of start gets no error";
        EXPECT_EQ(state().status, Status::error);
        EXPECT_EQ(state().errorCode, c.code);
        EXPECT_EQ(state().noteId.has_value(), c.noteMade);
        EXPECT_EQ(state().requiresResume, c.noteMade) << "resumable exactly when a draft exists";
        EXPECT_FALSE(state().sessionId.has_value());
        EXPECT_FALSE(microphone.streamRunning());
        // A window issued before the failure is revoked with the code.
        for (const QString &id : dictation->sessionIds()) {
            if (sessionsBefore.contains(id))
                continue;
            EXPECT_EQ(session(id)->state, QStringLiteral("revoked"));
            // The reason is the state's error code in lower case, such as
            // dictation_microphone_permission_required.
            EXPECT_EQ(session(id)->revokeReason, c.code.toLower());
        }

        // The cause of the failure is removed first, so the second start on the same controller
        // depends only on what the first one left behind.
        backend.clearFaults();
        microphone.permission.reset();
        if (c.noteMade) {
            EXPECT_EQ(failureText(failureOf(controller->start())), "state: Dictation has already started")
                << "a draft exists: it is resumed, not started again";
        } else {
            runTask(controller->start());
            EXPECT_EQ(state().status, Status::capturing) << "nothing was made, so it starts again";
        }
    }
}

TEST_F(DictationLifecycleSession, DisposeDuringCaptureRevokesTheWindowAndClosesTheStates)
{
    startCapturing();
    // Copied before dispose, since the id is needed afterwards to look the session up on the
    // server side.
    const QString sessionId = *state().sessionId;
    EXPECT_EQ(failureText(failureOf(controller->dispose())), "ok");
    EXPECT_EQ(session(sessionId)->state, QStringLiteral("revoked"));
    // An ordinary dispose has its own reason, distinct from the error codes that failed starts
    // send.
    EXPECT_EQ(session(sessionId)->revokeReason, QStringLiteral("client_disposed"));
    EXPECT_TRUE(statesClosed);
    EXPECT_FALSE(microphone.streamRunning());
    EXPECT_TRUE(settle([&] { return speech.openSockets() == 0; }));
    EXPECT_EQ(failureText(failureOf(controller->dispose())), "ok") << "a second dispose does nothing";
    // The braced list makes all three calls before the first comparison. Each has to fail with the
    // same error, so no entry point works on a disposed controller.
    for (const auto &refused : {failureOf(controller->start()), failureOf(controller->prepare()),
                                failureOf(controller->loadRevisionTargets())})
        EXPECT_EQ(failureText(refused), "state: Dictation lifecycle is disposed");
}

TEST_F(DictationLifecycleSession, RevisionTargetsAreThePatientsFinalizedNotes)
{
    makeController(QStringLiteral("enc-2"), QStringLiteral("patient-2"));
    // Called without prepare or start, so loading the targets needs neither a recovered draft nor
    // a capture.
    const QList<DictationRevisionTarget> targets = runTask(controller->loadRevisionTargets());
    ASSERT_FALSE(targets.isEmpty());
    // The lookup goes by patient and not by encounter, and it must be the latest request the
    // backend has seen.
    EXPECT_TRUE(backend.requests().last().path.endsWith(QStringLiteral("/patient/patient-2/note-families")));
}

} // namespace
} // namespace np::test
