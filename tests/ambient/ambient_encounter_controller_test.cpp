/*
 * Drives AmbientEncounterController from the opening of an encounter to the server's processing of
 * its recording, and through the ways that path can stop. A test may first plant what an earlier
 * attempt would have left, a journal record with its file or an operation on the server, then
 * calls initialize() and follows the controller's state. Operations go to the contract backend,
 * while the upload is scripted unless a test turns real uploads on. Time is a manual clock:
 * complete() suits steps that end by themselves, and spawn() those that must be watched or moved
 * along while they run.
 */
#include "app/ambient/ambient_encounter_screen_model.h"
#include "app/ambient/native_ambient_capture_device.h"
#include "app/ambient/recording_cipher.h"
#include "app/ambient/recording_platform.h"
#include "platform/qt_microphone_recorder.h"
#include "tests/ambient/ambient_controller_fixture.h"
#include "tests/ambient/scripted_microphone.h"

#include "foundation/identifiers.h"
#include "foundation/spawn.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

namespace np::test {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using AmbientEncounter = AmbientControllerTest;
using State = AmbientEncounterState;

// The first id belongs to the record kept on the device, the second to an operation that no kept
// record names, so a test can tell which one the controller follows.
const QString kKeptOperation = QStringLiteral("0123456789abcdef0123456789abcdef");
const QString kOtherOperation = QStringLiteral("fedcba9876543210fedcba9876543210");
const QString kUploadedRecording = QStringLiteral("rec-000000000077");

CanonicalNoteProfile soapNote()
{
    return CanonicalNoteProfile(QStringLiteral("soap-note"), QStringLiteral("2026.01.15"),
                                QStringLiteral("SOAP note"), QStringLiteral("34109-9"));
}

// The shape in which the backend lists a profile, with the LOINC code nested. The LOINC display is
// fixed text, so this fits soapNote() and not other profiles.
Json profileJson(const CanonicalNoteProfile &profile)
{
    return Json{{"noteTypeKey", profile.noteTypeKey().toStdString()},
                {"profileVersion", profile.profileVersion().toStdString()},
                {"display", profile.display().toStdString()},
                {"loinc", {{"code", profile.loincCode().toStdString()}, {"display", "SOAP note"}}},
                {"authoringModes", {"ambient"}}};
}

TEST_F(AmbientEncounter, ARecordingIsUploadedOnceStartedAndRemovedWhenTheServerHoldsIt)
{
    ambient->setPath(kAmbientEncounter, path(1));
    AmbientEncounterController &controller = makeEncounter();
    QStringList leaving;
    // A "+" marks a state in which the encounter may be left. The same state can appear without
    // and with it, and immediate repeats are dropped because one state may be announced more than
    // once.
    QObject::connect(&controller, &AmbientEncounterController::changed, &controller, [&] {
        const QString entry =
            controller.stateName() + (controller.canLeave() ? QStringLiteral("+") : QString());
        if (leaving.isEmpty() || leaving.last() != entry)
            leaving << entry;
    });

    complete(controller.initialize());
    ASSERT_EQ(controller.state(), State::setup);
    ASSERT_TRUE(controller.selectedProfile());
    EXPECT_EQ(controller.selectedProfile()->noteTypeKey(), QStringLiteral("progress-note"));
    EXPECT_THROW(controller.selectProfile(soapNote()), CanonicalWorkspaceException);

    complete(controller.startRecording());
    ASSERT_EQ(controller.state(), State::capturing);
    ASSERT_TRUE(controller.captureController());
    EXPECT_EQ(controller.captureController()->state(), AmbientCaptureState::recording);
    EXPECT_FALSE(controller.canLeave()) << "an unsaved recording holds the encounter";

    step(90s);
    complete(controller.finishRecording());
    EXPECT_EQ(controller.state(), State::processing);
    EXPECT_EQ(gateway->uploaded.size(), 1);
    EXPECT_EQ(gateway->uploadPatients, QStringList{kAmbientPatient});
    const auto started = requestsTo("POST", kOperations);
    ASSERT_EQ(started.size(), 1);
    const Json body = bodyOf(started[0]);
    // The id returned by the scripted upload has to arrive in the start request, which ties the
    // operation to this recording. The operation id is chosen on the device and travels in the
    // same body.
    EXPECT_EQ(body.at("recordingIds"), Json::array({"rec-000000000001"}));
    const QString operationId = QString::fromStdString(body.at("operationId").get<std::string>());
    EXPECT_TRUE(isOperationId(operationId));

    // The server holds the operation: the local copy and its entry go.
    EXPECT_EQ(removed, gateway->uploaded);
    EXPECT_FALSE(QFileInfo::exists(gateway->uploaded.value(0)));
    EXPECT_FALSE(keptEntry());
    EXPECT_FALSE(controller.captureDraft());
    EXPECT_TRUE(controller.canLeave());

    step(5s);
    step(5s);
    EXPECT_EQ(controller.state(), State::processing);
    EXPECT_EQ(controller.operationController()->state(), AmbientProcessingState::ready);
    ASSERT_TRUE(controller.operationController()->operation());
    EXPECT_TRUE(controller.operationController()->operation()->noteId());
    EXPECT_EQ(gateway->uploaded.size(), 1);

    // Processing is seen first without the "+" and then with it, so leaving opens up only after
    // the state has changed.
    const QStringList expected{QStringLiteral("setup+"), QStringLiteral("capturing"),
                               QStringLiteral("uploading"), QStringLiteral("processing"),
                               QStringLiteral("processing+")};
    QStringList seen;
    for (const QString &entry : leaving) {
        // The filter drops entries outside `expected`, so a stray "uploading+" would vanish here
        // and the sequence would still match. That is why it and "capturing+" are looked for
        // separately in the unfiltered list.
        if (expected.contains(entry) && (seen.isEmpty() || seen.last() != entry))
            seen << entry;
    }
    EXPECT_EQ(seen, expected) << leaving.join(u' ').toStdString();
    EXPECT_FALSE(leaving.contains(QStringLiteral("uploading+")));
    EXPECT_FALSE(leaving.contains(QStringLiteral("capturing+")));
}

// What an opening of the encounter finds, and what it makes of it.
struct Preparation {
    const char *name;
    // `recorded` has a file but no recording id, `uploaded` has both, `malformed` is a record with
    // version 99 and no file, and `retiredProfile` names the SOAP note instead of the progress
    // note.
    enum class Kept { none, recorded, uploaded, malformed, retiredProfile } kept;
    // `same` and `other` compare the server's operation with kKeptOperation, whether or not a
    // record is kept.
    enum class Server { none, same, other } server;
    bool progressNoteOffered = true;
    // Outcome.
    State state;
    const char *errorCode = nullptr;
    int uploads = 0;
    int starts = 0;
    bool keptAfter = false;
    bool discardable = false;
};

class AmbientEncounterPreparation : public AmbientControllerTest,
                                    public ::testing::WithParamInterface<Preparation> {};

TEST_P(AmbientEncounterPreparation, TheOpeningFollowsWhatTheJournalAndTheServerHold)
{
    const Preparation &c = GetParam();
    ambient->setPath(kAmbientEncounter, path(5));
    if (!c.progressNoteOffered)
        ambient->setProfiles(Json::array({profileJson(soapNote())}));
    using Kept = Preparation::Kept;
    QString keptFilePath;
    switch (c.kept) {
    case Kept::none:
        break;
    case Kept::recorded:
    case Kept::uploaded:
    case Kept::retiredProfile: {
        const AmbientCaptureDraft draft = keptDraft(
            kKeptOperation, c.kept == Kept::uploaded ? std::optional(kUploadedRecording) : std::nullopt,
            c.kept == Kept::retiredProfile ? std::optional(soapNote()) : std::nullopt);
        keptFilePath = draft.audio().file();
        keep(draft);
        break;
    }
    case Kept::malformed:
        runTask(journal->write(kCaptureKind, kActive, Json{{"version", 99}}));
        break;
    }
    if (c.server != Preparation::Server::none)
        serverOperation(c.server == Preparation::Server::same ? kKeptOperation : kOtherOperation);
    // Planting an operation is itself a POST to the same route, so the controller's own starts are
    // counted from here.
    const auto startsBefore = requestsTo("POST", kOperations).size();

    AmbientEncounterController &controller = makeEncounter();
    complete(controller.initialize());

    EXPECT_EQ(controller.state(), c.state);
    if (c.errorCode) {
        ASSERT_TRUE(controller.error());
        EXPECT_EQ(controller.error()->code(), QString::fromLatin1(c.errorCode));
    } else {
        EXPECT_FALSE(controller.error());
    }
    EXPECT_EQ(gateway->uploaded.size(), c.uploads);
    EXPECT_EQ(requestsTo("POST", kOperations).size() - startsBefore, qsizetype(c.starts));
    EXPECT_EQ(keptEntry().has_value(), c.keptAfter);
    if (!keptFilePath.isEmpty()) {
        EXPECT_EQ(QFileInfo::exists(keptFilePath), c.keptAfter);
    }
    EXPECT_EQ(controller.canDiscardRecording(), c.discardable);
    if (c.state == State::processing) {
        // Unless the server holds another operation, the controller either finds the kept one or
        // starts it under the id in the kept record, so the id outlives the earlier attempt.
        const auto &followed = controller.operationController()->operation();
        ASSERT_TRUE(followed);
        EXPECT_EQ(followed->operationId(),
                  c.server == Preparation::Server::other ? kOtherOperation : kKeptOperation);
        EXPECT_TRUE(controller.canLeave());
    }
    if (c.state == State::needsAttention) {
        // Nothing is retried on its own: the refusal waits for the clinician.
        const auto reads = requestsTo("GET", kCurrent).size();
        step(60s);
        EXPECT_EQ(requestsTo("GET", kCurrent).size(), reads);
    }
}

using Kept = Preparation::Kept;
using Server = Preparation::Server;
// The two numbers after the error code are uploads and starts, and show where an opening resumes:
// a recording without an id needs 1 and 1, one with an id 0 and 1, and one the server already
// holds 0 and 0. Where the record conflicts with the server, names an unsupported profile or
// cannot be read, both are 0 and the record stays until it is discarded. The first field becomes
// part of the test's name, so it has no spaces.
INSTANTIATE_TEST_SUITE_P(
    Openings, AmbientEncounterPreparation,
    ::testing::Values(Preparation{"NothingAnywhere", Kept::none, Server::none, true, State::setup},
                      Preparation{"NoProgressNoteOffered", Kept::none, Server::none, false,
                                  State::needsAttention, "AMBIENT_PROFILE_UNSUPPORTED"},
                      Preparation{"OnlyTheServersOperation", Kept::none, Server::other, true,
                                  State::processing},
                      Preparation{"ARecordingNeverUploaded", Kept::recorded, Server::none, true,
                                  State::processing, nullptr, 1, 1},
                      Preparation{"AnUploadedRecordingNeverStarted", Kept::uploaded, Server::none, true,
                                  State::processing, nullptr, 0, 1},
                      Preparation{"AnUploadedRecordingTheServerHolds", Kept::uploaded, Server::same, true,
                                  State::processing, nullptr, 0, 0},
                      Preparation{"ARecordingOfAnotherOperation", Kept::uploaded, Server::other, true,
                                  State::needsAttention, "AMBIENT_OPERATION_EXISTS", 0, 0, true, true},
                      Preparation{"ARecordingWhoseProfileIsGone", Kept::retiredProfile, Server::none, true,
                                  State::needsAttention, "AMBIENT_PROFILE_UNSUPPORTED", 0, 0, true, true},
                      Preparation{"AMalformedRecord", Kept::malformed, Server::none, true,
                                  State::needsAttention, "AMBIENT_RECOVERY_INVALID", 0, 0, true, true}),
    [](const ::testing::TestParamInfo<Preparation> &info) { return std::string(info.param.name); });

TEST_F(AmbientEncounter, AFailingUploadIsTriedThreeTimesAfterOneAndThreeSeconds)
{
    // `failures` is used up one status per upload, and once it is empty the upload succeeds;
    // `errorStatus` is empty when the controller should show no error.
    struct Case {
        const char *name;
        std::vector<int> failures;
        State state;
        int uploads;
        std::optional<int> errorStatus;
    };
    // A 422 ends at the first attempt, and a 503 is tried again up to three uploads in all. A 404
    // closes the encounter without an error, even in the middle of the retries.
    const Case cases[] = {
        {"refused", {422}, State::needsAttention, 1, 422},
        {"unavailable three times", {503, 503, 503}, State::needsAttention, 3, 503},
        {"unavailable, then gone", {503, 404}, State::closed, 2, std::nullopt},
        // Last: it leaves an operation on the server, which the others would find.
        {"unavailable once", {503}, State::processing, 2, std::nullopt},
    };
    ambient->setPath(kAmbientEncounter, path(5));
    int opening = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each opening keeps its own recording for an operation of its own.
        const QString operationId =
            QStringLiteral("0123456789abcdef0123456789abcd%1").arg(++opening, 2, 10, QLatin1Char('0'));
        // A new gateway starts with an empty upload list and is not affected by a previous case
        // that closed the encounter.
        recordingGateway();
        keep(keptDraft(operationId));
        for (const int status : c.failures)
            gateway->failures.push_back(failure(status));
        AmbientEncounterController &controller = makeEncounter();
        // The retry waits run on the manual clock, so complete() would wait here for time that
        // nobody advances.
        spawn(controller.initialize());
        ASSERT_TRUE(spinUntil([&] { return !gateway->uploaded.isEmpty(); }));
        settle();

        const std::chrono::milliseconds waits[] = {1000ms, 3000ms};
        // The loop covers the uploads after the first. For the third it moves the clock 2999 ms,
        // still sees two uploads, then adds 1 ms and expects three. With one expected upload it
        // does not run.
        for (int attempt = 1; attempt < c.uploads; ++attempt) {
            m_clock.advance(waits[attempt - 1] - 1ms);
            settle();
            EXPECT_EQ(gateway->uploaded.size(), attempt) << "not before its wait";
            m_clock.advance(1ms);
            ASSERT_TRUE(spinUntil([&] { return gateway->uploaded.size() == attempt + 1; }));
        }
        idle();
        EXPECT_EQ(controller.state(), c.state);
        EXPECT_FALSE(controller.isBusy());
        EXPECT_EQ(controller.error().has_value(), c.errorStatus.has_value());
        if (c.errorStatus && controller.error()) {
            EXPECT_EQ(controller.error()->status(), *c.errorStatus);
        }
        // Ten seconds is longer than both waits, so a further retry still scheduled would show in
        // the count.
        step(10s);
        EXPECT_EQ(gateway->uploaded.size(), c.uploads) << "an action runs at most three times";
        if (c.state == State::needsAttention) {
            // The recording stays on the device; only a refusal may discard it.
            EXPECT_TRUE(keptEntry());
            // A 503 may pass, so the recording is held for another try and cannot be discarded; a
            // 422 is a refusal, so the clinician may let the recording go.
            EXPECT_EQ(controller.canDiscardRecording(), *c.errorStatus == 422);
            EXPECT_TRUE(controller.canLeave());
            // Retry submits the kept recording again (refused again here, so
            // that no operation is left on the server for the next opening).
            gateway->failures.push_back(failure(422, "AMBIENT_UPLOAD_REFUSED"));
            complete(controller.retry());
            EXPECT_EQ(gateway->uploaded.size(), c.uploads + 1);
            EXPECT_EQ(controller.state(), State::needsAttention);
            ASSERT_TRUE(controller.error());
            EXPECT_EQ(controller.error()->code(), QStringLiteral("AMBIENT_UPLOAD_REFUSED"));
        }
        controller.dispose();
    }
}

