/*
 * Checks that recordings end up as complete WAV files and that live PCM arrives in even chunks.
 * WavFileWriter is tested alone first, then through the recorder and the stream that
 * QtMicrophoneRecorder creates. Both run on a generated tone, so no audio device is needed. The
 * files are read back with WavFields and compared with their real length, because the sizes in the
 * header are only valid once the writer has finished.
 */
#include "foundation/manual_clock.h"
#include "platform/platform_exception.h"
#include "platform/qt_microphone_recorder.h"
#include "platform/wav_file_writer.h"
#include "tests/platform/wav_reading.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace np {
namespace {

using test::fileContent;
using test::WavFields;

// Expects 16-bit mono at 22050 Hz, so other formats cannot be checked with it. The byte rate
// follows as 22050 * 1 * 2 = 44100.
void expectCompleteMonoWav(const QByteArray &file)
{
    const WavFields w = WavFields::of(file);
    EXPECT_EQ(w.riff, "RIFF");
    EXPECT_EQ(w.wave, "WAVE");
    EXPECT_EQ(w.fmt, "fmt ");
    EXPECT_EQ(w.data, "data");
    EXPECT_EQ(w.fmtSize, 16u);
    EXPECT_EQ(w.format, 1);
    EXPECT_EQ(w.channels, 1);
    EXPECT_EQ(w.sampleRate, 22050u);
    EXPECT_EQ(w.byteRate, 44100u);
    EXPECT_EQ(w.blockAlign, 2);
    EXPECT_EQ(w.bitsPerSample, 16);
    // The RIFF size leaves out the first 8 bytes and the data size the whole 44-byte header. A
    // file of 1278 bytes thus carries 1270 and 1234.
    EXPECT_EQ(w.riffSize, static_cast<quint32>(file.size() - 8));
    EXPECT_EQ(w.dataSize, static_cast<quint32>(file.size() - 44));
}

TEST(WavFileWriter, HeaderCarriesZeroSizesUntilFinishedThenTheWrittenLength)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.wav"));
    WavFileWriter writer;
    writer.open(path, 22050, 1, 16);
    // Two appends of different length and content, so the final data size has to be their sum,
    // 1234.
    writer.append(QByteArray(1000, '\x11'));
    writer.append(QByteArray(234, '\x22'));

    // A crash now leaves a file whose sizes say nothing; its length tells the truth.
    const WavFields open = WavFields::of(fileContent(path));
    EXPECT_EQ(open.riffSize, 0u);
    EXPECT_EQ(open.dataSize, 0u);
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u) << "only the owner may read a recording";

    writer.finish();
    // A second finish() must change nothing; the size and header checks below run after both
    // calls.
    writer.finish();
    const QByteArray done = fileContent(path);
    ASSERT_EQ(done.size(), 44 + 1234);
    expectCompleteMonoWav(done);
    EXPECT_EQ(done.mid(44, 1000), QByteArray(1000, '\x11'));
}

TEST(WavFileWriter, RefusesToWriteOverAnExistingFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("taken.wav"));
    QFile taken(path);
    ASSERT_TRUE(taken.open(QIODevice::WriteOnly));
    taken.write("keep");
    // Closed so that the content is on disk before the writer tries the same path.
    taken.close();
    WavFileWriter writer;
    EXPECT_THROW(writer.open(path, 22050, 1, 16), PlatformException);
    EXPECT_EQ(fileContent(path), "keep");
}

TEST(ToneMicrophone, RecordsAToneThroughPauseAndResumeIntoACompleteWav)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("tone.wav"));
    QtMicrophoneRecorder microphone(QtMicrophoneRecorder::Input::GeneratedTone);
    EXPECT_EQ(microphone.permissionStatus(), MicrophonePermission::Granted);
    auto recorder = microphone.createRecorder();
    recorder->start(RecordConfig{}, path);
    EXPECT_TRUE(recorder->isRecording());
    // A tenth of a second at 22050 Hz is 2205 samples of 2 bytes, 4410 bytes in all. No event loop
    // has run yet, so start() itself must have recorded them.
    EXPECT_GE(recorder->recordedBytes(), 2 * 2205) << "the opening tenth of a second is there at once";
    EXPECT_THROW(recorder->start(RecordConfig{}, path), PlatformException);

    recorder->pause();
    EXPECT_TRUE(recorder->isPaused());
    EXPECT_FALSE(recorder->isRecording());
    const qint64 paused = QFileInfo(path).size();
    // Gives a pending timer the chance to write, which it must not do while paused. The second
    // pause() must not add anything either.
    QCoreApplication::processEvents();
    recorder->pause();
    EXPECT_EQ(QFileInfo(path).size(), paused);

    recorder->resume();
    EXPECT_TRUE(recorder->isRecording());
    recorder->stop();
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_FALSE(recorder->isPaused());
    // After stop() the file is complete, so there is nothing left to resume.
    EXPECT_THROW(recorder->resume(), PlatformException);

    const QByteArray file = fileContent(path);
    expectCompleteMonoWav(file);
    EXPECT_GE(file.size() - 44, 2 * 2205) << "at least the opening tenth of a second";
    // The count covers audio bytes without the header and stays readable after stop().
    EXPECT_EQ(recorder->recordedBytes(), file.size() - 44);
    // Silence would give a level of 0, so this shows that the tone really reached the file.
    EXPECT_GT(WavFields::of(file).rms(), 5000.0);
}

