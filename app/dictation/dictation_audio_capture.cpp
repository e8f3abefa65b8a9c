/*
 * Takes PCM chunks from an audio source, keeps them in a bounded buffer and hands copies to a send
 * callback while the transport is up. Chunks, replays, acknowledgements and the end of a source
 * run as jobs on one serial chain, so they touch the buffer in order. When the transport returns,
 * the buffered audio is replayed; when too much goes unsent, a gap is reported and the run ends. A
 * capture must be started before transport changes take effect, and a run number keeps late jobs
 * of an old run away from a newer one.
 */
#include "app/dictation/dictation_audio_capture.h"

#include "app/ambient/recording_platform.h"
#include "foundation/one_shot.h"
#include "foundation/serial_queue.h"
#include "foundation/spawn.h"

#include <stdexcept>
#include <utility>

namespace np {

namespace {

// Cancelled when the capture stops listening: a source may still call in
// for a moment, and nothing of that may reach the chain.
struct Subscription {
    // Shared by the listener's callbacks and the state, so clearing it in one place silences all
    // of them.
    bool active = true;
};

} // namespace

// Held through a shared pointer that the coroutines below take by value, so a suspended one keeps
// the state alive even after the capture object is gone.
class DictationAudioCapture::State {
public:
    State(DictationAudioCaptureArgs callbacks, std::unique_ptr<DictationAudioSource> audioSource)
        : args(std::move(callbacks))
        , source(std::move(audioSource))
    {
    }

