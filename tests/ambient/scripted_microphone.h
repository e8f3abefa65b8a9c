#pragma once

#include "foundation/clock.h"
#include "platform/microphone_recorder.h"

#include <chrono>
#include <memory>
#include <optional>

namespace np::test {

// A real microphone (the generated tone, writing its real file) that the
// next recorder made misbehaves as a test scripts, measured on the clock from
// the recorder's start: its first audio shows only after `silentFor` (a sound
// server slow to deliver its first buffer, or one that never does), or its
// input is lost after `lostAfter` (the recorder says it no longer records,
// as when the device goes away). Later recorders behave.
class ScriptedMicrophone final : public MicrophoneRecorder {
public:
    struct Script {
        std::optional<std::chrono::milliseconds> silentFor;
        std::optional<std::chrono::milliseconds> lostAfter;
    };

    explicit ScriptedMicrophone(MicrophoneRecorder &inner)
        : m_inner(inner)
    {
    }

    MicrophonePermission permissionStatus() const override { return m_inner.permissionStatus(); }
    MicrophonePermission requestPermission() override { return m_inner.requestPermission(); }
    std::unique_ptr<AudioRecorder> createRecorder() override
    {
        const Script script = next;
        next = {};
        return std::make_unique<Recorder>(m_inner.createRecorder(), script, m_lastStart);
    }

    std::unique_ptr<PcmStream> createPcmStream() override { return m_inner.createPcmStream(); }

    // The clock's reading when the last recorder started.
    std::optional<std::chrono::milliseconds> lastStart() const { return *m_lastStart; }

    Script next;

private:
    class Recorder final : public AudioRecorder {
    public:
        Recorder(std::unique_ptr<AudioRecorder> inner, Script script,
                 std::shared_ptr<std::optional<std::chrono::milliseconds>> lastStart)
            : m_inner(std::move(inner))
            , m_script(script)
            , m_lastStart(std::move(lastStart))
        {
        }
        void start(const RecordConfig &config, const QString &path) override
        {
            m_inner->start(config, path);
            m_startedAt = Clock::current().elapsed();
            *m_lastStart = m_startedAt;
        }
        void pause() override { m_inner->pause(); }
        void resume() override { m_inner->resume(); }
        void stop() override { m_inner->stop(); }
        bool isRecording() const override { return m_inner->isRecording() && !lost(); }
        bool isPaused() const override { return m_inner->isPaused() || (m_inner->isRecording() && lost()); }
        qint64 recordedBytes() const override
        {
            return m_script.silentFor && since() < *m_script.silentFor ? 0 : m_inner->recordedBytes();
        }
        void dispose() override { m_inner->dispose(); }

    private:
        std::chrono::milliseconds since() const
        {
            return m_startedAt ? Clock::current().elapsed() - *m_startedAt : std::chrono::milliseconds(0);
        }
        bool lost() const { return m_script.lostAfter && since() >= *m_script.lostAfter; }

        std::unique_ptr<AudioRecorder> m_inner;
        Script m_script;
        std::optional<std::chrono::milliseconds> m_startedAt;
        std::shared_ptr<std::optional<std::chrono::milliseconds>> m_lastStart;
    };

    MicrophoneRecorder &m_inner;
    std::shared_ptr<std::optional<std::chrono::milliseconds>> m_lastStart =
        std::make_shared<std::optional<std::chrono::milliseconds>>();
};

} // namespace np::test
