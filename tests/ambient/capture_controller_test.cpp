/*
 * Drives AmbientCaptureController from idle through recording and pausing to ready, closed or
 * needsAttention, and checks what each path leaves behind. A test keeps the task a request
 * returns, may look at the state while it is still running, and then lets completes() bring it to
 * its end. The effects are read from the device's call counters, the files on disk, the recordings
 * handed to the save callback and the queued reports. Time is moved through the fixture's clock,
 * so limits of hours and waits of seconds can be checked exactly.
 */
#include "app/ambient/ambient_capture_failure.h"
#include "app/ambient/recording_cipher.h"
#include "app/ambient/recording_storage_service.h"
#include "app/identity/auth_service.h"
#include "tests/ambient/capture_fixture.h"
#include "tests/ambient/scripted_microphone.h"
#include "tests/platform/wav_reading.h"

#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>

namespace np::test {
namespace {

using Request = QCoro::Task<void> (AmbientCaptureController::*)();

// Pairs a member function pointer with a name, so one loop can send different requests and still
// say which one failed.
struct NamedRequest {
    const char *name;
    Request request;
};

const NamedRequest kStart{"start", &AmbientCaptureController::start};
const NamedRequest kPause{"pause", &AmbientCaptureController::pause};
const NamedRequest kResume{"resume", &AmbientCaptureController::resume};
const NamedRequest kFinish{"finish", &AmbientCaptureController::finish};

// Adds to the shared fixture a check for requests that the current state does not allow.
class CaptureController : public CaptureFixture {
protected:
    // Each request must complete at once and leave the state and the device alone.
    void expectIgnored(AmbientCaptureController &controller, ScriptedCaptureDevice &device,
                       std::initializer_list<NamedRequest> requests)
    {
        for (const NamedRequest &r : requests) {
            const AmbientCaptureState before = controller.state();
            // Sums all five counters, so a call of any kind made by the request shows as a higher
            // total.
            const int calls =
                device.starts + device.pauses + device.resumes + device.finishes + device.closes;
            QCoro::Task<void> task = (controller.*r.request)();
            // Checked before anything else runs: a request that suspended, even briefly, would not
            // be ready here.
            EXPECT_TRUE(task.isReady()) << r.name << " in " << toString(before).toStdString();
            EXPECT_EQ(controller.state(), before) << r.name << " in " << toString(before).toStdString();
            // The counters are compared only after settling, so that a device call made late is
            // caught as well.
            settle();
            EXPECT_EQ(device.starts + device.pauses + device.resumes + device.finishes + device.closes, calls)
                << r.name << " in " << toString(before).toStdString();
        }
    }
};

TEST_F(CaptureController, RequestsTheStateDoesNotAllowChangeNothingAndCompleteAtOnce)
{
    auto device = scriptedDevice();
    AmbientCaptureController &controller = controllerOn(device);

    // From idle only a start is allowed, so the other three must do nothing.
    expectIgnored(controller, *device, {kPause, kResume, kFinish});
    EXPECT_EQ(controller.state(), AmbientCaptureState::idle);

    auto starting = controller.start();
    ASSERT_EQ(controller.state(), AmbientCaptureState::starting);
    // While starting, no request is accepted, not even finish. The pending start must survive all
    // four and still reach recording.
    expectIgnored(controller, *device, {kStart, kPause, kResume, kFinish});
    ASSERT_TRUE(completes(starting, 100ms));
    ASSERT_EQ(controller.state(), AmbientCaptureState::recording);

    // Pause and finish are left out because recording allows them; likewise resume and finish are
    // left out below, where the state is paused.
    expectIgnored(controller, *device, {kStart, kResume});
    auto pausing = controller.pause();
    ASSERT_TRUE(completes(pausing));
    ASSERT_EQ(controller.state(), AmbientCaptureState::paused);
    expectIgnored(controller, *device, {kStart, kPause});
    // The starts sent while starting, recording and paused never reached the device.
    EXPECT_EQ(device->starts, 1);
    EXPECT_EQ(toString(controller.state()), QStringLiteral("AmbientCaptureState.paused"));
}

TEST_F(CaptureController, ACaptureEndsReadyWithAProtectedRecordingOfItsActiveTime)
{
    auto device = nativeDevice();
    AmbientCaptureController &controller = controllerOn(device);
    QSignalSpy changes(&controller, &AmbientCaptureController::changed);
    EXPECT_TRUE(controller.canLeave());
    EXPECT_EQ(device->deviceInfo(), nlohmann::ordered_json::object()) << "nothing is known before the start";

    startRecording(controller);
    EXPECT_TRUE(ClinicalWorkActivityRegistry::hasActiveWork());
    EXPECT_FALSE(controller.canLeave());
    // Read once the recording is running, so it is an upper bound for the start stored in the
    // audio, which is checked further down.
    const QDateTime startedAt = clock.now();
    ASSERT_EQ(recordingFiles().size(), 1);
    EXPECT_TRUE(recordingFiles().first().endsWith(QLatin1String(".wav"))) << "plain only while recording";

    // Counted from here so that the notifications of the start itself do not matter.
    const qsizetype before = changes.size();
    clock.advance(3s);
    EXPECT_EQ(changes.size() - before, 3) << "one notification a second while recording";
    EXPECT_EQ(controller.activeCaptureMs(), 3000);

    auto pausing = controller.pause();
    ASSERT_TRUE(completes(pausing));
    EXPECT_EQ(controller.state(), AmbientCaptureState::paused);
    EXPECT_FALSE(controller.canLeave());
    clock.advance(10s);
    // The active time is 3 s before the pause and 1.5 s after the resume, which gives the 4500 ms
    // expected at the end; the 10 s between them are left out.
    EXPECT_EQ(controller.activeCaptureMs(), 3000) << "paused time does not count";
    auto resuming = controller.resume();
    ASSERT_TRUE(completes(resuming));
    clock.advance(1500ms);

    // These values are captured inside the save, because by the time finish() completes the state
    // is already ready. Their initial values would fail the checks below, so a save that never ran
    // is noticed too.
    std::optional<AmbientCaptureState> stateAtSave;
    bool busyAtSave = false;
    bool leavableAtSave = true;
    duringSave = [&] {
        stateAtSave = controller.state();
        busyAtSave = controller.isBusy();
        leavableAtSave = controller.canLeave();
    };
    // Taken just before the request, since the recording ends when finish is asked for and not
    // when the save is done.
    const QDateTime endedAt = clock.now();
    auto finishing = controller.finish();
    ASSERT_TRUE(completes(finishing));
    EXPECT_EQ(stateAtSave, AmbientCaptureState::finishing);
    EXPECT_TRUE(busyAtSave);
    EXPECT_FALSE(leavableAtSave) << "not before the recording is saved";

    EXPECT_EQ(controller.state(), AmbientCaptureState::ready);
    EXPECT_TRUE(controller.canLeave());
    EXPECT_FALSE(ClinicalWorkActivityRegistry::hasActiveWork());
    EXPECT_FALSE(controller.limitReached());
    ASSERT_EQ(saved.size(), 1u);
    ASSERT_TRUE(controller.recorded().has_value());
    const AmbientRecordedAudio &audio = *controller.recorded();
    EXPECT_EQ(audio.file(), saved.front().file());
    EXPECT_EQ(audio.activeCaptureMs(), 4500);
    ASSERT_TRUE(audio.captureCalendar().has_value());
    // The start and the calendar must carry the same instant, otherwise AmbientRecordedAudio could
    // not have been built.
    EXPECT_EQ(audio.startedAt(), audio.captureCalendar()->capturedAt());
    EXPECT_LE(startedAt.msecsTo(audio.startedAt()), 0) << "the start is when the recorder began, not later";
    EXPECT_EQ(audio.endedAt(), endedAt);
    // Compares the whole object, so any additional key fails the test.
    EXPECT_EQ(audio.deviceInfo(), (nlohmann::ordered_json{{"platform", "linux"}, {"app_version", "2.4.0"}}))
        << "nothing else about the machine leaves the device";

    // The list must hold exactly this one file, which also proves that the plain recording is
    // gone.
    EXPECT_EQ(recordingFiles(), QStringList{QFileInfo(audio.file()).fileName()});
    EXPECT_TRUE(audio.file().endsWith(QLatin1String(".wav.enc")));
    const QByteArray plain = runTask(RecordingCipher::decrypt(fileContent(audio.file())));
    const WavFields wav = WavFields::of(plain);
    EXPECT_EQ(wav.sampleRate, 22050u);
    EXPECT_EQ(wav.channels, 1);
    EXPECT_EQ(wav.bitsPerSample, 16);
    // The header takes 44 bytes, so the data size it states must equal everything after it. The
    // level check then shows that the file holds sound and not silence.
    EXPECT_EQ(wav.dataSize, static_cast<quint32>(plain.size() - 44));
    EXPECT_GT(wav.rms(), 1000.0);
    EXPECT_TRUE(queue.queued.empty());
}

TEST_F(CaptureController, TheTwoHourLimitCountsActiveTimeOnly)
{
    AmbientCaptureController &controller = controllerOn(nativeDevice());
    startRecording(controller);

    // 119 minutes, then 59 s, then 1 s make 120 minutes or 7,200,000 ms of active time, although
    // three hours pass on the clock.
    clock.advance(119min);
    auto pausing = controller.pause();
    ASSERT_TRUE(completes(pausing));
    clock.advance(1h);
    EXPECT_EQ(controller.state(), AmbientCaptureState::paused) << "an hour paused does not reach the limit";
    auto resuming = controller.resume();
    ASSERT_TRUE(completes(resuming));

    clock.advance(59s);
    EXPECT_EQ(controller.state(), AmbientCaptureState::recording);
    EXPECT_FALSE(controller.limitReached());
    clock.advance(1s);
    EXPECT_TRUE(controller.limitReached());
    // No finish is requested here: reaching the limit finishes the recording by itself. The flag
    // is set as soon as the clock gets there, but finishing takes further steps, so the state has
    // to be awaited.
    ASSERT_TRUE(until([&] { return controller.state() == AmbientCaptureState::ready; }));
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved.front().activeCaptureMs(), 7'200'000);
    EXPECT_EQ(controller.activeCaptureMs(), 7'200'000);
}

TEST_F(CaptureController, ARefusedPauseOrResumeSecuresTheRecordingWhichCanStillBeFinished)
{
    struct Case {
        const char *stage;
        bool pauseFirst;
    };
    for (const Case &c : {Case{"pause", false}, Case{"resume", true}}) {
        SCOPED_TRACE(c.stage);
        // Both rounds share the queue and the saved list, so they are emptied to let the counts
        // below speak for one round.
        queue.queued.clear();
        saved.clear();
        auto device = scriptedDevice();
        AmbientCaptureController &controller = controllerOn(device);
        startRecording(controller);
        clock.advance(2s);
        if (c.pauseFirst) {
            auto pausing = controller.pause();
            ASSERT_TRUE(completes(pausing));
            clock.advance(5s);
        }
        // Set only after the optional pause above, which has to succeed for the resume round to
        // reach its refusal. Setting both is harmless, as each round sends just one of the two
        // requests from here.
        device->refusePause = true;
        device->refuseResume = true;
        auto refused = c.pauseFirst ? controller.resume() : controller.pause();
        // Read before waiting for the task, so it marks the moment of the refusal.
        const QDateTime failedAt = clock.now();
        ASSERT_TRUE(completes(refused));

        EXPECT_EQ(controller.state(), AmbientCaptureState::needsAttention);
        EXPECT_EQ(device->closes, 1) << "the device is closed at once";
        // The two answers differ on purpose: the microphone is no longer in use, but the recording
        // has not been saved and would be lost by leaving.
        EXPECT_FALSE(controller.canLeave()) << "a started recording is still to be finished";
        EXPECT_FALSE(ClinicalWorkActivityRegistry::hasActiveWork()) << "the microphone is released";
        EXPECT_TRUE(recordingFiles().filter(QRegularExpression(QStringLiteral("\\.wav$"))).isEmpty())
            << "no plain recording is left";
        settle();
        ASSERT_EQ(queue.queued.size(), 1u);
        const auto &report = queue.queued.front();
        EXPECT_EQ(report.at("operation"), "recording_upload");
        EXPECT_EQ(report.at("outcome"), "failed");
        EXPECT_EQ(report.at("stage"), c.stage);
        EXPECT_EQ(report.at("failure"), "unknown");
        EXPECT_EQ(report.at("cause"), "handled_error");
        EXPECT_EQ(report.at("recovery"), "manual");

        // These 30 s must not show in the result. Only the first 2 s count as active, in the
        // resume round too, where 5 s of pause also went by.
        clock.advance(30s);
        auto finishing = controller.finish();
        ASSERT_TRUE(completes(finishing));
        EXPECT_EQ(controller.state(), AmbientCaptureState::ready);
        ASSERT_EQ(saved.size(), 1u);
        EXPECT_EQ(saved.front().endedAt(), failedAt) << "the recording ends where the device gave up";
        EXPECT_EQ(saved.front().activeCaptureMs(), 2000);
        EXPECT_TRUE(QFile::exists(saved.front().file()));
        // Removes the protected file, so the next round begins without recordings.
        runTask(RecordingStorageService::deleteAllLocalRecordings());
    }
}

TEST_F(CaptureController, AnIdentityChangeWhileFinishingSkipsTheSaveAndEndsClosedWithoutAReport)
{
    auto device = scriptedDevice();
    // Keeps the device busy for a second, which leaves time to clear the identity while finish()
    // is still waiting for it.
    device->finishTakes = 1s;
    AmbientCaptureController &controller = controllerOn(device);
    startRecording(controller);
    clock.advance(5s);

    auto finishing = controller.finish();
    ASSERT_EQ(controller.state(), AmbientCaptureState::finishing);
    identity.clearAuth();
    // The state changes within clearAuth(), before the pending finish has run on. That task must
    // still complete, and must neither save nor move the state away from closed.
    EXPECT_EQ(controller.state(), AmbientCaptureState::closed);
    ASSERT_TRUE(completes(finishing, 100ms));
    settle();

    EXPECT_EQ(controller.state(), AmbientCaptureState::closed);
    EXPECT_TRUE(saved.empty());
    EXPECT_FALSE(controller.recorded().has_value());
    EXPECT_TRUE(queue.queued.empty());
    // The number of closes is left open here; what matters is that the device was closed at least
    // once.
    EXPECT_GE(device->closes, 1);
    EXPECT_FALSE(ClinicalWorkActivityRegistry::hasActiveWork());
    // Does not demand that a file remains, only that whatever remains is encrypted.
    for (const QString &file : recordingFiles())
        EXPECT_TRUE(file.endsWith(QLatin1String(".wav.enc"))) << file.toStdString();
}

TEST_F(CaptureController, AFailedSaveKeepsTheRecordingAndTheNextFinishRetriesOnlyTheSave)
{
    auto device = scriptedDevice();
    AmbientCaptureController &controller = controllerOn(device);
    startRecording(controller);
    clock.advance(4s);
    saveFails = true;
    auto first = controller.finish();
    ASSERT_TRUE(completes(first));
    EXPECT_EQ(controller.state(), AmbientCaptureState::needsAttention);
    EXPECT_FALSE(controller.canLeave());
    // Unlike after a refused pause or resume, the activity stays registered here, although both
    // end in needsAttention.
    EXPECT_TRUE(ClinicalWorkActivityRegistry::hasActiveWork()) << "an unsaved recording is open work";
    settle();
    EXPECT_EQ(reportedStages(), std::vector<std::string>{"local_save"});

    saveFails = false;
    // A minute passes before the retry, and the end and active time must still be those of the
    // first attempt.
    clock.advance(1min);
    auto second = controller.finish();
    ASSERT_TRUE(completes(second));
    EXPECT_EQ(controller.state(), AmbientCaptureState::ready);
    EXPECT_TRUE(controller.canLeave());
    EXPECT_EQ(device->finishes, 1) << "the device finished once";
    // The failed attempt is recorded too, hence two entries, and both must name the same file.
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_EQ(saved[0].file(), saved[1].file());
    EXPECT_EQ(saved[1].endedAt(), saved[0].endedAt());
    EXPECT_EQ(saved[1].activeCaptureMs(), 4000);
}

TEST_F(CaptureController, AStartThatFailsSecuresTheDeviceAndMayBeLeft)
{
    RefusedMicrophone refused;
    RecordingPlatform refusing{refused, &machine, &version};
    RecordingPlatform::Installation installed{refusing};
    auto device = scriptedDevice();
    AmbientCaptureController &controller = controllerOn(device);

    auto starting = controller.start();
    // Leaving is blocked while the start is undecided and allowed once it has failed, since there
    // is no recording to lose.
    EXPECT_FALSE(controller.canLeave());
    ASSERT_TRUE(completes(starting, 100ms));
    EXPECT_EQ(controller.state(), AmbientCaptureState::needsAttention);
    EXPECT_EQ(refused.requests, 1) << "the permission was asked for";
    EXPECT_EQ(device->closes, 1);
    EXPECT_TRUE(controller.canLeave());
    EXPECT_FALSE(ClinicalWorkActivityRegistry::hasActiveWork());
    settle();
    EXPECT_EQ(reportedStages(), std::vector<std::string>{"start"});
    // After a failed start, finish has nothing to finish and a second start on the same controller
    // is ignored as well.
    expectIgnored(controller, *device, {kFinish, kStart});
}

TEST_F(CaptureController, AStartWaitsForTheFirstAudioAndOneThatFailsTakesWhatItWroteAlong)
{
    using State = AmbientCaptureState;
    struct Case {
        const char *name;
        ScriptedMicrophone::Script script;
        State state;
        std::chrono::milliseconds decidedAt; // after the recorder's start
    };
    // A script gives the time until the first audio and the time at which the input is lost. 4900
    // ms is just inside the 5 s limit; an hour is far beyond it, so that start is given up at 5000
    // ms. A loss at 300 ms is noticed by 500 ms.
    const Case cases[] = {
        {"the first audio after 2 s", {2000ms, std::nullopt}, State::recording, 2000ms},
        {"the first audio just within the limit", {4900ms, std::nullopt}, State::recording, 4900ms},
        {"no audio within 5 s", {1h, std::nullopt}, State::needsAttention, 5000ms},
        {"the input lost after some audio", {std::nullopt, 300ms}, State::needsAttention, 500ms},
    };
    ScriptedMicrophone microphone{tone};
    RecordingPlatform scripted{microphone, &machine, &version};
    RecordingPlatform::Installation installed{scripted};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        microphone.next = c.script;
        auto device = scriptedDevice();
        AmbientCaptureController &controller = controllerOn(device);
        auto starting = controller.start();
        ASSERT_TRUE(completes(starting, 100ms));
        ASSERT_TRUE(microphone.lastStart());
        // Measured from the moment the recorder started and not from the call to start(), so the
        // steps before it do not count towards the limit.
        const std::chrono::milliseconds decided = clock.elapsed() - *microphone.lastStart();
        EXPECT_GE(decided, c.decidedAt);
        EXPECT_LE(decided, c.decidedAt + 200ms);
        EXPECT_EQ(controller.state(), c.state);
        if (c.state == State::recording) {
            EXPECT_EQ(recordingFiles().size(), 1) << "the recording being made";
            // Close first, then delete: the recording is still running, and a file left over would
            // break the checks for an empty folder in the later cases.
            runTask(controller.close());
            runTask(RecordingStorageService::deleteAllLocalRecordings());
            continue;
        }
        EXPECT_TRUE(controller.canLeave());
        EXPECT_FALSE(ClinicalWorkActivityRegistry::hasActiveWork());
        EXPECT_EQ(device->closes, 1);
        // A failed start removes even audio that was already written, whereas a failure during a
        // running capture keeps it in protected form.
        EXPECT_TRUE(recordingFiles().isEmpty()) << "neither the plain file nor a protected one stays";
        EXPECT_TRUE(saved.empty()) << "nothing was handed over to be kept";
    }
}

