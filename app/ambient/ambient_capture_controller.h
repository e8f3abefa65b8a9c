#pragma once

#include "app/ambient/ambient_capture_state.h"
#include "app/ambient/ambient_recorded_audio.h"
#include "app/ambient/capture_calendar.h"
#include "foundation/serial_queue.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QMetaObject>
#include <QObject>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace np {

class AmbientCaptureDevice;
class IdentityRegistry;
class Timer;

// Runs one capture of one encounter through its device: start, pause,
// resume, finish, with the active recording time (pauses excluded) capped at
// two hours. Device calls run one at a time in request order; the state
// announcing a request changes at once, and every queued step checks after
// each wait that the capture is still wanted. The finished recording goes to
// the save callback; while the microphone or an unsecured recording exists,
// the capture counts as open clinical work. Failures end in needsAttention
// with one troubleshooting report; they are never raised to listeners.
class AmbientCaptureController : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString stateName READ stateName NOTIFY changed)
    Q_PROPERTY(qint64 activeCaptureMs READ activeCaptureMs NOTIFY changed)
    Q_PROPERTY(bool busy READ isBusy NOTIFY changed)
    Q_PROPERTY(bool leavable READ canLeave NOTIFY changed)
    Q_PROPERTY(bool limitReached READ limitReached NOTIFY changed)

public:
    using StillCurrent = std::function<bool()>;
    using SaveCallback = std::function<QCoro::Task<void>(AmbientRecordedAudio)>;

    static constexpr qint64 maxActiveCaptureMs = 7'200'000;

    // Listens to the registry's published clinical binding from now on;
    // `stillCurrent` answers whether the encounter still belongs on screen.
    AmbientCaptureController(IdentityRegistry &identity, std::shared_ptr<AmbientCaptureDevice> device,
                             StillCurrent stillCurrent, SaveCallback save, QObject *parent = nullptr);
    ~AmbientCaptureController() override;

    // Each completes when its queued work is done; a request the state does
    // not allow changes nothing and completes at once.
    QCoro::Task<void> start();
    QCoro::Task<void> pause();
    QCoro::Task<void> resume();
    QCoro::Task<void> finish();
    // Completes when the device is secured (or securing failed and waits for a retry).
    QCoro::Task<void> close();
    // Stops listening and closes; no notification follows. Idempotent.
    void dispose();

    AmbientCaptureState state() const { return m_state; }
    // The state's text form, for screens.
    QString stateName() const { return toString(m_state); }
    const std::optional<AmbientRecordedAudio> &recorded() const { return m_recorded; }
    bool limitReached() const { return m_limitReached; }
    qint64 activeCaptureMs() const;
    bool isBusy() const;
    bool canLeave() const;

signals:
    // After every state change, and once a second while capturing.
    void changed();

private:
    struct Epochs {
        qint64 identity = 0;
        qint64 reporting = 0;
    };
    // Lives exactly as long as the controller; queued work holds it weakly
    // and touches the controller only while it is there.
    struct Life {};
    using LifeRef = std::weak_ptr<Life>;

    bool accepted() const;
    void notify();
    void setState(AmbientCaptureState state);
    Epochs readEpochs() const;
    void reportCaptureFailure(const QString &stage, Epochs epochs) const;
    void retain();
    void release();
    void openSegment();
    void endSegment();
    void startTicker();
    void cancelTicker();
    void tick();
    void identityChanged();
    std::chrono::milliseconds clock() const;

    template<typename Job>
    QCoro::Task<void> serialize(Job job);

    QCoro::Task<void> changePause(bool pausing);
    QCoro::Task<void> runStart(LifeRef life, Epochs epochs);
    QCoro::Task<void> runChangePause(LifeRef life, bool pausing, Epochs epochs);
    QCoro::Task<void> runFinish(LifeRef life, Epochs epochs);
    QCoro::Task<void> secureAfterFailure(LifeRef life);

    IdentityRegistry &m_identity;
    std::shared_ptr<AmbientCaptureDevice> m_device;
    StillCurrent m_stillCurrent;
    SaveCallback m_save;
    QMetaObject::Connection m_listening;

    std::chrono::milliseconds m_clockStart;
    AmbientCaptureState m_state = AmbientCaptureState::idle;
    std::optional<AmbientRecordedAudio> m_recorded;
    std::optional<QDateTime> m_startedAt;
    std::optional<CaptureCalendar> m_calendar;
    std::optional<QDateTime> m_endedAt;
    qint64 m_accumulatedMs = 0;
    std::optional<std::chrono::milliseconds> m_segmentStart;
    std::unique_ptr<Timer> m_ticker;
    // Shared, so that work still queued when the controller goes runs to its end.
    std::shared_ptr<SerialQueue> m_chain = std::make_shared<SerialQueue>();

    bool m_closed = false;
    bool m_disposed = false;
    bool m_cleanupPending = false;
    bool m_retained = false;
    bool m_saved = false;
    bool m_limitReached = false;

    std::shared_ptr<Life> m_life = std::make_shared<Life>();
};

} // namespace np