TEST_F(AmbientEncounter, DiscardingARefusedRecordingRemovesOnlyItsOwnFilesAndEntries)
{
    ambient->setPath(kAmbientEncounter, path(5));
    const AmbientCaptureDraft draft = keptDraft(kKeptOperation, kUploadedRecording);
    keep(draft);
    // No record mentions this second file; it goes because its name and folder make it one of the
    // encounter's recordings.
    const QString second = keptFile(QStringLiteral("1767258999000"));
    const QString unrelated = encounterDirectory() + QStringLiteral("/notes.txt");
    QFile(unrelated).open(QIODevice::WriteOnly);
    const QString outside = m_dir.filePath(QStringLiteral("outside.wav.enc"));
    QFile(outside).open(QIODevice::WriteOnly);
    // The link's name fits a recording, so its being a link is the one thing that spares it and
    // the file outside.
    const QString link = encounterDirectory() + QStringLiteral("/recording_1767258888000.wav.enc");
    ASSERT_TRUE(QFile::link(outside, link));
    runTask(journal->write(QStringLiteral("upload"), QStringLiteral("receipt-1"),
                           Json{{"uploaded", true}, {"recordingId", kUploadedRecording.toStdString()}}));
    // The other encounter's journal shares the binding, the patient and the device's storage, so a
    // discard that cleared by anything wider than the encounter would be caught.
    const AmbientRecoveryJournal otherEncounter(
        QStringLiteral("enc-2"), [] { return true; }, binding, kAmbientPatient);
    runTask(otherEncounter.write(kCaptureKind, kActive, Json{{"kept", true}}));
    serverOperation(kOtherOperation);

    AmbientEncounterController &controller = makeEncounter();
    complete(controller.initialize());
    ASSERT_EQ(controller.state(), State::needsAttention);
    ASSERT_TRUE(controller.canDiscardRecording());

    complete(controller.discardRecording());
    // After the discard the controller prepares the encounter afresh, finds the other operation on
    // the server and follows it instead of going to setup.
    EXPECT_EQ(controller.state(), State::processing) << "the encounter is prepared again";
    ASSERT_TRUE(controller.operationController()->operation());
    EXPECT_EQ(controller.operationController()->operation()->operationId(), kOtherOperation);
    EXPECT_FALSE(controller.canDiscardRecording());
    EXPECT_FALSE(controller.error());

    EXPECT_FALSE(QFileInfo::exists(draft.audio().file()));
    EXPECT_FALSE(QFileInfo::exists(second));
    EXPECT_TRUE(QFileInfo::exists(unrelated)) << "only recordings are the encounter's to delete";
    EXPECT_TRUE(QFileInfo(link).isSymLink()) << "a link is never followed nor removed";
    EXPECT_TRUE(QFileInfo::exists(outside));
    EXPECT_FALSE(keptEntry());
    EXPECT_FALSE(runTask(journal->read(QStringLiteral("upload"), QStringLiteral("receipt-1"))));
    EXPECT_TRUE(runTask(otherEncounter.read(kCaptureKind, kActive))) << "another encounter's record stays";
    EXPECT_TRUE(gateway->uploaded.isEmpty());
}

