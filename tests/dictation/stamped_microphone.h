#pragma once

#include "platform/microphone_recorder.h"
#include "platform/platform_exception.h"

#include <QByteArray>
#include <QtEndian>

#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

namespace np::test {

// The generated tone with a test's hand on it. Every 100 ms of the tone is
// alike (44 whole periods of 440 Hz), so each chunk carries its number in its
// first four bytes, which lets a test follow chunks through buffer and
// replay. A test may also make the machine refuse the microphone, make the
// stream fail to start, hold chunks back and let them go as one (an event
// loop that stalled), or lose the input.
class StampedMicrophone final : public MicrophoneRecorder {
public:
    explicit StampedMicrophone(MicrophoneRecorder &tone)
        : m_tone(tone)
    {
    }

    MicrophonePermission permissionStatus() const override { return m_tone.permissionStatus(); }
    MicrophonePermission requestPermission() override
    {
        if (permissionThrows)
            throw PlatformException(PlatformException::Kind::PlatformError, QStringLiteral("no answer"));
        return permission.value_or(m_tone.requestPermission());
    }
    std::unique_ptr<AudioRecorder> createRecorder() override { return m_tone.createRecorder(); }
    std::unique_ptr<PcmStream> createPcmStream() override
    {
        ++streamsMade;
        return std::make_unique<Stream>(*this, m_tone.createPcmStream());
    }

    static quint32 stampOf(const QByteArray &chunk) { return qFromLittleEndian<quint32>(chunk.constData()); }

    // Hands over what was held back as one chunk, stamped with the first number.
    void releaseHeld()
    {
        holding = false;
        if (m_live != nullptr)
            m_live->releaseHeld();
    }
    // The input goes away under the running stream.
    void loseInput()
    {
        if (m_live != nullptr)
            m_live->lose();
    }
    bool streamRunning() const { return m_live != nullptr && m_live->isRunning(); }

    std::optional<MicrophonePermission> permission;
    bool permissionThrows = false;
    bool startFails = false;
    bool holding = false;
    quint32 chunksHandedOver = 0;
    int streamsMade = 0;
    RecordConfig lastConfig;

private:
    class Stream final : public PcmStream {
    public:
        Stream(StampedMicrophone &owner, std::unique_ptr<PcmStream> inner)
            : m_owner(owner)
            , m_inner(std::move(inner))
        {
        }
        ~Stream() override
        {
            if (m_owner.m_live == this)
                m_owner.m_live = nullptr;
        }

        void start(const RecordConfig &config, Handlers handlers) override
        {
            m_owner.lastConfig = config;
            if (m_owner.startFails)
                throw PlatformException(PlatformException::Kind::PlatformError, QStringLiteral("busy"));
            m_handlers = std::move(handlers);
            Handlers inner;
            inner.onChunk = [this](QByteArrayView pcm) { take(pcm); };
            inner.onError = [this](const PlatformException &error) { m_handlers.onError(error); };
            m_inner->start(config, std::move(inner));
            m_owner.m_live = this;
        }
        void stop() override { m_inner->stop(); }
        bool isRunning() const override { return m_inner->isRunning(); }
        void dispose() override { m_inner->dispose(); }

        void take(QByteArrayView pcm)
        {
            QByteArray chunk = pcm.toByteArray();
            if (m_held.isEmpty())
                stamp(chunk);
            if (m_owner.holding) {
                m_held += chunk;
                return;
            }
            hand(chunk);
        }
        void releaseHeld()
        {
            if (!m_held.isEmpty())
                hand(std::exchange(m_held, {}));
        }
        void lose()
        {
            m_inner->stop();
            m_handlers.onError(
                PlatformException(PlatformException::Kind::PlatformError, QStringLiteral("gone")));
        }

    private:
        void stamp(QByteArray &chunk)
        {
            if (chunk.size() >= 4)
                qToLittleEndian<quint32>(m_owner.chunksHandedOver, chunk.data());
            ++m_owner.chunksHandedOver;
        }
        void hand(QByteArray chunk)
        {
            m_handlers.onChunk(QByteArrayView(chunk));
            std::memset(chunk.data(), 0, static_cast<size_t>(chunk.size()));
        }

        StampedMicrophone &m_owner;
        std::unique_ptr<PcmStream> m_inner;
        Handlers m_handlers;
        QByteArray m_held;
    };

    MicrophoneRecorder &m_tone;
    Stream *m_live = nullptr;
};

} // namespace np::test
