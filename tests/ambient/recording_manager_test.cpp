/*
 * Drives a RecordingManager and a NativeAmbientCaptureDevice through start, pause, release and
 * close, and checks what is left on disk. A manager gets its storage scope through configure, is
 * started through start and ends with secureAndDispose; the encrypted file is then decrypted and
 * its WAV header read. A test that needs another microphone or other device information installs
 * its own RecordingPlatform before it makes the manager. The device tests at the end check which
 * arguments and which orders of calls are refused.
 */
#include "app/ambient/ambient_capture_failure.h"
#include "app/ambient/recording_cipher.h"
#include "app/ambient/recording_manager.h"
#include "app/ambient/recording_storage_service.h"
#include "foundation/debug_print.h"
#include "platform/platform_exception.h"
#include "platform/wav_file_writer.h"
#include "tests/ambient/capture_fixture.h"
#include "tests/platform/wav_reading.h"

#include <QFile>
#include <QSysInfo>

namespace np::test {
namespace {

// The tone, with a look at the world at the moment the recorder starts.
class ObservingMicrophone final : public MicrophoneRecorder {
public:
    // Keeps a reference to the inner microphone, which must outlive this object; the callback is
    // copied into the recorders made later.
    ObservingMicrophone(MicrophoneRecorder &inner, std::function<void()> atStart)
        : m_inner(inner)
        , m_atStart(std::move(atStart))
    {
    }
    MicrophonePermission permissionStatus() const override { return m_inner.permissionStatus(); }
    MicrophonePermission requestPermission() override { return m_inner.requestPermission(); }
    std::unique_ptr<AudioRecorder> createRecorder() override
    {
        class Recorder final : public AudioRecorder {
        public:
            Recorder(std::unique_ptr<AudioRecorder> inner, std::function<void()> atStart)
                : m_inner(std::move(inner))
                , m_atStart(std::move(atStart))
            {
            }
            void start(const RecordConfig &config, const QString &path) override
            {
                // The callback runs before the inner start, so it sees the files and the key as
                // they are before the new recording begins.
                m_atStart();
                m_inner->start(config, path);
            }
            void pause() override { m_inner->pause(); }
            void resume() override { m_inner->resume(); }
            void stop() override { m_inner->stop(); }
            bool isRecording() const override { return m_inner->isRecording(); }
            bool isPaused() const override { return m_inner->isPaused(); }
            qint64 recordedBytes() const override { return m_inner->recordedBytes(); }
            void dispose() override { m_inner->dispose(); }

        private:
            std::unique_ptr<AudioRecorder> m_inner;
            std::function<void()> m_atStart;
        };
        return std::make_unique<Recorder>(m_inner.createRecorder(), m_atStart);
    }
    std::unique_ptr<PcmStream> createPcmStream() override { return m_inner.createPcmStream(); }

private:
    MicrophoneRecorder &m_inner;
    std::function<void()> m_atStart;
};

class MachineThatWillNotSay final : public DeviceInformation {
public:
    PlatformDeviceInfo read() const override
    {
        throw PlatformException(PlatformException::Kind::PlatformError, QStringLiteral("refused"));
    }
};

class RecordingManagerTest : public CaptureFixture {
protected:
    // Starts a recording and expects that to complete within 100 ms. If it does not, the
    // expectation fails and a default-constructed result is returned in place of an empty
    // optional.
    RecordingStartResult start(RecordingManager &manager)
    {
        auto starting = manager.startRecording();
        std::optional<RecordingStartResult> result;
        // The lambda has a name because a coroutine made from a lambda reaches its captures
        // through the lambda object. A temporary would be gone once the coroutine had suspended.
        auto waiting = [&]() -> QCoro::Task<void> { result = co_await std::move(starting); };
        auto task = waiting();
        EXPECT_TRUE(completes(task, 100ms));
        return result.value_or(RecordingStartResult{});
    }

