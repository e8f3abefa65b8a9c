/*
 * Drives one audio capture from start to a saved recording. A public request checks the state,
 * moves it on at once and queues a run step that calls the device; the step then settles the state
 * as recording, paused, ready or needsAttention. Active time is the sum of the ended segments plus
 * the open one, and a one-second ticker ends the capture at the limit. Closing can come during a
 * wait, so steps test accepted() again before they move the state on, and check the life token
 * before they touch members.
 */
#include "app/ambient/ambient_capture_controller.h"

#include "app/ambient/ambient_capture_device.h"
#include "app/ambient/ambient_capture_failure.h"
#include "app/diagnostics/technical_diagnostics_service.h"
#include "app/identity/auth_service.h"
#include "app/identity/identity_registry.h"
#include "foundation/clock.h"
#include "foundation/spawn.h"
#include "foundation/timer.h"
#include "foundation/timer_factory.h"

#include <algorithm>
#include <utility>

namespace np {

namespace {

constexpr std::chrono::seconds kTickInterval{1};
// Far beyond any capture; keeps a clock that jumped from making nonsense.
constexpr qint64 kMaxSegmentMs = qint64(1) << 40;

QCoro::Task<void> completed()
{
    co_return;
}

} // namespace

AmbientCaptureController::AmbientCaptureController(IdentityRegistry &identity,
                                                   std::shared_ptr<AmbientCaptureDevice> device,
                                                   StillCurrent stillCurrent, SaveCallback save,
                                                   QObject *parent)
    : QObject(parent)
    , m_identity(identity)
    , m_device(std::move(device))
    , m_stillCurrent(std::move(stillCurrent))
    , m_save(std::move(save))
    , m_clockStart(Clock::current().elapsed())
{
    m_listening = connect(&m_identity, &IdentityRegistry::clinicalWorkspaceBindingChanged, this,
                          [this] { identityChanged(); });
}

AmbientCaptureController::~AmbientCaptureController()
{
    QObject::disconnect(m_listening);
    m_ticker.reset();
    // Whatever is still queued runs to its end, and a microphone nobody
    // closed is secured after it.
    const bool secure = !m_closed || m_cleanupPending;
    // Holds the queue and the device by value and no pointer to the controller, because it may
    // still be running after the destructor has returned.
    auto securing = [chain = m_chain, device = m_device, secure]() -> QCoro::Task<void> {
        auto closing = [device, secure]() -> QCoro::Task<void> {
            if (!secure)
                co_return;
            try {
                co_await device->close();
            } catch (...) {
                // Nobody is left to retry; the next run's sweep protects a plain file.
            }
        };
        auto last = chain->enqueue(std::move(closing));
        co_await std::move(last);
    };
    spawn(std::move(securing));
    if (m_retained) {
        try {
            ClinicalWorkActivityRegistry::leave(this);
        } catch (...) {
            // The registry went first: nothing is left to hold open.
        }
    }
}

std::chrono::milliseconds AmbientCaptureController::clock() const
{
    return Clock::current().elapsed() - m_clockStart;
}

// False for good once closed or disposed. Until then stillCurrent is asked afresh on each call, so
// two calls in one step can differ; an empty callback counts as no.
bool AmbientCaptureController::accepted() const
{
    return !m_closed && !m_disposed && m_stillCurrent && m_stillCurrent();
}

void AmbientCaptureController::notify()
{
    if (!m_disposed)
        emit changed();
}

void AmbientCaptureController::setState(AmbientCaptureState state)
{
    m_state = state;
}

// Read when the request is made, before queueing, so a failure found later is reported against the
// identity and consent of that moment.
AmbientCaptureController::Epochs AmbientCaptureController::readEpochs() const
{
    return Epochs{AuthService::identityGeneration(), TechnicalDiagnosticsService::reportingEpoch()};
}

void AmbientCaptureController::reportCaptureFailure(const QString &stage, Epochs epochs) const
{
    if (!accepted())
        return;
    TechnicalDiagnosticsService::RecordOptions options;
    options.failure = QStringLiteral("unknown");
    options.cause = QStringLiteral("handled_error");
    options.recovery = QStringLiteral("manual");
    // A report that outlives a sign-out or a change of consent is dropped.
    options.expectedIdentityEpoch = epochs.identity;
    options.expectedReportingEpoch = epochs.reporting;
    spawn(TechnicalDiagnosticsService::record(QStringLiteral("recording_upload"), QStringLiteral("failed"),
                                              stage, std::move(options)));
}

// The flag pairs each enter with one leave, whichever of finish, close or a failed step releases
// first.
void AmbientCaptureController::retain()
{
    if (m_retained)
        return;
    ClinicalWorkActivityRegistry::enter(this);
    m_retained = true;
}

// Also withdraws a pending clean-up, so call it only after the device has closed without error.
void AmbientCaptureController::release()
{
    m_cleanupPending = false;
    if (!m_retained)
        return;
    m_retained = false;
    ClinicalWorkActivityRegistry::leave(this);
}

// Example: an ended segment of 60,000 ms and an open one now 30,000 ms long give 90,000. A
// negative segment counts as 0.
qint64 AmbientCaptureController::activeCaptureMs() const
{
    if (!m_segmentStart.has_value())
        return m_accumulatedMs;
    const qint64 segment = std::clamp<qint64>((clock() - *m_segmentStart).count(), 0, kMaxSegmentMs);
    return m_accumulatedMs + segment;
}

void AmbientCaptureController::openSegment()
{
    m_segmentStart = clock();
}

// Can be repeated: without an open segment activeCaptureMs returns the sum unchanged, so finish or
// close may follow a failed pause.
void AmbientCaptureController::endSegment()
{
    m_accumulatedMs = activeCaptureMs();
    m_segmentStart.reset();
}

// The ticker runs on through a pause: the active time then stands still, but each tick still
// checks that the capture is wanted.
void AmbientCaptureController::startTicker()
{
    m_ticker = TimerFactory::current().startPeriodic(kTickInterval, [this] { tick(); });
}

void AmbientCaptureController::cancelTicker()
{
    m_ticker.reset();
}

void AmbientCaptureController::tick()
{
    if (!accepted()) {
        spawn(close());
        return;
    }
    if (activeCaptureMs() < maxActiveCaptureMs) {
        notify();
        return;
    }
    // While a pause or resume is in flight, finish refuses and leaves the ticker running, so a
    // later tick tries again.
    m_limitReached = true;
    spawn(finish());
}

// Asks stillCurrent directly, not accepted(), so that a change after closing can still reach
// close(), which retries a clean-up that failed.
void AmbientCaptureController::identityChanged()
{
    if (!m_stillCurrent || !m_stillCurrent())
        spawn(close());
}

bool AmbientCaptureController::isBusy() const
{
    return m_state == AmbientCaptureState::starting || m_state == AmbientCaptureState::pausing
           || m_state == AmbientCaptureState::resuming || m_state == AmbientCaptureState::finishing;
}

bool AmbientCaptureController::canLeave() const
{
    switch (m_state) {
    case AmbientCaptureState::idle:
        return true;
    // Leaving is allowed only after a start that failed and whose device is secured. Once
    // recording has begun, the start time stays set and blocks leaving.
    case AmbientCaptureState::needsAttention:
        return !m_startedAt.has_value() && !m_retained;
    case AmbientCaptureState::ready:
        return m_saved;
    default:
        return false;
    }
}

template<typename Job>
QCoro::Task<void> AmbientCaptureController::serialize(Job job)
{
    return m_chain->enqueue(std::move(job));
}

QCoro::Task<void> AmbientCaptureController::start()
{
    if (!accepted() || m_state != AmbientCaptureState::idle)
        return completed();
    retain();
    // The state changes before the job is queued, so a second start finds starting and is refused.
    setState(AmbientCaptureState::starting);
    notify();
    const Epochs epochs = readEpochs();
    return serialize([this, life = LifeRef(m_life), epochs]() { return runStart(life, epochs); });
}

QCoro::Task<void> AmbientCaptureController::runStart(LifeRef life, Epochs epochs)
{
    // The catch only notes the failure, because C++ does not allow co_await inside a handler and
    // securing the device has to wait.
    bool failed = false;
    try {
        if (accepted()) {
            auto device = m_device;
            const CaptureCalendar calendar = co_await device->start();
            if (life.expired())
                co_return;
            // If close came during the wait, its own step is already queued behind this one and
            // secures the device just opened.
            if (accepted()) {
                m_calendar = calendar;
                m_startedAt = calendar.capturedAt();
                openSegment();
                setState(AmbientCaptureState::recording);
                startTicker();
            }
        }
    } catch (...) {
        failed = true;
    }
    if (life.expired())
        co_return;
    if (failed) {
        if (accepted()) {
            setState(AmbientCaptureState::needsAttention);
            reportCaptureFailure(QString::fromLatin1("start"), epochs);
        }
        co_await secureAfterFailure(life);
        if (life.expired())
            co_return;
    }
    notify();
}

QCoro::Task<void> AmbientCaptureController::pause()
{
    return changePause(true);
}

QCoro::Task<void> AmbientCaptureController::resume()
{
    return changePause(false);
}

QCoro::Task<void> AmbientCaptureController::changePause(bool pausing)
{
    const AmbientCaptureState from = pausing ? AmbientCaptureState::recording : AmbientCaptureState::paused;
    if (!accepted() || m_state != from)
        return completed();
    setState(pausing ? AmbientCaptureState::pausing : AmbientCaptureState::resuming);
    notify();
    const Epochs epochs = readEpochs();
    return serialize(
        [this, life = LifeRef(m_life), pausing, epochs]() { return runChangePause(life, pausing, epochs); });
}

QCoro::Task<void> AmbientCaptureController::runChangePause(LifeRef life, bool pausing, Epochs epochs)
{
    bool failed = false;
    try {
        if (accepted()) {
            auto device = m_device;
            bool answered = false;
            if (pausing) {
                auto paused = device->pause();
                answered = co_await std::move(paused);
            } else {
                auto resumed = device->resume();
                answered = co_await std::move(resumed);
            }
            if (life.expired())
                co_return;
            if (!answered)
                throw AmbientCaptureFailure();
            // The segment changes only after the device has confirmed, so a slow pause counts as
            // recording time and a slow resume does not.
            if (pausing)
                endSegment();
            else
                openSegment();
            if (accepted())
                setState(pausing ? AmbientCaptureState::paused : AmbientCaptureState::recording);
        }
    } catch (...) {
        failed = true;
    }
    if (life.expired())
        co_return;
    if (failed) {
        // The recording ends where the device gave up; finishing later keeps that time.
        endSegment();
        cancelTicker();
        m_endedAt = Clock::current().now().toUTC();
        if (accepted()) {
            setState(AmbientCaptureState::needsAttention);
            reportCaptureFailure(pausing ? QString::fromLatin1("pause") : QString::fromLatin1("resume"),
                                 epochs);
        }
        co_await secureAfterFailure(life);
        if (life.expired())
            co_return;
    }
    notify();
}

QCoro::Task<void> AmbientCaptureController::finish()
{
    const bool finishable = m_state == AmbientCaptureState::recording
                            || m_state == AmbientCaptureState::paused
                            || m_state == AmbientCaptureState::needsAttention;
    // needsAttention is let through so that a capture can be finished after a failed save. The
    // start time is required because runFinish dereferences it.
    if (!accepted() || !finishable || !m_startedAt.has_value())
        return completed();
    cancelTicker();
    endSegment();
    // The last tick can come late: 7,200,400 ms is stored as 7,200,000.
    m_accumulatedMs = std::min(m_accumulatedMs, maxActiveCaptureMs);
    setState(AmbientCaptureState::finishing);
    // A failed pause or resume, or an earlier finish, has already fixed the end time, and a retry
    // must keep it.
    if (!m_endedAt.has_value())
        m_endedAt = Clock::current().now().toUTC();
    notify();
    const Epochs epochs = readEpochs();
    return serialize([this, life = LifeRef(m_life), epochs]() { return runFinish(life, epochs); });
}

QCoro::Task<void> AmbientCaptureController::runFinish(LifeRef life, Epochs epochs)
{
    // Follows the step in progress, so the report names the one that failed: complete for
    // finishing or closing the device, local_save for saving.
    QString stage = QString::fromLatin1("complete");
    bool failed = false;
    try {
        auto device = m_device;
        if (accepted() && !m_recorded.has_value()) {
            const QString file = co_await device->finish();
            if (life.expired())
                co_return;
            // A close that overtook the finish has let the recording go.
            if (accepted())
                m_recorded.emplace(file, *m_startedAt, *m_endedAt, m_accumulatedMs, device->deviceInfo(),
                                   m_calendar);
        }
        if (accepted() && m_recorded.has_value()) {
            stage = QString::fromLatin1("local_save");
            // Local copies, because a close during the save resets m_recorded.
            const AmbientRecordedAudio audio = *m_recorded;
            auto save = m_save;
            co_await save(audio);
            if (life.expired())
                co_return;
            m_saved = true;
        }
        stage = QString::fromLatin1("complete");
        // Reached even when the capture is no longer wanted: the device is then closed and the
        // activity released, but the state is left alone.
        co_await device->close();
        if (life.expired())
            co_return;
        release();
        if (accepted())
            setState(AmbientCaptureState::ready);
    } catch (...) {
        failed = true;
    }
    if (life.expired())
        co_return;
    // The device stays open: a later finish reuses the recording and retries from the save.
    if (failed && accepted()) {
        setState(AmbientCaptureState::needsAttention);
        reportCaptureFailure(stage, epochs);
    }
    notify();
}

QCoro::Task<void> AmbientCaptureController::close()
{
    // Already closed: the empty job lets the caller wait for work queued earlier, such as the
    // first close. With a clean-up pending this is passed over and the device is closed again.
    if (m_closed && !m_cleanupPending)
        return m_chain->enqueue([]() -> QCoro::Task<void> { co_return; });
    // Set before queueing, so steps that have not begun yet see accepted() false and skip the
    // device's start, pause or resume.
    m_closed = true;
    cancelTicker();
    endSegment();
    m_recorded.reset();
    setState(AmbientCaptureState::closed);
    notify();
    return serialize([this, life = LifeRef(m_life)]() { return secureAfterFailure(life); });
}

// Serves the ordinary close as well as failures. A device error does not reach the caller; it only
// sets m_cleanupPending, and the clinical activity stays registered.
QCoro::Task<void> AmbientCaptureController::secureAfterFailure(LifeRef life)
{
    bool secured = true;
    try {
        auto device = m_device;
        co_await device->close();
    } catch (...) {
        secured = false;
    }
    if (life.expired())
        co_return;
    if (secured)
        release();
    else
        m_cleanupPending = true; // still open clinical work; the next close tries again
}

void AmbientCaptureController::dispose()
{
    if (m_disposed)
        return;
    QObject::disconnect(m_listening);
    // Set before close(), so that its notify() emits nothing; close() itself tests only m_closed
    // and m_cleanupPending and still runs.
    m_disposed = true;
    spawn(close());
}

} // namespace np
