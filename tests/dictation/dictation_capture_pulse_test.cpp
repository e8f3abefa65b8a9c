#include "app/dictation/dictation_audio_capture.h"
#include "platform/qt_microphone_recorder.h"
#include "tests/support/run_task.h"

#include <gtest/gtest.h>

#include <QAudioDevice>
#include <QMediaDevices>
#include <QtEndian>

#include <cmath>

// Dictation's capture on the real input, against the private PulseAudio of
// tests/with-pulse.sh whose only microphone is a 440 Hz sine source. The one
// place where real time passes: the sound server runs at its own pace.
namespace np {
namespace {

using test::runTask;
using test::spinUntil;

double rms(const QByteArray &pcm)
{
    double sum = 0;
    const qsizetype samples = pcm.size() / 2;
    for (qsizetype i = 0; i < samples; ++i) {
        const double v = qFromLittleEndian<qint16>(pcm.constData() + 2 * i);
        sum += v * v;
    }
    return samples == 0 ? 0 : std::sqrt(sum / samples);
}

QCoro::Task<void> collect(QByteArray *into, QByteArray pcm)
{
    // A copy of the bytes: the capture zeroes what it handed over once the send is done.
    into->append(pcm.constData(), pcm.size());
    co_return;
}

TEST(DictationCaptureOnPulseAudio, StreamsTheSineSourceAsPcmAndStopsTheInput)
{
    if (qEnvironmentVariableIsEmpty("PULSE_SERVER"))
        GTEST_SKIP() << "no private PulseAudio server (pulseaudio is not installed)";
    ASSERT_TRUE(spinUntil([] { return !QMediaDevices::audioInputs().isEmpty(); }))
        << "the sine source is not listed as an input";

    QtMicrophoneRecorder microphone{QtMicrophoneRecorder::Input::System};
    QByteArray heard;
    std::vector<std::exception_ptr> errors;
    DictationAudioCaptureArgs args;
    args.onError = [&](std::exception_ptr error) { errors.push_back(error); };
    args.onGap = [](std::chrono::microseconds) { ADD_FAILURE() << "no gap while connected"; };
    args.sendFrame = [&heard](QByteArray pcm) { return collect(&heard, std::move(pcm)); };
    auto capture = desktopDictationAudioFactory(microphone)(std::move(args));

    runTask(capture->start());
    EXPECT_TRUE(capture->captureCalendar().has_value());
    // A second of audio; the server's first read is a burst, so more may come at once.
    ASSERT_TRUE(spinUntil([&] { return heard.size() >= 32'000; })) << "no signal arrived";
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(heard.size() % 2, 0) << "whole 16-bit samples";
    EXPECT_GT(rms(heard), 1'000.0) << "the sine must not arrive as silence";
    EXPECT_EQ(capture->bufferedDuration().count(), heard.size() * 1'000'000LL / 32'000);

    runTask(capture->stop(true));
    const qsizetype afterStop = heard.size();
    EXPECT_EQ(capture->bufferedDuration().count(), 0);
    spinUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(heard.size(), afterStop) << "nothing is heard after the stop";

    runTask(capture->start());
    ASSERT_TRUE(spinUntil([&] { return heard.size() > afterStop; })) << "a second run hears again";
    runTask(capture->dispose());
}

} // namespace
} // namespace np