TEST_F(CaptureController, ClosingTwiceSecuresOnceAndDisposingAfterwardsIsSilent)
{
    auto device = scriptedDevice();
    AmbientCaptureController &controller = controllerOn(device);
    startRecording(controller);
    QSignalSpy changes(&controller, &AmbientCaptureController::changed);

    auto first = controller.close();
    // Called before the first close has completed, so the second one meets a close still in
    // progress. The state is closed at once, while the work behind it goes on.
    auto second = controller.close();
    EXPECT_EQ(controller.state(), AmbientCaptureState::closed);
    ASSERT_TRUE(completes(first));
    ASSERT_TRUE(completes(second));
    EXPECT_EQ(device->closes, 1);
    EXPECT_FALSE(ClinicalWorkActivityRegistry::hasActiveWork());
    // Closing does not discard what was recorded: one protected file stays.
    EXPECT_EQ(recordingFiles().filter(QLatin1String(".wav.enc")).size(), 1);

    // Counted after the closes are done, so any later notification must come from disposing or
    // from a ticker that still runs. The 5 s on the clock would reveal the latter.
    const qsizetype notified = changes.size();
    controller.dispose();
    controller.dispose();
    clock.advance(5s);
    settle();
    EXPECT_EQ(changes.size(), notified);
    EXPECT_EQ(device->closes, 1);
    EXPECT_TRUE(queue.queued.empty());
}

TEST_F(CaptureController, TheTickerClosesACaptureWhoseEncounterIsNoLongerCurrent)
{
    bool current = true;
    auto device = scriptedDevice();
    // Built directly, because this test supplies its own check for whether the encounter is
    // current. The lambda reads the flag by reference, so changing it below alters the answer
    // without any signal to the controller.
    controllers.push_back(std::make_unique<AmbientCaptureController>(
        identity, device, [&current] { return current; },
        [](AmbientRecordedAudio) -> QCoro::Task<void> { co_return; }));
    AmbientCaptureController &controller = *controllers.back();
    startRecording(controller);

    current = false;
    // One tick is enough to notice the change. The state is closed right away, but the device and
    // the registered activity are released afterwards, so those are awaited.
    clock.advance(1s);
    EXPECT_EQ(controller.state(), AmbientCaptureState::closed);
    ASSERT_TRUE(until([&] { return device->closes == 1 && !ClinicalWorkActivityRegistry::hasActiveWork(); }));
    // Closing for this reason is not a failure, so nothing is reported.
    EXPECT_TRUE(queue.queued.empty());
}

} // namespace
} // namespace np::test
