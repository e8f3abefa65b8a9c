// The dictation contract's sign-off answered otherwise on demand, as the
// lifecycle and its screens meet it through the real client: an
// acknowledgement naming another signature version, a refusal because the
// signature changed, and a sign-off kept waiting until released or until the
// test's own clock has moved.

#include "foundation/manual_clock.h"
#include "tests/dictation/dictation_api_fixture.h"

namespace np::test {
namespace {

using namespace std::chrono_literals;
using SignAnswer = DictationContract::SignAnswer;

// Signs one demo note through the client after telling the contract how to answer, then compares
// what the client reports with the status the server holds for the note. The answer has to be
// queued before the sign-off that should meet it. Sign-offs that must stay pending are started as
// a Running and looked at later, while the others are run to their end on the spot.
class DictationSignAnswers : public DictationApiFixture {
protected:
    // The demo draft, signed as saved with the demo clinician's reviewed version.
    static DictationApiService::SignArguments demoSignOff()
    {
        DictationApiService::SignArguments arguments;
        arguments.encounterId = QStringLiteral("enc-3");
        arguments.noteId = QStringLiteral("dict-0001");
        arguments.noteAttested =
            QStringLiteral("Subjective: Follow-up of blood pressure. Plan: Recheck in a month.");
        // The tests count on 3 being the version on record at the start: a refusal then comes from
        // the queued answer, and raising the record to 4 makes this sign-off stale.
        arguments.signaturePreferenceVersion = 3;
        return arguments;
    }

    QString demoStatus() const { return dictation->draft(QStringLiteral("dict-0001"))->status; }

    // A sign-off started and left running; its outcome once it ends.
    struct Running {
        // Shared with the coroutine that startSignOff begins, which stores its end here, so the
        // test can poll for it without awaiting the task.
        std::shared_ptr<detail::RunTaskState<Json>> state = std::make_shared<detail::RunTaskState<Json>>();
        QCoro::Task<void> task;
    };
    Running startSignOff(const DictationApiService &api)
    {
        Running running;
        running.task = detail::completeInto<Json>(api.sign(demoSignOff()), running.state);
        return running;
    }
    static std::string outcomeOf(const Running &running)
    {
        // This has to be asked first: a sign-off still waiting has no error either and would
        // otherwise read as "ok".
        if (!running.state->done)
            return "running";
        if (!running.state->error)
            return "ok";
        // Wrapping the stored error in a task lets outcome() word it just as it words a direct
        // call, for example "api: 409 CLINICIAN_SIGNATURE_CHANGED".
        return outcome(failWith(running.state->error));
    }
    static QCoro::Task<Json> failWith(std::exception_ptr error)
    {
        std::rethrow_exception(error);
        // Never reached, but the co_return makes this function a coroutine, so the error comes out
        // when the task is awaited and not out of the call itself.
        co_return Json();
    }