TEST_F(AmbientEncounter, ARecordingThatNoLongerReadsAsCapturedIsRefusedForGoodAndMayBeDiscarded)
{
    const QString permanent =
        QStringLiteral("Check this encounter and its selected profile before continuing. "
                       "No replacement draft has been created.");
    enum class When { beforeTheUpload, betweenThePasses };
    // A negative offset counts from the end: these files are 29 + 8192 = 8221 bytes, so -10 is
    // byte 8211, inside the audio. peek() does not move the position, so the write replaces the
    // very byte that was read.
    const auto flip = [](qint64 offset) {
        return [offset](QFile &file) {
            const qint64 at = offset < 0 ? file.size() + offset : offset;
            ASSERT_TRUE(file.seek(at));
            const char byte = file.peek(1).at(0);
            file.write(QByteArray(1, char(byte ^ 0x01)));
        };
    };
    struct Case {
        const char *name;
        When when;
        std::function<void(QFile &)> damage;
    };
    // The cut of 3000 bytes leaves 5221, still more than the header, so the missing end has to be
    // noticed in the audio. Offsets 20 and 0 lie within the 29-byte header.
    const Case cases[] = {
        {"a byte flipped before the upload", When::beforeTheUpload, flip(-10)},
        // The upload reads the file twice: once to check and hash it, once as
        // its PUT takes the body.
        {"a byte flipped between the upload's two readings", When::betweenThePasses, flip(-10)},
        {"a truncated file", When::beforeTheUpload, [](QFile &file) { file.resize(file.size() - 3000); }},
        {"a damaged tag in the header", When::beforeTheUpload, flip(20)},
        {"a damaged format byte in the header", When::beforeTheUpload, flip(0)},
    };
    ambient->setPath(kAmbientEncounter, path(5));
    int made = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ++made;
        recordingGateway();
        // The scripted upload does not open the file, so damage would go unnoticed; the real
        // gateway reads it through the owned files.
        gateway->realUploads = true;
        // Each case gets its own bytes: with `made` at 1 they begin 1, 132, 7, where 7 is 263 cut
        // to eight bits.
        QByteArray plain(8192, Qt::Uninitialized);
        for (qsizetype i = 0; i < plain.size(); ++i)
            plain[i] = char((i * 131 + made) & 0xFF);
        const QString file = keptFile(QStringLiteral("17672580000%1").arg(made, 2, 10, QLatin1Char('0')),
                                      runTask(RecordingCipher::encrypt(plain)));
        keep(keptDraft(QStringLiteral("0123456789abcdef0123456789abcd%1").arg(made, 2, 10, QLatin1Char('0')),
                       std::nullopt, std::nullopt, file));
        // ReadWrite opens the file without emptying it, and closing it as the lambda ends hands
        // the change over before the upload goes on.
        const auto damage = [&] {
            QFile damaged(file);
            ASSERT_TRUE(damaged.open(QIODevice::ReadWrite));
            c.damage(damaged);
        };
        AmbientEncounterController &controller = makeEncounter();
        if (c.when == When::betweenThePasses) {
            // The session request follows the first reading and comes before the PUT, so holding
            // it gives a fixed moment between the two. initialize() cannot finish while it is
            // held, hence spawn().
            backend.injectFault("POST", UploadContract::sessionRoute, ContractFault::hold().once());
            spawn(controller.initialize());
            ASSERT_TRUE(backend.waitForHeld(1)) << "the first reading is done";
            damage();
            backend.releaseHeld();
        } else {
            damage();
            spawn(controller.initialize());
        }
        idle();
        // This is longer than the retry waits of one and three seconds, so a single upload
        // afterwards means that no retry was scheduled.
        step(10s);

        EXPECT_EQ(controller.state(), State::needsAttention);
        ASSERT_TRUE(controller.error());
        EXPECT_EQ(controller.error()->status(), 422);
        EXPECT_EQ(controller.error()->code(), QStringLiteral("AMBIENT_CAPTURE_UNAVAILABLE"));
        EXPECT_EQ(gateway->uploaded.size(), 1) << "what will never read right is not tried again";
        EXPECT_TRUE(uploads->objects().isEmpty()) << "nothing of it reached the object store";
        EXPECT_TRUE(runTask(AmbientRecoveryJournal::hasPending(binding.get())));

        AmbientEncounterScreenModel model;
        model.setControllerObject(&controller);
        EXPECT_EQ(model.view(), QStringLiteral("attention"));
        EXPECT_EQ(model.attentionText(), permanent);
        EXPECT_FALSE(model.showsTryAgain());
        ASSERT_TRUE(model.showsDiscard());
        model.askDiscard();
        EXPECT_TRUE(model.discardConfirming());
        model.confirmDiscard();
        idle();

        EXPECT_EQ(controller.state(), State::setup) << "the encounter starts over";
        EXPECT_EQ(model.view(), QStringLiteral("setup"));
        EXPECT_FALSE(model.showsDiscard());
        EXPECT_FALSE(QFileInfo::exists(file));
        EXPECT_TRUE(QDir(encounterDirectory()).isEmpty(QDir::Files | QDir::Hidden | QDir::System));
        EXPECT_FALSE(keptEntry());
        EXPECT_FALSE(runTask(AmbientRecoveryJournal::hasPending(binding.get())))
            << "no capture record and no upload receipt: a change of account mode may go ahead";
    }
}

