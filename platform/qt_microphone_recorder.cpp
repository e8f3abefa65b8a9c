#include "platform/qt_microphone_recorder.h"

#include "foundation/clock.h"
#include "foundation/timer_factory.h"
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

#include <openssl/crypto.h>

#include <chrono>
#include <cmath>
#include <functional>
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
// The live tone hands over what is due every so often, as an input with a
// buffer of that length would.
constexpr std::chrono::milliseconds kToneChunk{100};

[[noreturn]] void fail(const char *detail)
{
    throw PlatformException(PlatformException::Kind::PlatformError, QString::fromLatin1(detail));
}

// The tone's samples from frame `first` on, every channel alike, so the wave
// runs on without a seam from one piece to the next.
void writeToneFrames(char *out, qint64 first, qint64 frames, int sampleRate, int channels)
{
    for (qint64 frame = 0; frame < frames; ++frame) {
        const double t = static_cast<double>(first + frame) / sampleRate;
        const auto sample =
            static_cast<qint16>(std::lround(kToneAmplitude * std::sin(2 * std::numbers::pi * kToneHz * t)));
        for (int channel = 0; channel < channels; ++channel) {
            qToLittleEndian<qint16>(sample, out);
            out += 2;
        }
    }
}

// Audio that was handed over does not stay behind in our memory.
void wipe(QByteArray &pcm)
{
    if (!pcm.isEmpty())
        OPENSSL_cleanse(pcm.data(), static_cast<size_t>(pcm.size()));
    pcm.clear();
}

// The system's default input as 16-bit PCM, its objects owned by and
// connected through the owner's context.
class DefaultAudioInput {
public:
    // `lost` runs when the input fails or stops on an error, `ready` when
    // audio waits to be read. Throws when there is no input or it will not start.
    void open(const RecordConfig &config, QObject *context, std::function<void()> lost,
              std::function<void()> ready)
    {
        m_device = QMediaDevices::defaultAudioInput();
        if (m_device.isNull())
            fail("No audio input is available.");
        QAudioFormat format;
        format.setSampleRate(config.sampleRate);
        format.setChannelCount(config.numChannels);
        format.setSampleFormat(QAudioFormat::Int16);
        m_source = new QAudioSource(m_device, format, context);
        QObject::connect(m_source, &QAudioSource::stateChanged, context,
                         [this, lost = std::move(lost)](QAudio::State state) {
                             if (m_source == nullptr)
                                 return;
                             const QAudio::Error error = m_source->error();
                             if (error == QAudio::IOError || error == QAudio::FatalError
                                 || (state == QAudio::StoppedState && error != QAudio::NoError))
                                 lost();
                         });
        // A short buffer: what was said reaches the file or the listener at
        // once (before a pause or a stop too), not after a wait in the
        // server's buffer.
        m_source->setBufferSize(config.sampleRate * config.numChannels * 2 * kInputBufferMs / 1000);
        m_stream = m_source->start();
        if (m_stream == nullptr || m_source->error() != QAudio::NoError) {
            close(context);
            fail("The audio input could not be opened.");
        }
        QObject::connect(m_stream, &QIODevice::readyRead, context, std::move(ready));
    }

    void close(QObject *context)
    {
        if (m_source == nullptr)
            return;
        QAudioSource *source = m_source;
        QIODevice *stream = m_stream;
        m_source = nullptr;
        m_stream = nullptr;
        QObject::disconnect(source, nullptr, context, nullptr);
        if (stream != nullptr)
            QObject::disconnect(stream, nullptr, context, nullptr);
        source->stop();
        source->deleteLater(); // it may be in the middle of telling us its state
    }

