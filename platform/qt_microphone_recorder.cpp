#include "platform/qt_microphone_recorder.h"

#include "platform/platform_exception.h"
#include "platform/wav_file_writer.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSource>
#include <QElapsedTimer>
#include <QIODevice>
#include <QMediaDevices>
#include <QObject>
#include <QTimer>
#include <QtEndian>

#include <cmath>
#include <numbers>

namespace np {

namespace {

constexpr int kBitsPerSample = 16;
constexpr int kToneHz = 440;
constexpr double kToneAmplitude = 0.3 * 32767.0;
// The tone writes this much at once at the start, so even a recording that
// ends at once has a signal, then keeps pace with real time.
constexpr qint64 kToneBurstMs = 100;
constexpr int kToneIntervalMs = 50;
constexpr int kInputWatchMs = 250;
constexpr int kInputBufferMs = 100;

[[noreturn]] void fail(const char *detail)
{
    throw PlatformException(PlatformException::Kind::PlatformError, QString::fromLatin1(detail));
}

class PcmFileRecorder final : public AudioRecorder {
public:
    explicit PcmFileRecorder(QtMicrophoneRecorder::Input input)
        : m_input(input)
    {
    }

    ~PcmFileRecorder() override { dispose(); }

    void start(const RecordConfig &config, const QString &path) override
    {
        if (m_state != State::Idle)
            fail("The recorder was started already.");
        if (config.encoder != RecordConfig::Encoder::Wav || config.sampleRate <= 0 || config.numChannels <= 0)
            fail("The recorder cannot record in this format.");
        m_config = config;
        m_context = std::make_unique<QObject>();
        m_writer.open(path, config.sampleRate, config.numChannels, kBitsPerSample);
        m_state = State::Recording;
        try {
            if (m_input == QtMicrophoneRecorder::Input::GeneratedTone) {
                startTone();
                return;
            }
            auto *devices = new QMediaDevices(m_context.get());
            QObject::connect(devices, &QMediaDevices::audioInputsChanged, m_context.get(),
                             [this] { checkInput(); });
            // The sound server does not always tell a stream that its source
            // went away (PulseAudio under Qt 6.4 says nothing), so the list
            // of inputs is also looked at while recording.
            auto *watch = new QTimer(m_context.get());
            QObject::connect(watch, &QTimer::timeout, m_context.get(), [this] { checkInput(); });
            watch->start(kInputWatchMs);
            openSource();
        } catch (...) {
            m_state = State::Stopped;
            throw;
        }
    }

    void pause() override
    {
        if (m_state == State::Paused)
            return;
        if (m_state != State::Recording)
            fail("The recorder is not recording.");
        if (m_input == QtMicrophoneRecorder::Input::GeneratedTone) {
            writeToneUntilNow();
            m_toneTimer->stop();
        } else {
            drain();
            m_source->suspend();
        }
        m_state = State::Paused;
    }

    void resume() override
    {
        if (m_state == State::Recording)
            return;
        if (m_state != State::Paused)
            fail("The recorder is not paused.");
        if (m_input == QtMicrophoneRecorder::Input::GeneratedTone) {
            m_toneBase = m_toneWritten;
            m_toneClock.restart();
            m_toneTimer->start(kToneIntervalMs);
        } else if (m_source == nullptr) {
            openSource(); // the input was lost: take the default one now
        } else {
            m_source->resume();
        }
        m_state = State::Recording;
    }

    void stop() override
    {
        if (m_state != State::Recording && m_state != State::Paused)
            fail("The recorder is not recording.");
        m_state = State::Stopped;
        if (m_input == QtMicrophoneRecorder::Input::GeneratedTone) {
            writeToneUntilNow();
            m_toneTimer->stop();
        } else {
            drain();
            closeSource();
        }
        m_writer.finish();
    }

    bool isRecording() const override { return m_state == State::Recording; }
    bool isPaused() const override { return m_state == State::Paused; }
    qint64 recordedBytes() const override { return m_writer.dataBytes(); }

    void dispose() override
    {
        if (m_state == State::Recording || m_state == State::Paused) {
            try {
                stop();
            } catch (...) {
                m_state = State::Stopped;
            }
        }
        closeSource();
        m_toneTimer = nullptr;
        m_context.reset();
        try {
            m_writer.finish();
        } catch (...) {
            // What could be kept is on the disk; the owner protects what is there.
        }
    }

private:
    enum class State { Idle, Recording, Paused, Stopped };