    DictationAudioCaptureArgs args;
    std::unique_ptr<DictationAudioSource> source;
    // Must stay declared before the buffer, whose initializer reads it. The buffer and the queued
    // chunk copies share this one object.
    std::shared_ptr<PcmReleaseObserver> observer = std::make_shared<PcmReleaseObserver>();
    BoundedPcmReconnectBuffer buffer{observer};
    std::optional<CaptureCalendar> captureCalendar;
    std::shared_ptr<Subscription> subscription;
    SerialQueue frameChain;
    // Completed by endRun; a stop that arrives while another is running waits on it.
    OneShot stopCompleter;
    bool transportAvailable = false;
    bool starting = false;
    bool started = false;
    bool stopping = false;
    bool disposed = false;
    // Limits a run to one reported gap; the next start clears it.
    bool boundaryReached = false;
    // Bytes that arrived or failed to send while the transport was down, compared with the
    // buffer's limit in routeChunk.
    qint64 unsentBytes = 0;
    // Counts the runs, so work chained by one run never ends the next.
    quint64 run = 0;
};

namespace {

using State = DictationAudioCapture::State;
using StatePtr = std::shared_ptr<State>;

// Declared ahead because reachBoundary spawns it.
QCoro::Task<void> stopCapture(StatePtr state, bool clearBufferedAudio);

void reportError(const StatePtr &state, std::exception_ptr error)
{
    if (state->args.onError)
        invokeReportingErrors([&] { state->args.onError(error); });
}

void cancelSubscription(State &state)
{
    if (state.subscription != nullptr) {
        // The callbacks hold their own pointer to the subscription, so dropping the state's
        // pointer alone would leave them active.
        state.subscription->active = false;
        state.subscription.reset();
    }
}

// Ends the given run at most once. If run 1 was stopped and run 2 has started, a job left from run
// 1 finds 2 != 1 and changes nothing.
void endRun(State &state, quint64 run, bool clearBufferedAudio)
{
    if (state.run != run || !state.started)
        return; // this run has ended already
    if (clearBufferedAudio)
        state.buffer.clear();
    state.unsentBytes = 0;
    state.transportAvailable = false;
    state.started = false;
    state.stopping = false;
    // Completed last, so a waiting stop sees the run already ended.
    state.stopCompleter.complete();
}

// An empty job: once its turn on the chain has passed, so have the jobs queued before it.
QCoro::Task<void> drained()
{
    co_return;
}

// Waits for everything chained so far.
QCoro::Task<void> drainChain(StatePtr state)
{
    auto job = [] { return drained(); };
    auto draining = state->frameChain.enqueue(std::move(job));
    co_await std::move(draining);
}

void reachBoundary(const StatePtr &state, std::chrono::microseconds lost)
{
    if (state->boundaryReached)
        return;
    // Set before the callback and the stop, so chunks still queued behind this one cannot report a
    // second gap.
    state->boundaryReached = true;
    state->transportAvailable = false;
    if (state->args.onGap)
        invokeReportingErrors([&] { state->args.onGap(lost); });
    // Spawned, not awaited: this runs inside a job of the chain, and stopCapture waits for that
    // chain to drain, so awaiting it here would never finish.
    spawn(stopCapture(state, true));
}

// Sends one copy and zeroes it; false when the send failed (the failure has
// been reported and the transport counts as down).
QCoro::Task<bool> sendCopy(StatePtr state, PcmCopy copy)
{
    std::exception_ptr failure;
    try {
        // A missing callback takes the same path as a failed send: it is reported and the
        // transport goes down.
        if (!state->args.sendFrame)
            throw std::logic_error("Dictation capture has nowhere to send audio");
        auto sending = state->args.sendFrame(copy.bytes());
        co_await std::move(sending);
    } catch (...) {
        failure = std::current_exception();
    }
    // Reached after success and failure alike, and only once the send is done with the bytes.
    copy.release();
    if (!failure)
        co_return true;
    state->transportAvailable = false;
    reportError(state, failure);
    co_return false;
}

// Stores the chunk first and sends from the buffer afterwards, so a failed send leaves the audio
// there for a later replay.
QCoro::Task<void> routeChunk(StatePtr state, PcmCopy chunk)
{
    BoundedPcmReconnectBuffer &buffer = state->buffer;
    const qint64 size = chunk.size();
    // Without room the chunk is not stored, and its own duration is reported as lost.
    if (!buffer.makeRoomFor(size)) {
        chunk.release();
        reachBoundary(state, BoundedPcmReconnectBuffer::durationForBytes(size));
        co_return;
    }
    const std::chrono::microseconds overflow = buffer.add(QByteArrayView(chunk.bytes()));
    chunk.release();
    if (overflow.count() > 0) {
        reachBoundary(state, overflow);
        co_return;
    }
    if (state->transportAvailable) {
        PcmCopy live = buffer.latest();
        auto sending = sendCopy(state, std::move(live));
        const bool sent = co_await std::move(sending);
        // Set, not added, because counting begins with the chunk that failed. If a 3200-byte chunk
        // fails and two more of that size follow, the count goes 3200, 6400, 9600.
        if (!sent)
            state->unsentBytes = size; // still buffered; the replay sends it again
        co_return;
    }
    state->unsentBytes += size;
    // Exactly maxBytes is still accepted. Past it, the whole unsent amount is reported, not just
    // the excess, because the stop that follows clears the buffer.
    if (state->unsentBytes > BoundedPcmReconnectBuffer::maxBytes)
        reachBoundary(state, BoundedPcmReconnectBuffer::durationForBytes(state->unsentBytes));
}

// Everything buffered, oldest first: the new stream's timeline begins at the
// oldest unacknowledged byte. One chunk is copied at a time, so the replay
// never holds the buffer twice.
QCoro::Task<void> replay(StatePtr state)
{
    state->buffer.beginReplayTimeline();
    quint64 cursor = 0;
    // The flag is read again before each chunk, so losing the transport ends the replay after the
    // current send. Chunks captured meanwhile wait on the chain behind it.
    while (state->transportAvailable) {
        // The loop does not move the cursor itself; it relies on copyFrom to advance it and to
        // return nothing at the end.
        std::optional<PcmCopy> copy = state->buffer.copyFrom(cursor);
        if (!copy.has_value())
            co_return;
        auto sending = sendCopy(state, std::move(*copy));
        const bool sent = co_await std::move(sending);
        if (!sent)
            co_return;
    }
}

// Runs as a chained job, so the buffer is not trimmed in the middle of a replay.
QCoro::Task<void> acknowledge(StatePtr state, qint64 bytes)
{
    state->buffer.acknowledgeBytes(bytes);
    co_return;
}

// Chained behind the chunks the source delivered earlier, so those are routed before the buffer is
// cleared.
QCoro::Task<void> endAfterSource(StatePtr state, quint64 run, bool stopSource)
{
    // Checked before stopping, or a late job could stop the source of a newer run. endRun checks
    // again because the run may change while the stop is awaited.
    if (stopSource && state->run == run && state->started) {
        try {
            auto stopping = state->source->stop();
            co_await std::move(stopping);
        } catch (...) {
            // The run ends regardless; the source's own failure has been told.
        }
    }
    endRun(*state, run, true);
}

void queueChunk(const StatePtr &state, QByteArrayView chunk)
{
    if (state->stopping || state->disposed || chunk.isEmpty())
        return;
    // The view does not own its bytes, so they are copied before the job is queued. The lambda
    // passes state and copy on as parameters, which live in routeChunk's coroutine frame and do
    // not depend on the lambda surviving.
    auto job = [state, copy = PcmCopy(chunk, state->observer)]() mutable {
        return routeChunk(state, std::move(copy));
    };
    spawn(state->frameChain.enqueue(std::move(job)));
}

void sourceFailed(const StatePtr &state, quint64 run, std::exception_ptr error)
{
    // Reported at once, ahead of chunks still queued; only the end of the run waits its turn.
    reportError(state, error);
    auto job = [state, run] { return endAfterSource(state, run, true); };
    spawn(state->frameChain.enqueue(std::move(job)));
}

void sourceDone(const StatePtr &state, quint64 run)
{
    // A running stopCapture ends the run itself.
    if (state->stopping)
        return;
    // The source is stopped too, or it could never be started again.
    auto job = [state, run] { return endAfterSource(state, run, true); };
    spawn(state->frameChain.enqueue(std::move(job)));
}

DictationAudioListener listenerFor(const StatePtr &state, std::shared_ptr<Subscription> subscription,
                                   quint64 run)
{
    // Weak: the source, which the state owns, keeps the listener.
    std::weak_ptr<State> weak = state;
    DictationAudioListener listener;
    listener.onChunk = [weak, subscription](QByteArrayView chunk) {
        const StatePtr state = weak.lock();
        if (state != nullptr && subscription->active)
            queueChunk(state, chunk);
    };
    listener.onError = [weak, subscription, run](std::exception_ptr error) {
        const StatePtr state = weak.lock();
        if (state == nullptr || !subscription->active)
            return;
        // The first error or done ends the listening; whatever the source calls afterwards is
        // ignored.
        subscription->active = false;
        sourceFailed(state, run, error);
    };
    listener.onDone = [weak, subscription, run] {
        const StatePtr state = weak.lock();
        if (state == nullptr || !subscription->active)
            return;
        subscription->active = false;
        sourceDone(state, run);
    };
    return listener;
}

// Resets the run's fields before the source starts, because chunks may arrive while its start is
// still pending and queueChunk accepts them. The buffer is not cleared, so audio kept by
// stop(false) remains.
QCoro::Task<void> startCapture(StatePtr state)
{
    if (state->disposed)
        throw std::logic_error("Dictation capture is disposed");
    // The starting flag covers the wait below, when started is still false.
    if (state->started || state->starting)
        throw std::logic_error("Dictation capture is already started");
    state->transportAvailable = true;
    state->unsentBytes = 0;
    state->boundaryReached = false;
    // The previous run has completed the old one, and a wait on it would return at once.
    state->stopCompleter = OneShot();
    state->captureCalendar.reset();

    state->starting = true;
    const quint64 run = ++state->run;
    auto subscription = std::make_shared<Subscription>();
    try {
        auto starting = state->source->start(listenerFor(state, subscription, run));
        co_await std::move(starting);
    } catch (...) {
        // A source that failed to start may still call in; this makes the listener ignore it. With
        // starting cleared too, start can be tried again.
        subscription->active = false;
        state->starting = false;
        state->transportAvailable = false;
        throw;
    }
    state->starting = false;
    state->subscription = subscription;
    state->captureCalendar = state->source->captureCalendar();
    state->started = true;
}

// Stops the source, silences the listener, drains the chain and then ends the run. A failure is
// held until the end, so the run is closed either way, and the first one is rethrown.
QCoro::Task<void> stopCapture(StatePtr state, bool clearBufferedAudio)
{
    if (state->started && !state->stopping) {
        // From here queueChunk drops new chunks, while those already queued are still routed by
        // the drain below.
        state->stopping = true;
        const quint64 run = state->run;
        std::exception_ptr failure;
        try {
            auto stopping = state->source->stop();
            co_await std::move(stopping);
        } catch (...) {
            failure = std::current_exception();
        }
        cancelSubscription(*state);
        try {
            co_await drainChain(state);
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
        endRun(*state, run, clearBufferedAudio);
        if (failure)
            std::rethrow_exception(failure);
        co_return;
    }
    if (state->started && state->stopping) {
        // Copied because a new start replaces the one in the state. This caller waits for the end
        // of the run but does not receive the first caller's failure.
        const OneShot running = state->stopCompleter;
        co_await running.wait();
    }
    // Also reached when nothing is running, so stop(true) after stop(false) still clears the kept
    // audio.
    if (clearBufferedAudio)
        state->buffer.clear();
}

// The source is disposed even when stopping failed. The state is marked disposed before the first
// failure is rethrown, so a later call returns at once.
QCoro::Task<void> disposeCapture(StatePtr state)
{
    if (state->disposed)
        co_return;
    std::exception_ptr failure;
    try {
        auto stopping = stopCapture(state, true);
        co_await std::move(stopping);
    } catch (...) {
        failure = std::current_exception();
    }
    cancelSubscription(*state);
    try {
        auto disposing = state->source->dispose();
        co_await std::move(disposing);
    } catch (...) {
        if (!failure)
            failure = std::current_exception();
    }
    state->buffer.clear();
    state->disposed = true;
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<void> setAvailable(StatePtr state, bool available)
{
    if (!state->started || state->stopping || state->disposed)
        co_return;
    // Only a real change from up to down restarts the count; a repeated false keeps it.
    if (state->transportAvailable && !available)
        state->unsentBytes = 0;
    // Set before the replay is queued, because the replay loop runs only while it is true.
    state->transportAvailable = available;
    if (!available)
        co_return;
    auto job = [state] { return replay(state); };
    auto replaying = state->frameChain.enqueue(std::move(job));
    co_await std::move(replaying);
    // If a send failed during the replay the transport is down again, and the count must stand.
    if (state->transportAvailable)
        state->unsentBytes = 0;
}

QCoro::Task<void> acknowledgeAudio(StatePtr state, std::chrono::microseconds duration)
{
    if (duration.count() <= 0 || state->disposed)
        co_return;
    const qint64 bytes = BoundedPcmReconnectBuffer::bytesForDuration(duration);
    auto job = [state, bytes] { return acknowledge(state, bytes); };
    auto acknowledging = state->frameChain.enqueue(std::move(job));
    co_await std::move(acknowledging);
}

} // namespace

DictationCapture::~DictationCapture() = default;

DictationAudioCapture::DictationAudioCapture(DictationAudioCaptureArgs args,
                                             std::unique_ptr<DictationAudioSource> source)
    : m_state(std::make_shared<State>(std::move(args), std::move(source)))
{
    // Checked through the state because the parameter has been moved from. A constructor that
    // throws does not run the destructor, so dispose never meets a null source.
    if (m_state->source == nullptr)
        throw std::invalid_argument("Dictation capture needs an audio source");
}

DictationAudioCapture::~DictationAudioCapture()
{
    // Work still chained holds the state; the microphone must not outlive
    // its capture.
    if (!m_state->disposed)
        spawn(disposeCapture(m_state));
}

// Like the other asynchronous methods here, passes a copy of the state pointer, so the returned
// task does not depend on this object staying alive.
QCoro::Task<void> DictationAudioCapture::start()
{
    return startCapture(m_state);
}

QCoro::Task<void> DictationAudioCapture::stop(bool clearBufferedAudio)
{
    return stopCapture(m_state, clearBufferedAudio);
}

QCoro::Task<void> DictationAudioCapture::dispose()
{
    return disposeCapture(m_state);
}

QCoro::Task<void> DictationAudioCapture::setTransportAvailable(bool available)
{
    return setAvailable(m_state, available);
}

QCoro::Task<void> DictationAudioCapture::acknowledgeFinalizedAudio(std::chrono::microseconds duration)
{
    return acknowledgeAudio(m_state, duration);
}

// Acts at once, not through the chain, so chunks already queued are still added afterwards.
void DictationAudioCapture::discardBufferedAudio()
{
    m_state->buffer.clear();
    m_state->unsentBytes = 0;
}

std::chrono::microseconds DictationAudioCapture::bufferedDuration() const
{
    return m_state->buffer.bufferedDuration();
}

// Empty until a start has succeeded; the value outlasts a stop and is reset by the next start.
std::optional<CaptureCalendar> DictationAudioCapture::captureCalendar() const
{
    return m_state->captureCalendar;
}

// Stays true while a stop is in progress, until endRun.
bool DictationAudioCapture::isStarted() const
{
    return m_state->started;
}

bool DictationAudioCapture::isTransportAvailable() const
{
    return m_state->transportAvailable;
}

qint64 DictationAudioCapture::unsentBytes() const
{
    return m_state->unsentBytes;
}

const BoundedPcmReconnectBuffer &DictationAudioCapture::buffer() const
{
    return m_state->buffer;
}

// Replaces the shared observer's content in place, so the buffer and copies already queued see the
// new one.
void DictationAudioCapture::setReleaseObserver(PcmReleaseObserver observer)
{
    *m_state->observer = std::move(observer);
}

// The factory keeps a reference, so the microphone must outlive it.
DictationAudioFactory desktopDictationAudioFactory(MicrophoneRecorder &microphone)
{
    return [&microphone](DictationAudioCaptureArgs args) -> std::unique_ptr<DictationCapture> {
        return std::make_unique<DictationAudioCapture>(
            std::move(args), std::make_unique<DesktopRecordDictationAudioSource>(microphone));
    };
}

std::unique_ptr<DictationCapture> createDesktopDictationCapture(DictationAudioCaptureArgs args)
{
    return desktopDictationAudioFactory(RecordingPlatform::require().microphone())(std::move(args));
}

} // namespace np