    bool isOpen() const { return m_source != nullptr; }
    // The input it opened is still attached.
    bool isPresent() const { return QMediaDevices::audioInputs().contains(m_device); }
    QByteArray readAll() { return m_stream != nullptr ? m_stream->readAll() : QByteArray(); }
    void suspend() { m_source->suspend(); }
    void resume() { m_source->resume(); }

private:
    QAudioDevice m_device;
    QAudioSource *m_source = nullptr;
    QIODevice *m_stream = nullptr;
};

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
            m_audio.suspend();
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
        } else if (!m_audio.isOpen()) {
            openSource(); // the input was lost: take the default one now
        } else {
            m_audio.resume();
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
        m_audio.open(
            m_config, m_context.get(), [this] { inputLost(); },
            [this] {
                try {
                    drain();
                } catch (...) {
                    inputLost();
                }
            });
    }

    void checkInput()
    {
        if (!m_audio.isOpen())
            return;
        if (!m_audio.isPresent()) {
            inputLost();
            return;
        }
        try {
            drain(); // not every backend says when data is ready
        } catch (...) {
            inputLost();
        }
    }

    void closeSource() { m_audio.close(m_context.get()); }

    void drain()
    {
        if (!m_audio.isOpen())
            return;
        const QByteArray pcm = m_audio.readAll();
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
        writeToneFrames(pcm.data(), m_toneWritten, frames, m_config.sampleRate, m_config.numChannels);
        m_writer.append(pcm);
        m_toneWritten = due;
    }

    QtMicrophoneRecorder::Input m_input;
    State m_state = State::Idle;
    RecordConfig m_config;
    WavFileWriter m_writer;
    std::unique_ptr<QObject> m_context; // the input's objects and connections
    DefaultAudioInput m_audio;
    QTimer *m_toneTimer = nullptr;
    QElapsedTimer m_toneClock;
    qint64 m_toneBase = 0;    // frames due before the current run began
    qint64 m_toneWritten = 0; // frames written in all
};

void checkStreamConfig(const RecordConfig &config)
{
    if (config.encoder != RecordConfig::Encoder::Pcm16 || config.sampleRate <= 0 || config.numChannels <= 0)
        fail("The recorder cannot stream in this format.");
}

// The default input's signal handed over as it is read. Losing the input ends
// the stream with an error; there is nothing to pause into.
class InputPcmStream final : public PcmStream {
public:
    ~InputPcmStream() override { dispose(); }

    void start(const RecordConfig &config, Handlers handlers) override
    {
        if (m_running)
            fail("The stream was started already.");
        checkStreamConfig(config);
        m_config = config;
        m_handlers = std::move(handlers);
        m_context = std::make_unique<QObject>();
        auto *devices = new QMediaDevices(m_context.get());
        QObject::connect(devices, &QMediaDevices::audioInputsChanged, m_context.get(),
                         [this] { checkInput(); });
        // As with recording into a file: the sound server does not always
        // tell a stream that its source went away.
        auto *watch = new QTimer(m_context.get());
        QObject::connect(watch, &QTimer::timeout, m_context.get(), [this] { checkInput(); });
        watch->start(kInputWatchMs);
        try {
            openSource();
        } catch (...) {
            retireContext();
            throw;
        }
        m_running = true;
    }

    void stop() override
    {
        m_running = false;
        closeSource();
        retireContext();
    }

    bool isRunning() const override { return m_running; }

    void dispose() override
    {
        m_running = false;
        closeSource();
        // Gone now, not on a later turn: the sound server's client must not
        // outlive the stream (the process may be ending). Nobody disposes
        // from inside one of our handlers.
        m_context.reset();
        m_handlers = {};
    }

private:
    void openSource()
    {
        m_audio.open(
            m_config, m_context.get(), [this] { inputLost(); }, [this] { deliver(); });
    }

    void closeSource() { m_audio.close(m_context.get()); }

    // A stop may come from inside one of our own handlers (a listener that
    // stops on a chunk): the objects behind the handler go on a later turn,
    // and nothing of theirs reaches this stream again.
    void retireContext()
    {
        if (m_context == nullptr)
            return;
        QObject *context = m_context.release();
        const QObjectList children = context->children();
        for (QObject *child : children)
            QObject::disconnect(child, nullptr, context, nullptr);
        context->deleteLater();
    }

    void checkInput()
    {
        if (!m_audio.isOpen())
            return;
        if (!m_audio.isPresent()) {
            inputLost();
            return;
        }
        deliver(); // not every backend says when data is ready
    }