TEST_F(AmbientEncounter, AMicrophoneThatNeverStartedMayBeLeftOrStartedAgain)
{
    // The device factory refuses while this count is above zero and lowers it each time, so the
    // second device, made for restartMicrophone(), starts.
    refuseStarts = 1;
    AmbientEncounterController &controller = makeEncounter();
    complete(controller.initialize());
    complete(controller.startRecording());
    ASSERT_TRUE(spinUntil([&] { return controller.microphoneNeverStarted(); }));
    EXPECT_EQ(controller.state(), State::capturing);
    EXPECT_TRUE(controller.canLeave()) << "nothing was recorded";
    complete(controller.finishRecording());
    EXPECT_TRUE(gateway->uploaded.isEmpty());

    complete(controller.restartMicrophone());
    EXPECT_EQ(controller.state(), State::capturing);
    ASSERT_TRUE(controller.captureController());
    EXPECT_EQ(controller.captureController()->state(), AmbientCaptureState::recording);
    EXPECT_FALSE(controller.microphoneNeverStarted());
    EXPECT_FALSE(controller.canLeave());
}

TEST_F(AmbientEncounter, AMicrophoneThatFailsAfterWritingLeavesNothingOfItsAttemptBehind)
{
    // The real recorder on the generated tone, whose first input goes away
    // after some audio was written.
    QtMicrophoneRecorder tone{QtMicrophoneRecorder::Input::GeneratedTone};
    ScriptedMicrophone microphone{tone};
    microphone.next.lostAfter = 300ms;
    RecordingPlatform platform{microphone, nullptr, nullptr};
    RecordingPlatform::Installation installed{platform};
    AmbientEncounterController &controller = makeEncounter([this] {
        return std::make_shared<NativeAmbientCaptureDevice>(kAmbientEncounter, binding, kAmbientPatient);
    });
    complete(controller.initialize());
    const auto filesInFolder = [this] {
        return QDir(encounterDirectory()).entryList(QDir::Files | QDir::Hidden | QDir::System);
    };

    spawn(controller.startRecording());
    // Clock steps of 100 ms carry the capture along, at most 100 of them or 10 s. The assertion
    // after the loop tells the expected failure from running out of turns.
    for (int turn = 0; turn < 100 && !controller.microphoneNeverStarted(); ++turn)
        step(100ms);
    ASSERT_TRUE(controller.microphoneNeverStarted());
    EXPECT_TRUE(controller.canLeave());
    EXPECT_TRUE(filesInFolder().isEmpty()) << filesInFolder().join(u' ').toStdString();
    EXPECT_FALSE(keptEntry());
    EXPECT_FALSE(runTask(AmbientRecoveryJournal::hasPending(binding.get())))
        << "nothing holds up a change of account mode";

    spawn(controller.restartMicrophone());
    for (int turn = 0;
         turn < 100 && controller.captureController()->state() != AmbientCaptureState::recording; ++turn)
        step(100ms);
    ASSERT_EQ(controller.captureController()->state(), AmbientCaptureState::recording);
    EXPECT_EQ(filesInFolder().size(), 1) << "the new attempt records";
}

