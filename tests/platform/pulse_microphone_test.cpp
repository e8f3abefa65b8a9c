/*
 * Records from a running sound server through QtMicrophoneRecorder and checks the WAV file that
 * results, once across a pause and once when the input disappears midway. The tests follow a
 * recording by polling the file's size while the event loop runs, and parse the file only after
 * stop. They share one sine source on the server: the second test unloads it and loads it again at
 * its end, and the fixture waits for an input before each test.
 */
#include "platform/platform_exception.h"
#include "platform/qt_microphone_recorder.h"
#include "tests/platform/wav_reading.h"

#include <gtest/gtest.h>

#include <QAudioDevice>
#include <QDeadlineTimer>
#include <QFile>
#include <QMediaDevices>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

// The real microphone path against the private PulseAudio of
// tests/with-pulse.sh, whose only input is a 440 Hz sine source. These are
// the only tests that let real time pass: the sound server runs at its pace.
namespace np {
namespace {

using test::fileContent;
using test::WavFields;

// Runs one command against the sound server. A program that does not start, takes over five
// seconds, crashes or returns a nonzero code gives false.
bool pactl(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral("pactl"), arguments);
    return process.waitForFinished(5000) && process.exitStatus() == QProcess::NormalExit
           && process.exitCode() == 0;
}

// Lets the event loop run until the condition holds or the time is up.
bool spinUntil(const std::function<bool()> &condition, int ms = 3000)
{
    QDeadlineTimer deadline(ms);
    while (!condition() && !deadline.hasExpired())
        QTest::qWait(20);
    // Asked once more, so a condition that came true during the last wait still counts.
    return condition();
}

class PulseMicrophone : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("PULSE_SERVER"))
            GTEST_SKIP() << "no private PulseAudio server (pulseaudio is not installed)";
        // Inputs may be listed only after the event loop has run for a while, so this waits
        // instead of looking once.
        ASSERT_TRUE(spinUntil([] { return !QMediaDevices::audioInputs().isEmpty(); }))
            << "the sine source is not listed as an input";
    }

    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("recording.wav"));
    QtMicrophoneRecorder microphone{QtMicrophoneRecorder::Input::System};
};

TEST_F(PulseMicrophone, RecordsTheSineAsMonoPcmAt22050HzThroughPauseAndResume)
{
    EXPECT_EQ(microphone.permissionStatus(), MicrophonePermission::Granted);
    auto recorder = microphone.createRecorder();
    recorder->start(RecordConfig{}, path);
    // 44 bytes are the header. Mono 16-bit sound at 22050 Hz takes 44100 bytes a second, so 4410
    // more bytes are a tenth of a second.
    ASSERT_TRUE(spinUntil([&] { return QFile(path).size() > 44 + 4410; })) << "no signal arrived";
    EXPECT_TRUE(recorder->isRecording());

    recorder->pause();
    EXPECT_TRUE(recorder->isPaused());
    // Lets sound already on its way settle before the size is taken. A recorder still writing
    // would then add about 11025 bytes in the next 250 ms.
    QTest::qWait(150);
    const qint64 paused = QFile(path).size();
    QTest::qWait(250);
    EXPECT_EQ(QFile(path).size(), paused) << "nothing is written while paused";

    recorder->resume();
    EXPECT_TRUE(recorder->isRecording());
    ASSERT_TRUE(spinUntil([&] { return QFile(path).size() > paused + 4410; }));
    recorder->stop();
    recorder->dispose();

    const QByteArray file = fileContent(path);
    EXPECT_EQ(recorder->recordedBytes(), file.size() - 44) << "what the recorder says it has taken in";
    const WavFields w = WavFields::of(file);
    EXPECT_EQ(w.riff, "RIFF");
    EXPECT_EQ(w.wave, "WAVE");
    EXPECT_EQ(w.data, "data");
    EXPECT_EQ(w.format, 1);
    EXPECT_EQ(w.channels, 1);
    EXPECT_EQ(w.sampleRate, 22050u);
    EXPECT_EQ(w.bitsPerSample, 16);
    // The RIFF size leaves out the first 8 bytes, the data size the whole header: with 4410 bytes
    // of sound the file has 4454, and the fields say 4446 and 4410.
    EXPECT_EQ(w.riffSize, static_cast<quint32>(file.size() - 8));
    EXPECT_EQ(w.dataSize, static_cast<quint32>(file.size() - 44));
    EXPECT_GT(w.rms(), 1000.0) << "the sine must not arrive as silence";
}

TEST_F(PulseMicrophone, ALostInputPausesAndWithNoInputThePermissionIsNotGranted)
{
    auto recorder = microphone.createRecorder();
    recorder->start(RecordConfig{}, path);
    ASSERT_TRUE(spinUntil([&] { return QFile(path).size() > 44; }));

    ASSERT_TRUE(pactl({QStringLiteral("unload-module"), QStringLiteral("module-sine-source")}));
    EXPECT_TRUE(spinUntil([&] { return recorder->isPaused(); })) << "losing the input must pause";
    EXPECT_FALSE(recorder->isRecording());
    ASSERT_TRUE(spinUntil([] { return QMediaDevices::audioInputs().isEmpty(); }));
    EXPECT_EQ(microphone.permissionStatus(), MicrophonePermission::Denied);
    EXPECT_EQ(microphone.requestPermission(), MicrophonePermission::Denied);
    EXPECT_THROW(recorder->resume(), PlatformException) << "nothing to resume from";
    // A failed resume must leave the recorder paused, so that stop can still finish the file.
    EXPECT_TRUE(recorder->isPaused());

    recorder->stop();
    const QByteArray file = fileContent(path);
    EXPECT_EQ(WavFields::of(file).dataSize, static_cast<quint32>(file.size() - 44))
        << "what was recorded before the loss is kept in a complete file";

    // Puts the source back for whichever test uses the server next.
    ASSERT_TRUE(pactl({QStringLiteral("load-module"), QStringLiteral("module-sine-source"),
                       QStringLiteral("source_name=sine"), QStringLiteral("frequency=440"),
                       QStringLiteral("rate=22050")}));
}

} // namespace
} // namespace np