    struct Answer {
        int status = 0;
        Json body;
    };
    Answer control(const QByteArray &method, const QString &path, const Json &body = Json())
    {
        ApiRequest request;
        request.method = method;
        request.path = path;
        // Only a null value means no body. An empty JSON array is not null and is sent as "[]",
        // which the refused controls rely on.
        if (!body.is_null())
            request.body = QByteArray::fromStdString(body.dump());
        const HttpResponse response =
            runTask(ApiClient(backend.origin().toString(QUrl::StripTrailingSlash), client)
                        .send(request, SecretText(kContractToken)));
        // With exceptions turned off, a body that is not JSON becomes a discarded value, so a test
        // can still check the status.
        return {response.status, Json::parse(response.body.toStdString(), nullptr, false)};
    }
};

TEST_F(DictationSignAnswers, QueuedAnswersAreTakenInOrderOnePerSignOff)
{
    const DictationApiService api = service();
    dictation->answerNextSigns(SignAnswer::signatureChanged);
    dictation->answerNextSigns(SignAnswer::otherPreferenceVersion);

    EXPECT_EQ(outcome(api.sign(demoSignOff())), "api: 409 CLINICIAN_SIGNATURE_CHANGED")
        << "refused although the version sent is the current one";
    EXPECT_EQ(demoStatus(), QStringLiteral("draft")) << "a refused sign-off signs nothing";

    // runTask would rethrow a failure, so getting here also shows that the client hands on an
    // acknowledgement whose version, 4, differs from the 3 it sent.
    const Json acknowledged = runTask(api.sign(demoSignOff()));
    EXPECT_EQ(acknowledged.at("note").at("id"), "dict-0001");
    EXPECT_EQ(acknowledged.at("signatureAppearance").at("preferenceVersion"), 4)
        << "the acknowledgement names a version the clinician never reviewed";
    EXPECT_EQ(acknowledged.at("signatureAppearance").at("ownerUserId"),
              SignatureContract::demoClinicianId().toStdString());
    EXPECT_EQ(demoStatus(), QStringLiteral("final")) << "the server did sign the note";

    // With the queue spent, the next sign-off is answered in the ordinary way.
    const Note fresh = runTask(api.createDraft(QStringLiteral("enc-1"), QStringLiteral("patient-1")));
    // The saved text has to equal the noteAttested set below, as the demo arguments still carry
    // the other note's text.
    runTask(api.saveDraftText(QStringLiteral("Cough."), QStringLiteral("enc-1"), 1, fresh.id));
    DictationApiService::SignArguments ordinary = demoSignOff();
    ordinary.encounterId = QStringLiteral("enc-1");
    ordinary.noteId = fresh.id;
    ordinary.noteAttested = QStringLiteral("Cough.");
    EXPECT_EQ(runTask(api.sign(ordinary)).at("signatureAppearance").at("preferenceVersion"), 3);
}

TEST_F(DictationSignAnswers, AHeldSignOffIsAnsweredOnReleaseAsThingsStandThenAndAlone)
{
    const DictationApiService api = service();
    // The two requests are held by separate means, the sign-off by the dictation contract and the
    // draft save by a backend fault, so that releasing the one can be seen to leave the other
    // waiting.
    dictation->holdNextSign();
    backend.injectFault("PATCH", kDictationRoute + QStringLiteral("/notes/{noteId}/draft"),
                        ContractFault::hold().once());
    Running signOff = startSignOff(api);
    const auto saved = std::make_shared<detail::RunTaskState<DictationDraftSaveReceipt>>();
    auto save = detail::completeInto<DictationDraftSaveReceipt>(
        api.saveDraftText(QStringLiteral("Changed."), QStringLiteral("enc-3"), 3,
                          QStringLiteral("dict-0001")),
        saved);
    // Both requests must have arrived before anything changes; a release that came earlier would
    // find no sign-off to let go.
    ASSERT_TRUE(backend.waitForHeld(2));
    EXPECT_EQ(outcomeOf(signOff), "running");

    // The clinician's signature changes while the sign-off waits: the answer
    // is the route's at the moment of release, not at its arrival.
    signatures->record(SignatureContract::demoClinicianId()).version = 4;
    EXPECT_EQ(dictation->releaseHeldSigns(), 1);
    ASSERT_TRUE(spinUntil([&] { return signOff.state->done; }));
    EXPECT_EQ(outcomeOf(signOff), "api: 409 CLINICIAN_SIGNATURE_CHANGED");
    EXPECT_EQ(backend.heldCount(), 1) << "the held draft save is not the sign-off's to release";
    EXPECT_EQ(dictation->releaseHeldSigns(), 0);
    // The save is let go so that it ends within the test; only its ending is checked, not its
    // result.
    backend.releaseHeld();
    ASSERT_TRUE(spinUntil([&] { return saved->done; }));
}

TEST_F(DictationSignAnswers, ADelayedSignOffWaitsForTheTestsClockNotForRealTime)
{
    ManualClock clock;
    const DictationApiService api = service();
    dictation->delayNextSign(5s, clock);
    Running signOff = startSignOff(api);
    // The delay starts when the contract sets its timer, so moving the clock before that would not
    // count towards the five seconds.
    ASSERT_TRUE(spinUntil([&] { return clock.activeTimerCount() == 1; }));

    // 4999 ms leaves the timer one millisecond short of 5 s, and the next advance reaches it
    // exactly.
    clock.advance(4999ms);
    EXPECT_EQ(clock.activeTimerCount(), 1);
    EXPECT_EQ(outcomeOf(signOff), "running");
    clock.advance(1ms);
    ASSERT_TRUE(spinUntil([&] { return signOff.state->done; }));
    EXPECT_EQ(outcomeOf(signOff), "ok");
    EXPECT_EQ(demoStatus(), QStringLiteral("final"));
}

TEST_F(DictationSignAnswers, TheControlRoutesQueueHoldReleaseAndShowTheNote)
{
    dictation->installControlRoutes(backend);
    const QString sign = QStringLiteral("/contract-control/dictation/sign");
    // An unknown answer, a negative delay, a count of zero and a body that is no object must each
    // be refused without queueing anything, which the "ok" outcome further down confirms.
    for (const Json &refused : {Json{{"answer", "sign_anyway"}}, Json{{"answer", "delay"}, {"delayMs", -1}},
                                Json{{"answer", "signature_changed"}, {"times", 0}}, Json::array()})
        EXPECT_EQ(control("POST", sign, refused).status, 400) << refused.dump();

    // One control with a count of two stands for two queued answers, so both sign-offs below are
    // refused.
    ASSERT_EQ(control("POST", sign, {{"answer", "signature_changed"}, {"times", 2}}).status, 200);
    const DictationApiService api = service();
    EXPECT_EQ(outcome(api.sign(demoSignOff())), "api: 409 CLINICIAN_SIGNATURE_CHANGED");
    EXPECT_EQ(outcome(api.sign(demoSignOff())), "api: 409 CLINICIAN_SIGNATURE_CHANGED");

    ASSERT_EQ(control("POST", sign, {{"answer", "hold"}}).status, 200);
    Running signOff = startSignOff(api);
    ASSERT_TRUE(backend.waitForHeld(1));
    EXPECT_EQ(control("POST", sign + QStringLiteral("/release")).body, (Json{{"released", 1}}));
    ASSERT_TRUE(spinUntil([&] { return signOff.state->done; }));
    EXPECT_EQ(outcomeOf(signOff), "ok") << "two refusals were asked for, and no refused control added any";

    const Answer note = control("GET", QStringLiteral("/contract-control/dictation/notes/dict-0001"));
    ASSERT_EQ(note.status, 200);
    EXPECT_EQ(note.body.at("status"), "final");
    EXPECT_EQ(note.body.at("draftText"), demoSignOff().noteAttested.toStdString());
    EXPECT_EQ(note.body.at("segments"),
              (Json::array({"Follow-up of blood pressure.", "Recheck in a month."})));
    EXPECT_EQ(control("GET", QStringLiteral("/contract-control/dictation/notes/dict-9999")).status, 404);
}

} // namespace
} // namespace np::test