TEST_F(AmbientEncounter, ARecordingThatReachedItsLimitWaitsRecordedUntilFinished)
{
    AmbientEncounterController &controller = makeEncounter();
    complete(controller.initialize());
    complete(controller.startRecording());
    EXPECT_FALSE(controller.canLeave());

    // The capture ends itself at two hours and saves the recording. The
    // clinician stays active meanwhile, and the session renews its tokens.
    for (auto elapsed = 0min; elapsed < 120min; elapsed += 5min) {
        manager().recordActivity();
        step(5min);
        ASSERT_TRUE(real->isCurrent()) << "the session ended: " << announced.join(u',').toStdString();
    }
    ASSERT_TRUE(spinUntil([&] { return controller.state() == State::recorded; }));
    idle();
    EXPECT_TRUE(controller.captureController()->limitReached());
    EXPECT_TRUE(controller.canLeave()) << "the saved recording is found again on the next opening";
    EXPECT_TRUE(keptEntry());
    EXPECT_TRUE(gateway->uploaded.isEmpty()) << "nothing is sent until the clinician finishes";

    complete(controller.finishRecording());
    EXPECT_EQ(controller.state(), State::processing);
    EXPECT_EQ(gateway->uploaded.size(), 1);
    EXPECT_EQ(requestsTo("POST", kOperations).size(), 1);
}