    void openSource()
    {
        m_device = QMediaDevices::defaultAudioInput();
        if (m_device.isNull())
            fail("No audio input is available.");
        QAudioFormat format;
        format.setSampleRate(m_config.sampleRate);
        format.setChannelCount(m_config.numChannels);
        format.setSampleFormat(QAudioFormat::Int16);
        m_source = new QAudioSource(m_device, format, m_context.get());
        QObject::connect(m_source, &QAudioSource::stateChanged, m_context.get(), [this](QAudio::State state) {
            if (m_source == nullptr)
                return;
            const QAudio::Error error = m_source->error();
            if (error == QAudio::IOError || error == QAudio::FatalError
                || (state == QAudio::StoppedState && error != QAudio::NoError))
                inputLost();
        });
        // A short buffer: what was said just before a pause or a stop must
        // reach the file, not wait in the server's buffer.
        m_source->setBufferSize(m_config.sampleRate * m_config.numChannels * 2 * kInputBufferMs / 1000);
        m_stream = m_source->start();
        if (m_stream == nullptr || m_source->error() != QAudio::NoError) {
            closeSource();
            fail("The audio input could not be opened.");
        }
        QObject::connect(m_stream, &QIODevice::readyRead, m_context.get(), [this] {
            try {
                drain();
            } catch (...) {
                inputLost();
            }
        });
    }

    void checkInput()
    {
        if (m_source == nullptr)
            return;
        if (!QMediaDevices::audioInputs().contains(m_device)) {
            inputLost();
            return;
        }
        try {
            drain(); // not every backend says when data is ready
        } catch (...) {
            inputLost();
        }
    }

    void closeSource()
    {
        if (m_source == nullptr)
            return;
        QAudioSource *source = m_source;
        m_source = nullptr;
        m_stream = nullptr;
        QObject::disconnect(source, nullptr, m_context.get(), nullptr);
        source->stop();
        // It may be in the middle of telling us its state.
        source->deleteLater();
    }

    void drain()
    {
        if (m_stream == nullptr)
            return;
        const QByteArray pcm = m_stream->readAll();
        m_writer.append(pcm);
    }

    // The input went away (unplugged, its server ended): keep what came and
    // wait paused until the user resumes, as with any interruption.
    void inputLost()
    {
        if (m_state != State::Recording && m_state != State::Paused)
            return;
        try {
            drain();
        } catch (...) {
            // The input is gone either way; what reached the file stays.
        }
        closeSource();
        m_state = State::Paused;
    }

    void startTone()
    {
        m_toneTimer = new QTimer(m_context.get());
        m_toneTimer->setTimerType(Qt::PreciseTimer);
        QObject::connect(m_toneTimer, &QTimer::timeout, m_context.get(), [this] {
            try {
                writeToneUntilNow();
            } catch (...) {
                m_toneTimer->stop();
                m_state = State::Paused;
            }
        });
        m_toneBase = kToneBurstMs * m_config.sampleRate / 1000;
        m_toneWritten = 0;
        m_toneClock.start();
        writeToneUntilNow();
        m_toneTimer->start(kToneIntervalMs);
    }

    void writeToneUntilNow()
    {
        const qint64 due = m_toneBase + m_toneClock.elapsed() * m_config.sampleRate / 1000;
        if (due <= m_toneWritten)
            return;
        const qint64 frames = due - m_toneWritten;
        QByteArray pcm(frames * m_config.numChannels * 2, Qt::Uninitialized);
        char *out = pcm.data();
        for (qint64 frame = 0; frame < frames; ++frame) {
            const double t = static_cast<double>(m_toneWritten + frame) / m_config.sampleRate;
            const auto sample = static_cast<qint16>(
                std::lround(kToneAmplitude * std::sin(2 * std::numbers::pi * kToneHz * t)));
            for (int channel = 0; channel < m_config.numChannels; ++channel) {
                qToLittleEndian<qint16>(sample, out);
                out += 2;
            }
        }
        m_writer.append(pcm);
        m_toneWritten = due;
    }

    QtMicrophoneRecorder::Input m_input;
    State m_state = State::Idle;
    RecordConfig m_config;
    WavFileWriter m_writer;
    std::unique_ptr<QObject> m_context; // the input's objects and connections
    QAudioDevice m_device;
    QAudioSource *m_source = nullptr;
    QIODevice *m_stream = nullptr;
    QTimer *m_toneTimer = nullptr;
    QElapsedTimer m_toneClock;
    qint64 m_toneBase = 0;    // frames due before the current run began
    qint64 m_toneWritten = 0; // frames written in all
};

} // namespace

QtMicrophoneRecorder::QtMicrophoneRecorder(Input input)
    : m_input(input)
{
}

QtMicrophoneRecorder::~QtMicrophoneRecorder() = default;

QtMicrophoneRecorder::Input QtMicrophoneRecorder::inputFromEnvironment()
{
    return qEnvironmentVariable("NP_MICROPHONE") == QLatin1String("tone") ? Input::GeneratedTone
                                                                          : Input::System;
}

MicrophonePermission QtMicrophoneRecorder::permissionStatus() const
{
    if (m_input == Input::GeneratedTone)
        return MicrophonePermission::Granted;
    // The desktop has no microphone permission of its own: an input that
    // exists may be used.
    return QMediaDevices::audioInputs().isEmpty() ? MicrophonePermission::Denied
                                                  : MicrophonePermission::Granted;
}

MicrophonePermission QtMicrophoneRecorder::requestPermission()
{
    return permissionStatus();
}

std::unique_ptr<AudioRecorder> QtMicrophoneRecorder::createRecorder()
{
    return std::make_unique<PcmFileRecorder>(m_input);
}

} // namespace np