    void deliver()
    {
        if (!m_audio.isOpen() || !m_running)
            return;
        QByteArray pcm = m_audio.readAll();
        if (pcm.isEmpty())
            return;
        if (m_handlers.onChunk)
            m_handlers.onChunk(QByteArrayView(pcm));
        wipe(pcm);
    }

    void inputLost()
    {
        if (!m_running)
            return;
        m_running = false;
        closeSource();
        // Last: the listener may stop or drop us from inside.
        const auto onError = m_handlers.onError;
        if (onError)
            onError(PlatformException(PlatformException::Kind::PlatformError,
                                      QStringLiteral("The audio input was lost.")));
    }

    RecordConfig m_config;
    Handlers m_handlers;
    bool m_running = false;
    std::unique_ptr<QObject> m_context;
    DefaultAudioInput m_audio;
};

// The generated tone, live: every 100 ms what became due since the start, on
// the system's time or on a clock and timers that a test moves.
class TonePcmStream final : public PcmStream {
public:
    TonePcmStream(const Clock *clock, TimerFactory *timers)
        : m_clock(clock)
        , m_timers(timers)
    {
    }

    ~TonePcmStream() override { dispose(); }

    void start(const RecordConfig &config, Handlers handlers) override
    {
        if (m_running)
            fail("The stream was started already.");
        checkStreamConfig(config);
        m_config = config;
        m_handlers = std::move(handlers);
        m_written = 0;
        if (m_timers != nullptr) {
            m_startedAt = m_clock->elapsed().count();
            m_timer = m_timers->createTimer(TimerMode::Periodic, [this] { tick(); });
            m_timer->start(kToneChunk);
        } else {
            m_systemClock.start();
            m_systemTimer = std::make_unique<QTimer>();
            m_systemTimer->setTimerType(Qt::PreciseTimer);
            QObject::connect(m_systemTimer.get(), &QTimer::timeout, [this] { tick(); });
            m_systemTimer->start(kToneChunk);
        }
        m_running = true;
    }

    void stop() override
    {
        m_running = false;
        m_timer.reset();
        if (m_systemTimer != nullptr) {
            // The stop may come from inside the timer's own signal.
            m_systemTimer->stop();
            QObject::disconnect(m_systemTimer.get(), nullptr, nullptr, nullptr);
            m_systemTimer.release()->deleteLater();
        }
    }

    bool isRunning() const override { return m_running; }

    void dispose() override
    {
        stop();
        m_handlers = {};
    }

private:
    qint64 elapsedMs() const
    {
        return m_timers != nullptr ? m_clock->elapsed().count() - m_startedAt : m_systemClock.elapsed();
    }

    void tick()
    {
        if (!m_running)
            return;
        const qint64 due = elapsedMs() * m_config.sampleRate / 1000;
        if (due <= m_written)
            return;
        const qint64 frames = due - m_written;
        QByteArray pcm(frames * m_config.numChannels * 2, Qt::Uninitialized);
        writeToneFrames(pcm.data(), m_written, frames, m_config.sampleRate, m_config.numChannels);
        m_written = due;
        if (m_handlers.onChunk)
            m_handlers.onChunk(QByteArrayView(pcm));
        wipe(pcm);
    }

    const Clock *m_clock;
    TimerFactory *m_timers;
    RecordConfig m_config;
    Handlers m_handlers;
    bool m_running = false;
    qint64 m_startedAt = 0;
    qint64 m_written = 0; // frames handed over since the start
    std::unique_ptr<Timer> m_timer;
    QElapsedTimer m_systemClock;
    std::unique_ptr<QTimer> m_systemTimer;
};

} // namespace

QtMicrophoneRecorder::QtMicrophoneRecorder(Input input)
    : m_input(input)
{
}

QtMicrophoneRecorder::QtMicrophoneRecorder(Input input, const Clock &toneClock, TimerFactory &toneTimers)
    : m_input(input)
    , m_toneClock(&toneClock)
    , m_toneTimers(&toneTimers)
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

std::unique_ptr<PcmStream> QtMicrophoneRecorder::createPcmStream()
{
    if (m_input == Input::GeneratedTone)
        return std::make_unique<TonePcmStream>(m_toneClock, m_toneTimers);
    return std::make_unique<InputPcmStream>();
}

} // namespace np