TEST_F(AmbientEncounter, TwoQuickFinishesSubmitTheRecordingOnce)
{
    AmbientEncounterController &controller = makeEncounter();
    complete(controller.initialize());
    complete(controller.startRecording());
    // Both calls are started before the recording is submitted, so the second meets the first
    // one's work under way and must not submit again.
    spawn(controller.finishRecording());
    spawn(controller.finishRecording());
    ASSERT_TRUE(spinUntil([&] { return controller.state() == State::processing; }));
    idle();
    step(1s);
    EXPECT_EQ(gateway->uploaded.size(), 1);
    EXPECT_EQ(requestsTo("POST", kOperations).size(), 1);
}

TEST_F(AmbientEncounter, SigningOutDuringTheUploadLeavesTheRecordingForTheNextOpening)
{
    AmbientEncounterController &controller = makeEncounter();
    complete(controller.initialize());
    complete(controller.startRecording());
    gateway->held = true;
    spawn(controller.finishRecording());
    // The gateway notes the file before it begins to wait, so from here the upload is under way
    // and unanswered.
    ASSERT_TRUE(spinUntil([&] { return !gateway->uploaded.isEmpty(); }));
    EXPECT_EQ(controller.state(), State::uploading);
    EXPECT_FALSE(controller.canLeave());
    const QString file = gateway->uploaded.value(0);

    // No waiting follows the logout: the state must be closed as soon as the call returns. The
    // draft leaves the controller, while its record and file stay on the device.
    authState().logout();
    EXPECT_EQ(controller.state(), State::closed);
    EXPECT_EQ(controller.operationController()->state(), AmbientProcessingState::closed);
    EXPECT_FALSE(controller.captureDraft());

    gateway->held = false;
    encounterStates.clear();
    // The held upload sleeps in 10 ms turns of the manual clock, so clearing `held` is not enough;
    // time has to move before it returns its id.
    m_clock.advance(1s);
    ASSERT_TRUE(spinUntil([&] { return !controller.isBusy(); }));
    settle();
    encounterStates.removeAll(QStringLiteral("closed"));
    EXPECT_TRUE(encounterStates.isEmpty()) << "the late upload changes nothing";
    EXPECT_EQ(controller.state(), State::closed);
    EXPECT_TRUE(requestsTo("POST", kOperations).isEmpty());
    EXPECT_TRUE(QFileInfo::exists(file));
    // The store is read directly, since the journal asks a gateway whose session has ended whether
    // it is current. The key is the journal's scope followed by the values of kCaptureKind and
    // kActive.
    const std::optional<QString> stored = runTask(journalStore().read(DeviceJournalStorage::storageKey));
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->contains(journal->scope() + QStringLiteral(":capture:active")));

    encounterStates.clear();
    // A second dispose() must do no harm, and later calls must end quietly instead of hanging or
    // announcing a state.
    controller.dispose();
    controller.dispose();
    complete(controller.initialize());
    complete(controller.startRecording());
    EXPECT_TRUE(encounterStates.isEmpty()) << "nothing is told after dispose";
}

TEST_F(AmbientEncounter, AnOperationTheServerNoLongerKnowsClosesTheEncounter)
{
    ambient->setPath(kAmbientEncounter, path(5));
    serverOperation(kOtherOperation);
    AmbientEncounterController &controller = makeEncounter();
    complete(controller.initialize());
    ASSERT_EQ(controller.state(), State::processing);
    // The 404 is served once, for the next poll of this operation. One is enough, as it closes the
    // encounter and is not tried again.
    backend.injectFault("GET", kOperations + QLatin1Char('/') + kOtherOperation,
                        ContractFault::status(404).once());
    step(5s);
    EXPECT_EQ(controller.state(), State::closed);
    // Closing reaches the gateway too, so the journal and files that ask it whether the encounter
    // is current get "no" as well.
    EXPECT_FALSE(real->isCurrent());
    EXPECT_FALSE(controller.canDiscardRecording());
}

} // namespace
} // namespace np::test