TEST(ToneMicrophone, DisposingWhilePausedStillCompletesTheFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("tone.wav"));
    QtMicrophoneRecorder microphone(QtMicrophoneRecorder::Input::GeneratedTone);
    auto recorder = microphone.createRecorder();
    recorder->start(RecordConfig{}, path);
    recorder->pause();
    // dispose() has to fill in the header sizes without a stop() before it, and a repeated call
    // must leave the file intact.
    recorder->dispose();
    recorder->dispose();
    expectCompleteMonoWav(fileContent(path));
}

TEST(ToneMicrophone, StreamsLivePcmInTenthsOfASecondOnTheClockItIsGiven)
{
    // Time only moves through advance(), so the test never waits for real and the number of chunks
    // is exact.
    ManualClock clock;
    QtMicrophoneRecorder microphone(QtMicrophoneRecorder::Input::GeneratedTone, clock, clock);
    auto stream = microphone.createPcmStream();
    RecordConfig config;
    config.sampleRate = 16000;
    EXPECT_THROW(stream->start(config, {}), PlatformException) << "a file format is not a stream";

    config.encoder = RecordConfig::Encoder::Pcm16;
    std::vector<QByteArray> chunks;
    PcmStream::Handlers handlers;
    // The third chunk stops the stream from within its own callback, so the stream must cope with
    // being stopped while it is handing over data.
    handlers.onChunk = [&](QByteArrayView pcm) {
        chunks.push_back(pcm.toByteArray());
        if (chunks.size() == 3)
            stream->stop(); // from inside its own hand-over
    };
    stream->start(config, handlers);
    EXPECT_TRUE(stream->isRunning());
    EXPECT_TRUE(chunks.empty()) << "nothing is handed over from inside start";
    EXPECT_THROW(stream->start(config, handlers), PlatformException);

    // One second would give ten chunks. Exactly three means that nothing follows the stop, even
    // within the same advance.
    clock.advance(std::chrono::milliseconds(1000));
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_FALSE(stream->isRunning());
    for (const QByteArray &chunk : chunks)
        EXPECT_EQ(chunk.size(), 3200) << "100 ms of 16 kHz mono, 16-bit";
    // 44 whole periods in each tenth let every chunk begin at the same phase, so neighbouring
    // chunks are equal byte for byte.
    EXPECT_EQ(chunks[0], chunks[1]) << "the wave runs on without a seam (44 whole periods a tenth)";
    WavFields fields;
    fields.pcm = chunks[0];
    EXPECT_GT(fields.rms(), 5000.0);

    // The handler stops the stream only at a count of exactly three, so the fourth chunk leaves it
    // running until dispose().
    stream->start(config, handlers);
    clock.advance(std::chrono::milliseconds(100));
    EXPECT_EQ(chunks.size(), 4u) << "a stream starts again";
    stream->dispose();
    // Half a second would bring five more chunks if the disposed stream still ran.
    clock.advance(std::chrono::milliseconds(500));
    EXPECT_EQ(chunks.size(), 4u);
}

TEST(ToneMicrophone, IsChosenOnlyByTheExplicitSetting)
{
    struct Case {
        const char *value; // nullptr: unset
        QtMicrophoneRecorder::Input input;
    };
    // The match is exact and case-sensitive: "TONE" and an empty value both select the system
    // input.
    for (const Case &c :
         {Case{nullptr, QtMicrophoneRecorder::Input::System}, Case{"", QtMicrophoneRecorder::Input::System},
          Case{"TONE", QtMicrophoneRecorder::Input::System},
          Case{"system", QtMicrophoneRecorder::Input::System},
          Case{"tone", QtMicrophoneRecorder::Input::GeneratedTone}}) {
        // Unset and empty are different states of the environment, so nullptr needs its own call.
        if (c.value == nullptr)
            qunsetenv("NP_MICROPHONE");
        else
            qputenv("NP_MICROPHONE", c.value);
        EXPECT_EQ(QtMicrophoneRecorder::inputFromEnvironment(), c.input) << (c.value ? c.value : "(unset)");
    }
    // Keeps the last value from reaching tests that run later in the same process.
    qunsetenv("NP_MICROPHONE");
}

} // namespace
} // namespace np