    void configure(RecordingManager &manager)
    {
        manager.configureStorageScope(QStringLiteral("patient-1"), QString(64, QLatin1Char('a')));
    }
};

// Puts an interrupted recording on disk, starts a new one and looks around from inside the
// recorder's start. By then the old plain file must be gone and the vault must hold its key, so no
// audio is captured before there is a key to protect it with.
TEST_F(RecordingManagerTest, LeftoversAreProtectedAndTheKeyIsTakenBeforeTheMicrophoneStarts)
{
    // A crash left a plain recording whose header still says zero.
    const QString folder = vault.recordingsRoot() + QStringLiteral("/0123456789abcdef/fedcba9876543210");
    ASSERT_TRUE(QDir().mkpath(folder));
    // Goes from the innermost folder up to the root and sets 0700 on the way: fedcba9876543210,
    // 0123456789abcdef, then the root. The next parent no longer starts with the root's path,
    // which ends the loop.
    for (QString dir = folder; dir.startsWith(vault.recordingsRoot()); dir = QFileInfo(dir).path())
        QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString leftover = folder + QStringLiteral("/recording_1765000000000.wav");
    // The header is made for 0 audio bytes, and bytes 4 to 7, the RIFF size, are then zeroed too.
    // The 4410 bytes appended are 0.1 s of sound: 22050 samples a second of 2 bytes are 44100
    // bytes a second.
    QByteArray crashed = WavFileWriter::header(22050, 1, 16, 0);
    crashed.replace(4, 4, QByteArray(4, '\0'));
    crashed.append(QByteArray(4410, '\x05'));
    QFile file(leftover);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(crashed);
    file.close();

    // Both flags begin with the failing value, so the test cannot pass if the callback is not run.
    bool plainLeftAtStart = true;
    bool keyHeldAtStart = false;
    ObservingMicrophone observing(tone, [&] {
        plainLeftAtStart = QFile::exists(leftover);
        keyHeldAtStart = !vault.key().isEmpty();
    });
    RecordingPlatform watched{observing, &machine, &version};
    RecordingPlatform::Installation installed{watched};

    RecordingManager manager;
    configure(manager);
    const RecordingStartResult started = start(manager);
    ASSERT_TRUE(started.success);
    EXPECT_FALSE(plainLeftAtStart);
    EXPECT_TRUE(keyHeldAtStart);
    // The key must be in the store as well; held in memory alone, it would be lost with the
    // process and the encrypted files with it.
    EXPECT_TRUE(runTask(keyStore.read(QString::fromLatin1(RecordingVault::KeyEntry))).has_value());

    const QByteArray repaired =
        runTask(RecordingCipher::decrypt(fileContent(leftover + QStringLiteral(".enc"))));
    const WavFields wav = WavFields::of(repaired);
    // Both sizes were 0 on disk and must now fit the file: 4410 audio bytes, and 4446 for the RIFF
    // size, which also counts the 36 header bytes after it.
    EXPECT_EQ(wav.dataSize, 4410u);
    EXPECT_EQ(wav.riffSize, 4410u + 36u);
    runTask(manager.secureAndDispose());
}

// Runs the same start with device information that answers and with one that throws. A refusal
// must not fail the recording: the metadata shrinks to the platform, without even the app version,
// and a debug line reports it.
TEST_F(RecordingManagerTest, DeviceMetadataIsTakenAtTheStartAndFallsBackToThePlatformAlone)
{
    struct Case {
        const char *name;
        bool machineAnswers;
        nlohmann::ordered_json expected;
        bool lineWritten;
    };
    // What this machine says of itself; a name it does not know is left out.
    nlohmann::ordered_json full = nlohmann::ordered_json::object();
    if (!QSysInfo::machineHostName().trimmed().isEmpty())
        full["device_model"] = QSysInfo::machineHostName().trimmed().toStdString();
    if (!QSysInfo::prettyProductName().trimmed().isEmpty())
        full["os_version"] = QSysInfo::prettyProductName().trimmed().toStdString();
    // Comparing ordered_json values takes key order into account, so the keys are added here in
    // the order toJson must give them.
    full["app_version"] = "2.4.0";
    full["platform"] = "linux";
    MachineThatWillNotSay silent;
    for (const Case &c : {Case{"answers", true, full, false},
                          Case{"refuses", false, nlohmann::ordered_json{{"platform", "linux"}}, true}}) {
        SCOPED_TRACE(c.name);
        QStringList lines;
        const DebugPrintHook previous = setDebugPrintHook([&lines](const QString &line) { lines << line; });
        RecordingPlatform asked{tone, c.machineAnswers ? static_cast<DeviceInformation *>(&machine) : &silent,
                                &version};
        RecordingPlatform::Installation installed{asked};

        RecordingManager manager;
        configure(manager);
        EXPECT_FALSE(manager.deviceInfo().has_value());
        ASSERT_TRUE(start(manager).success);
        setDebugPrintHook(previous);
        ASSERT_TRUE(manager.deviceInfo().has_value());
        EXPECT_EQ(manager.deviceInfo()->toJson(), c.expected);
        EXPECT_EQ(lines.contains(QStringLiteral("Recording device metadata is unavailable")), c.lineWritten);
        runTask(manager.secureAndDispose());
    }
}

// A denied permission comes back as a result with a text, not as an exception. Start, pause and
// stop then report failure, and secureAndDispose still has to complete with nothing to secure.
TEST_F(RecordingManagerTest, ARefusedMicrophoneFailsTheStartWithItsReason)
{
    RefusedMicrophone refused;
    RecordingPlatform refusing{refused, &machine, &version};
    RecordingPlatform::Installation installed{refusing};
    RecordingManager manager;
    configure(manager);

    const RecordingInitResult init = runTask(manager.initialize());
    EXPECT_FALSE(init.success);
    EXPECT_EQ(init.error, QStringLiteral("Microphone permission not granted"));
    EXPECT_FALSE(start(manager).success);
    EXPECT_FALSE(manager.currentRecordingFile().has_value());
    EXPECT_FALSE(runTask(manager.pauseRecording()));
    EXPECT_FALSE(runTask(manager.stopRecording()).success);
    runTask(manager.secureAndDispose());
}

// The fixture's microphone is in place, so the missing scope is what refuses the start, and no
// file may be created on the way.
TEST_F(RecordingManagerTest, WithoutAStorageScopeNothingIsRecorded)
{
    RecordingManager manager;
    EXPECT_FALSE(start(manager).success);
    EXPECT_TRUE(recordingFiles().isEmpty());
    runTask(manager.secureAndDispose());
}

// Releases the manager while the recorder is paused, with no stop before it. The WAV file has to
// be finished before it is encrypted, and currentRecordingFile has to move to the encrypted path
// because the plain one is gone.
TEST_F(RecordingManagerTest, SecuringAPausedRecordingStopsItProtectsItAndRemovesThePlainFile)
{
    RecordingManager manager;
    configure(manager);
    ASSERT_TRUE(start(manager).success);
    ASSERT_TRUE(runTask(manager.pauseRecording()));
    const QString plain = manager.currentRecordingFile().value_or(QString());
    ASSERT_TRUE(plain.endsWith(QLatin1String(".wav")));

    runTask(manager.secureAndDispose());
    EXPECT_FALSE(QFile::exists(plain));
    EXPECT_EQ(manager.currentRecordingFile(), plain + QStringLiteral(".enc"));
    EXPECT_FALSE(runTask(manager.resumeRecording())) << "the recorder is released";
    const WavFields wav =
        WavFields::of(runTask(RecordingCipher::decrypt(fileContent(plain + QStringLiteral(".enc")))));
    EXPECT_EQ(wav.sampleRate, 22050u);
}

// The refused cases differ from the accepted arguments at the end in one respect at a time, so a
// refusal has a single cause.
TEST_F(CaptureFixture, TheNativeDeviceNeedsAnAcceptedClinicalEncounter)
{
    IdentityRegistry other;
    other.setTokens(QStringLiteral("token-9"), QStringLiteral("id"), QStringLiteral("refresh"));
    other.setUserId(QStringLiteral("user-9"));
    other.setSessionBinding(QStringLiteral("patient"), 1, QStringLiteral("session-9"));
    const ClinicalWorkspaceBindingPtr patientBinding = other.clinicalWorkspaceBinding();
    // Makes sure the binding exists and is of the wrong kind; a null one would merely repeat the
    // first case.
    ASSERT_TRUE(patientBinding && !patientBinding->isClinical());

    struct Case {
        const char *name;
        ClinicalWorkspaceBindingPtr binding;
        const char *encounter;
        const char *patient;
    };
    for (const Case &c :
         {Case{"no binding", nullptr, "encounter-1", "patient-1"},
          Case{"not clinical", patientBinding, "encounter-1", "patient-1"},
          Case{"no encounter", binding, "", "patient-1"}, Case{"no patient", binding, "encounter-1", ""}}) {
        try {
            NativeAmbientCaptureDevice device(QString::fromUtf8(c.encounter), c.binding,
                                              QString::fromUtf8(c.patient));
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const std::invalid_argument &e) {
            EXPECT_STREQ(e.what(), "An accepted clinical encounter is required") << c.name;
        }
    }
    EXPECT_NO_THROW(
        NativeAmbientCaptureDevice(QStringLiteral("encounter-1"), binding, QStringLiteral("patient-1")));
}

// Before a start, pause and resume return false while finish throws, as does a second start.
// Closing twice is allowed, and finish still returns the protected file afterwards.
TEST_F(CaptureFixture, TheDeviceRefusesWhatItsOrderDoesNotAllow)
{
    auto device = nativeDevice();
    EXPECT_FALSE(runTask(device->pause()));
    EXPECT_FALSE(runTask(device->resume()));
    EXPECT_THROW(runTask(device->finish()), AmbientCaptureFailure) << "nothing was started";

    auto starting = device->start();
    std::optional<CaptureCalendar> calendar;
    auto waiting = [&]() -> QCoro::Task<void> { calendar = co_await std::move(starting); };
    auto task = waiting();
    ASSERT_TRUE(completes(task, 100ms));
    ASSERT_TRUE(calendar.has_value());
    EXPECT_THROW(runTask(device->start()), AmbientCaptureFailure) << "a second start";

    runTask(device->close());
    runTask(device->close());
    EXPECT_FALSE(runTask(device->pause())) << "closed";
    const QString file = runTask(device->finish());
    EXPECT_TRUE(file.endsWith(QLatin1String(".wav.enc")))
        << "closing protected the recording; finish hands it over";
}

} // namespace
} // namespace np::test
