/*
 * Runs one dictation from draft recovery through streaming and reconnects to disposal. Final
 * transcripts coming from the transport are queued, stored through the API in batches,
 * acknowledged to the audio capture, rendered onto the draft and published as a new state. The
 * work is done in coroutines that hold the core by shared pointer, while callbacks hold it weakly.
 * Since anything may change during an await, they recheck `disposed`, `stopping` and `window`
 * afterwards; raising `window` gives up session work that is still under way. Prepare and flush
 * are shared runs, so callers that overlap join one run instead of starting a second.
 */
#include "app/dictation/dictation_lifecycle_controller.h"

#include "app/dictation/dictation_audio_source.h"
#include "app/dictation/dictation_lifecycle_core.h"
#include "app/net/api_exception.h"
#include "app/session/session_expired_exception.h"
#include "foundation/clock.h"
#include "foundation/format_exception.h"
#include "foundation/spawn.h"
#include "foundation/timer_factory.h"

#include <QRegularExpression>

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace np {

namespace {

using namespace std::chrono_literals;
using Status = DictationLifecycleStatus;
using EventType = DictationTransportEventType;

// The largest whole number a JSON number carries exactly; timeline positions
// stay within it.
constexpr qint64 kTimelineCeilingMs = qint64(1) << 53;

// A position before the start of the dictation becomes 0, so -250 gives 0, and one above the
// ceiling becomes the ceiling.
qint64 clampTimeline(qint64 ms)
{
    return std::clamp<qint64>(ms, 0, kTimelineCeilingMs);
}

// Cuts towards zero: 1999 microseconds count as 1 ms.
std::chrono::milliseconds toMs(std::chrono::microseconds duration)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(duration);
}

// Wall-clock time, which can be set back. Code that subtracts two of these values must therefore
// cope with a negative result, as elapsed() does by stopping at zero and persistResumeGap() by
// recording nothing.
QDateTime now()
{
    return Clock::current().now();
}

// Turns a failure into a code for the state, trying the most specific source first: the capture's
// own code, the server's code, then the HTTP status. A 503 without a usable server code gives
// DICTATION_HTTP_503. An API failure with neither leaves the try block and ends in the general
// code at the bottom. The exception's message is not passed on.
QString safeStartFailureCode(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const DictationAudioCaptureException &failure) {
        return failure.code();
    } catch (const ApiException &failure) {
        if (auto code = dictationServerCode(failure, DictationCodeShape::stage))
            return *code;
        if (isHttpFailureStatus(failure.statusCode()))
            return QString::fromLatin1("DICTATION_HTTP_%1").arg(failure.statusCode());
    } catch (const FormatException &) {
        return QString::fromLatin1("DICTATION_RESPONSE_INVALID");
    } catch (...) {
    }
    return QString::fromLatin1("DICTATION_START_FAILED");
}

// The counterpart of safeStartFailureCode for storing segments. Server codes get a prefix of 18
// characters, so with the persisted shape the result has at most 66.
QString safeSegmentPersistFailureCode(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const DictationPostPersistException &failure) {
        return failure.code();
    } catch (const SessionExpiredException &) {
        return QString::fromLatin1("DICTATION_AUTHENTICATION_REQUIRED");
    } catch (const ApiException &failure) {
        if (auto code = dictationServerCode(failure, DictationCodeShape::persisted))
            return QString::fromLatin1("DICTATION_SEGMENT_") + *code;
        if (isHttpFailureStatus(failure.statusCode()))
            return QString::fromLatin1("DICTATION_SEGMENT_HTTP_%1").arg(failure.statusCode());
    } catch (const FormatException &) {
        return QString::fromLatin1("DICTATION_SEGMENT_RESPONSE_INVALID");
    } catch (const std::invalid_argument &) {
        // An argument error is no state error, though the standard derives it from one.
    } catch (const std::logic_error &) {
        // Covers the state errors raised while draining, such as a missing note or session.
        return QString::fromLatin1("DICTATION_SEGMENT_CLIENT_STATE_INVALID");
    } catch (...) {
    }
    return QString::fromLatin1("DICTATION_SEGMENT_PERSIST_FAILED");
}

// Waits for a run that several callers may share. The error is read only after `done`, because
// sharedRun stores it before completing. Holding the run by value keeps it alive once its slot in
// the core is cleared. Each waiter gets the same exception.
QCoro::Task<void> awaitSharedRun(std::shared_ptr<DictationSharedRun> run)
{
    const OneShot done = run->done;
    co_await done.wait();
    if (run->error)
        std::rethrow_exception(run->error);
}

// Best effort: a report that fails changes nothing.
QCoro::Task<void> sendTransportReport(std::shared_ptr<DictationApiService> api, QString encounterId,
                                      QString event, std::optional<qint64> latencyMs, QString noteId,
                                      std::optional<QString> safeCode, QString sessionId)
{
    try {
        co_await api->recordTransportEvent(std::move(encounterId), std::move(event), latencyMs,
                                           std::move(noteId), std::move(safeCode), std::move(sessionId));
    } catch (...) {
    }
}

// Keeps the timeline positions only. The stream-relative times, the session id and the PHI spans
// stay with the upload, as rendering works on the whole dictation and not on one stream.
DictationFinalSegment segmentOf(const DictationFinalResultUpload &upload)
{
    DictationFinalSegment segment;
    segment.resultId = upload.resultId;
    segment.sequenceNo = int(upload.sequenceNo);
    segment.startMs = upload.startMs;
    segment.endMs = upload.endMs;
    segment.text = upload.finalText;
    segment.gap = upload.gap;
    segment.items = upload.items;
    return segment;
}

} // namespace

// Gives the server's code in trimmed upper case, so " draft_locked " becomes DRAFT_LOCKED, or
// nothing when it has the wrong shape. The two general codes are turned down too, which lets the
// callers fall back to the more telling HTTP status.
std::optional<QString> dictationServerCode(const ApiException &error, DictationCodeShape shape)
{
    if (!error.code().has_value())
        return std::nullopt;
    const QString code = error.code()->trimmed().toUpper();
    if (code == u"HTTP_ERROR" || code == u"FORBIDDEN")
        return std::nullopt;
    // A stage code may have up to 64 characters and a persisted one up to 48. Both must start with
    // a letter, so free text with blanks does not match.
    static const QRegularExpression stage(QString::fromLatin1("^[A-Z][A-Z0-9_]{0,63}$"));
    static const QRegularExpression persisted(QString::fromLatin1("^[A-Z][A-Z0-9_]{0,47}$"));
    if (!(shape == DictationCodeShape::stage ? stage : persisted).match(code).hasMatch())
        return std::nullopt;
    return code;
}

// Both ends count: 400 and 599 are failures, while 302 or 0 is not and leads the callers to their
// general code.
bool isHttpFailureStatus(int status)
{
    return status >= 400 && status <= 599;
}

// Tells a failure after the server accepted the batch from one before it. By the time drainPending
// throws this, the results have left the queue, so they must not be queued again.
DictationPostPersistException::DictationPostPersistException(QString code)
    : std::runtime_error("Dictation segments were persisted but could not be applied")
    , m_code(std::move(code))
{
}

// A signal more than an error: openFreshSession throws it when its window is no longer current.
// runStart and reconnect swallow it, because whoever raised `window` sets the state.
DictationWindowAbandonedException::DictationWindowAbandonedException()
    : std::logic_error("Dictation stream window was abandoned")
{
}

// Adds what is new in `output` to a draft the user may have edited. Say the generated text was
// "Pain in arm" (11), the user made it "Pain in left arm" (16) and the output is "Pain in arm
// today". The shift is 5, " today" is appended, and a new mark at 12 to 17 moves to 17 to 22.
DictationFormattedDraft mergeDictationAppend(const std::optional<DictationFormattedDraft> &previousGenerated,
                                             const std::optional<DictationFormattedDraft> &currentDraft,
                                             const DictationFormattedDraft &output)
{
    // Without an earlier rendering and a current draft there are no edits to keep, so the output
    // is taken whole.
    if (!previousGenerated.has_value() || !currentDraft.has_value())
        return output;
    const QString &previousText = previousGenerated->text;
    // The new part is cut off by length alone. If the old text were not an exact prefix, the cut
    // would fall in the wrong place and repeat or lose words.
    if (!output.text.startsWith(previousText))
        throw FormatException(QString::fromLatin1("Durable dictation text changed instead of appending"));
    const qint64 shift = qint64(currentDraft->text.size()) - qint64(previousText.size());

    DictationFormattedDraft merged;
    merged.formatterVersion = QString::fromLatin1(DictationFormatter::kFormatterVersion);
    const QStringView appended = QStringView(output.text).mid(previousText.size());
    merged.text.reserve(currentDraft->text.size() + appended.size());
    merged.text.append(currentDraft->text);
    merged.text.append(appended);

    // Marks rendered before are skipped by id, since the current draft has its own, already placed
    // copies. A mark that is gone from the current draft is not brought back either.
    QSet<QString> previousIds;
    previousIds.reserve(previousGenerated->marks.size());
    for (const DictationDraftMark &mark : previousGenerated->marks)
        previousIds.insert(mark.id);
    merged.marks.reserve(currentDraft->marks.size() + output.marks.size() - previousGenerated->marks.size());
    merged.marks.append(currentDraft->marks);
    for (const DictationDraftMark &mark : output.marks) {
        if (previousIds.contains(mark.id))
            continue;
        DictationDraftMark moved = mark;
        moved.start += shift;
        moved.end += shift;
        merged.marks.append(std::move(moved));
    }
    return merged;
}

// Does the work of mergeDictationAppend in place, by counts instead of ids, so the cost follows
// the size of the new part. `output` is the generated draft after the append, and the two sizes
// are those from before it. This needs new text and new marks to sit at the end of `output`, and
// neither size to exceed its present length.
void appendDictationExtension(DictationFormattedDraft &currentDraft, const DictationFormattedDraft &output,
                              qsizetype generatedTextSize, qsizetype generatedMarkCount)
{
    // Taken before the append below, which changes the size of the text. A draft of 16 characters
    // over 11 generated ones gives 5.
    const qint64 shift = qint64(currentDraft.text.size()) - qint64(generatedTextSize);
    if (currentDraft.formatterVersion != QLatin1String(DictationFormatter::kFormatterVersion))
        currentDraft.formatterVersion = QString::fromLatin1(DictationFormatter::kFormatterVersion);
    currentDraft.text.append(QStringView(output.text).sliced(generatedTextSize));
    for (qsizetype index = generatedMarkCount; index < output.marks.size(); ++index) {
        DictationDraftMark moved = output.marks[index];
        moved.start += shift;
        moved.end += shift;
        currentDraft.marks.append(std::move(moved));
    }
}

// ---- The core: state, session start and disposal ----

DictationLifecycleController::Core::Core(DictationLifecycleController &owner, Args args)
    : owner(&owner)
    , args(std::move(args))
    , formatter(this->args.formatterEnabled)
{
    // The parameter was moved from in the initialiser list and hides the member of the same name,
    // so the checks must go through `this->args`. The transport is a plain pointer that the core
    // does not own; it has to outlive the core's running work.
    if (!this->args.api)
        throw std::invalid_argument("Dictation lifecycle needs its API service");
    if (!this->args.audioFactory)
        throw std::invalid_argument("Dictation lifecycle needs an audio factory");
    if (this->args.transport == nullptr)
        throw std::invalid_argument("Dictation lifecycle needs a stream transport");
}

// The state is replaced before anyone is told, so a slot that calls state() sees the new one.
// `owner` is null once the controller is gone.
void DictationLifecycleController::Core::emitState(const DictationLifecycleState &next)
{
    state = next;
    states.add(state);
    if (owner)
        emit owner->stateChanged();
}

void DictationLifecycleController::Core::emitChange(const DictationLifecycleState::Change &change)
{
    emitState(state.copyWith(change));
}

// Called on entry and again after awaits, because the controller can be disposed of while a
// coroutine is suspended.
void DictationLifecycleController::Core::assertNotDisposed() const
{
    if (disposed)
        throw std::logic_error("Dictation lifecycle is disposed");
}

QString DictationLifecycleController::Core::requireNoteId() const
{
    if (!state.noteId.has_value())
        throw std::logic_error("Dictation draft is unavailable");
    return *state.noteId;
}

// Time on the dictation's timeline: what earlier runs came to plus the current run. With a base of
// 60 s and a capture begun 5 s ago it is 65 s. Without a running capture it stands still at the
// base.
std::chrono::milliseconds DictationLifecycleController::Core::elapsed() const
{
    if (!captureStartedAt.has_value())
        return elapsedBase;
    return elapsedBase + std::chrono::milliseconds(std::max<qint64>(0, captureStartedAt->msecsTo(now())));
}

// Age of the current stream session, not of the dictation: openFreshSession sets the start anew,
// also on a reconnect. The ticker checks it against the warning and the limit.
std::chrono::milliseconds DictationLifecycleController::Core::currentStreamElapsed() const
{
    if (!streamStartedAt.has_value())
        return 0ms;
    return std::chrono::milliseconds(std::max<qint64>(0, streamStartedAt->msecsTo(now())));
}

std::chrono::milliseconds DictationLifecycleController::Core::bufferedAudio() const
{
    return capture ? toMs(capture->bufferedDuration()) : 0ms;
}

QCoro::Task<void> DictationLifecycleController::Core::prepareDraft()
{
    const auto self = shared_from_this();
    const auto recovery = co_await args.api->recoverDraft(args.draftBinding, args.encounterId);
    assertNotDisposed();
    // When the user opened a particular draft, the recovery must give back that note in that very
    // version. Another version, even a newer one, is refused. Without a binding an empty recovery
    // is fine, and runStart then creates the note.
    if (args.draftBinding.has_value()) {
        if (!recovery.has_value() || recovery->noteId != args.draftBinding->noteId()
            || recovery->draftVersion != args.draftBinding->version())
            throw FormatException(QString::fromLatin1("Selected Dictation draft was not recovered"));
    }
    if (recovery.has_value())
        restoreRecoveredDraft(*recovery);
}

// Replaces the local history with the one stored on the server: segments, known ids, timeline and
// draft. Results still waiting in the queue are dropped.
void DictationLifecycleController::Core::restoreRecoveredDraft(const DictationDraftRecovery &recovery)
{
    if (recovery.encounterId != args.encounterId || recovery.patientId != args.patientId)
        throw FormatException(QString::fromLatin1("Recovered Dictation scope does not match"));

    // Everything is worked out first, so a recovery that cannot be rendered
    // leaves the local history as it was.
    QList<DictationFinalSegment> segments;
    segments.reserve(recovery.segments.size());
    QSet<QString> ids;
    for (const DictationRecoveredSegment &recovered : recovery.segments) {
        DictationFinalSegment segment;
        segment.resultId = recovered.resultId;
        segment.sequenceNo = int(recovered.sequenceNo);
        segment.startMs = recovered.startMs;
        segment.endMs = recovered.endMs;
        segment.text = recovered.finalText;
        segment.gap = recovered.gap;
        segment.items = recovered.items;
        ids.insert(segment.resultId);
        segments.append(std::move(segment));
    }
    // Throws on inconsistent segments, and must therefore stay ahead of the first change to a
    // member.
    DictationFormattedDraft generated = formatter.format(segments);
    // The stored text wins whenever there is one, so the user's edits survive. The plain rendering
    // is kept apart in `generatedDraft`, because later appends are measured against it and not
    // against the edited text.
    const QString attested = recovery.draftText.value_or(generated.text);
    DictationFormattedDraft shown =
        attested == generated.text ? generated : generated.withEditedText(attested);

    pendingFinals.clear();
    carriedAcknowledgement = 0us;
    // The timeline goes on where the last segment ended: an end of 42000 ms means the next audio
    // starts at 42 s. This must be read before `segments` is moved away below.
    elapsedBase = std::chrono::milliseconds(segments.isEmpty() ? 0 : segments.last().endMs);
    // Takes the recovered segments to be numbered from 0 without holes: after three of them the
    // next result gets number 3.
    nextSequenceNo = segments.size();
    generatedSegments = segments.size();
    finalSegments = std::move(segments);
    persistedResultIds = std::move(ids);
    generatedDraft = std::move(generated);
    draftVersion = recovery.draftVersion;
    draftDirty = false;

    DictationLifecycleState::Change change;
    change.noteId = recovery.noteId;
    change.elapsed = elapsedBase;
    change.formattedDraft = shown;
    change.noteAttested = attested;
    change.hasUnsavedDraft = false;
    change.isSavingDraft = false;
    change.clearDraftSaveError = true;
    if (recovery.crashBoundaryRecovered)
        change.errorCode = QString::fromLatin1("DICTATION_CRASH_GAP_RECOVERED");
    emitChange(change);
}

// Lets callers that overlap share one run per slot. The first one starts its `work`; later ones
// drop theirs, wait for the same run and get the same error.
QCoro::Task<void> DictationLifecycleController::Core::sharedRun(RunSlot slot,
                                                                std::function<QCoro::Task<void>()> work)
{
    const auto self = shared_from_this();
    auto run = this->*slot;
    if (!run) {
        run = std::make_shared<DictationSharedRun>();
        // Set before the work is spawned, so a call made while it runs finds the run and joins it.
        this->*slot = run;
        // Detached, so a caller that stops waiting never cancels the run the
        // others wait for; `work` lives in this frame until its task is done.
        const auto drive = [](std::shared_ptr<Core> core, RunSlot slot,
                              std::shared_ptr<DictationSharedRun> mine,
                              std::function<QCoro::Task<void>()> work) -> QCoro::Task<void> {
            try {
                QCoro::Task<void> working = work();
                co_await std::move(working);
            } catch (...) {
                mine->error = std::current_exception();
            }
            // The slot is freed before the waiters are woken. One that calls again at once then
            // starts a new run instead of joining the finished one. The comparison keeps a newer
            // run in the slot from being cleared.
            if (core.get()->*slot == mine)
                (core.get()->*slot).reset();
            mine->done.complete();
        };
        spawn(drive(self, slot, run, std::move(work)));
    }
    co_await awaitSharedRun(run);
}

QCoro::Task<void> DictationLifecycleController::Core::runPrepare()
{
    const auto self = shared_from_this();
    assertNotDisposed();
    if (prepared)
        co_return;
    // `prepared` is set only after prepareDraft has succeeded, so a failed preparation can be
    // tried again.
    std::function<QCoro::Task<void>()> work = [self]() -> QCoro::Task<void> {
        co_await self->prepareDraft();
        self->prepared = true;
    };
    QCoro::Task<void> joining = sharedRun(&Core::prepareRun, std::move(work));
    co_await std::move(joining);
}

// Starts from idle, or again after an error that came before a note existed. Once there is a note,
// an error sets `requiresResume` and this method refuses. A failure while preparing or opening
// goes to the caller through the error state that failClosed publishes.
QCoro::Task<void> DictationLifecycleController::Core::runStart()
{
    const auto self = shared_from_this();
    assertNotDisposed();
    const bool startable =
        state.status == Status::idle || (state.status == Status::error && !state.noteId.has_value());
    if (!startable)
        throw std::logic_error("Dictation has already started");

    DictationLifecycleState::Change preparing;
    preparing.status = Status::preparing;
    preparing.requiresResume = false;
    preparing.clearError = true;
    emitChange(preparing);

    // C++ allows no co_await inside a catch handler, so the error is kept here and handled after
    // the block. The other coroutines in this code do the same.
    std::exception_ptr failure;
    try {
        co_await runPrepare();
        // Preparing may have restored a note. Creating one only when none is there keeps the
        // encounter from getting a second draft.
        if (!state.noteId.has_value()) {
            const Note note = co_await args.api->createDraft(args.encounterId, args.patientId);
            assertNotDisposed();
            draftVersion = note.version;
            DictationLifecycleState::Change created;
            created.noteId = note.id;
            emitChange(created);
        }
        // Has to come before the session is opened, or events sent while connecting would find no
        // listener.
        ensureCaptureAndTransportSubscription();
        co_await openFreshSession(true);
    } catch (const DictationWindowAbandonedException &) {
        // Whoever gave the window up has already put the state right.
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        co_await failClosed(safeStartFailureCode(failure));
}

// Sets up the listener and the capture once; later sessions use the same ones. The callbacks hold
// the core weakly, because the core itself owns the capture and a strong reference would keep both
// alive for good.
void DictationLifecycleController::Core::ensureCaptureAndTransportSubscription()
{
    const std::weak_ptr<Core> weak = weak_from_this();
    if (!transportSubscribed) {
        transportSubscription = args.transport->events().listen([weak](const DictationTransportEvent &event) {
            if (const auto self = weak.lock())
                self->handleTransportEvent(event);
        });
        transportSubscribed = true;
    }
    if (!capture) {
        DictationAudioCaptureArgs captureArgs;
        DictationStreamTransport *transport = args.transport;
        captureArgs.sendFrame = [transport](QByteArray pcm) { return transport->sendPcm(std::move(pcm)); };
        captureArgs.onGap = [weak](std::chrono::microseconds lost) {
            if (const auto self = weak.lock())
                spawn(self->handleReconnectBoundary(lost));
        };
        captureArgs.onError = [weak](std::exception_ptr) {
            if (const auto self = weak.lock())
                spawn(self->reconnect(QString::fromLatin1("websocket_error")));
        };
        capture = args.audioFactory(std::move(captureArgs));
        if (!capture)
            throw std::logic_error("Dictation audio capture is unavailable");
    }
}

// Issues a session, connects it and lets audio flow into it. With `freshCapture` the microphone
// run starts anew, after gaps from an earlier stop have been stored. Without it, a reconnect swaps
// the stream under a capture that keeps running. Throws DictationWindowAbandonedException when
// another caller took over during an await.
QCoro::Task<void>
DictationLifecycleController::Core::openFreshSession(bool freshCapture, QString transportEvent,
                                                     std::function<qint64()> transportLatencyMs)
{
    const auto self = shared_from_this();
    // A fresh capture run starts a new stream era: a reconnect still waiting
    // for the previous window must not open one beside it.
    if (freshCapture)
        ++window;
    const quint64 mine = window;
    const auto checkStillMine = [this, mine, freshCapture] {
        assertNotDisposed();
        // A reconnect also yields to a pause or finish that began meanwhile.
        if (window != mine || (!freshCapture && stopping))
            throw DictationWindowAbandonedException();
    };

    const QString noteId = requireNoteId();
    const DictationStreamSession session = co_await args.api->issueStreamSession(args.encounterId, noteId);
    checkStillMine();
    // Stored before connecting, so that failClosed can revoke the session, or the next reconnect
    // attempt close it, when connect() fails.
    streamSession = session;
    streamStartedAt = now();
    DictationLifecycleState::Change issued;
    issued.sessionId = session.sessionId;
    emitChange(issued);

    co_await args.transport->connect(session);
    checkStillMine();
    // Read once the connection stands and before buffered audio is let through, because the
    // reconnect latency takes the buffered amount into account.
    std::optional<qint64> latency;
    if (transportLatencyMs)
        latency = transportLatencyMs();

    // Maps stream time to dictation time. Buffered audio is sent into the new stream first, so
    // stream time 0 lies that far in the past. At 90000 ms elapsed with 4000 ms buffered the
    // offset is 86000, and a result at 1000 to 2500 in the stream lands at 87000 to 88500.
    const auto placeWindow = [this] {
        streamOffsetMs = clampTimeline(elapsed().count() - bufferedAudio().count());
        lastFinalStreamEndMs = 0;
    };
    // Order matters. Both gaps start at `elapsedBase` and move it forward, the failed capture
    // coming before the pause that followed it. The window can be placed only when they are done,
    // since its offset is taken from elapsed().
    if (freshCapture) {
        co_await persistFailedCaptureGap(session);
        checkStillMine();
        co_await persistResumeGap(session);
        checkStillMine();
        placeWindow();
        captureStartedAt = now();
        co_await capture->start();
        checkStillMine();
        startTicker();
    } else {
        // The offset depends on how much audio is still buffered, so it is fixed before the
        // capture may send again.
        placeWindow();
        co_await capture->setTransportAvailable(true);
        checkStillMine();
    }

    DictationLifecycleState::Change capturing;
    capturing.status = Status::capturing;
    capturing.warnedAtTwelveMinutes = false;
    capturing.requiresResume = false;
    capturing.clearError = true;
    emitChange(capturing);
    recordTransportEvent(transportEvent, latency);
}

// Ends the capture and the session and leaves the state in error with `code`. Each shutdown step
// swallows its own failure, so the later ones still run. A second call during the first returns at
// once, and the first code stands.
QCoro::Task<void> DictationLifecycleController::Core::failClosed(QString code)
{
    const auto self = shared_from_this();
    if (disposed || failing)
        co_return;
    failing = true;
    // Remembers whether a stop was already under way, as its owner resets the flag itself. Only a
    // stop begun here is undone at the end.
    const bool wasStopping = std::exchange(stopping, true);
    ++window;
    // Read before the awaits below, during which the clock runs on although capture is ending.
    const std::chrono::milliseconds elapsedNow = elapsed();
    ticker.reset();
    if (flushTimer)
        flushTimer->stop();

    std::exception_ptr unexpected;
    try {
        if (capture) {
            try {
                co_await capture->stop(true);
            } catch (...) {
            }
            try {
                capture->discardBufferedAudio();
            } catch (...) {
            }
        }
        try {
            co_await args.transport->close();
        } catch (...) {
        }
        const std::optional<DictationStreamSession> session = streamSession;
        const std::optional<QString> noteId = state.noteId;
        if (session.has_value() && noteId.has_value()) {
            try {
                co_await args.api->revokeSession(args.encounterId, *noteId, code.toLower(),
                                                 session->sessionId);
            } catch (...) {
            }
        }
        elapsedBase = elapsedNow;
        // Marks how far the failed capture had come. persistFailedCaptureGap stores a gap only if
        // `elapsedBase` is lower by then, as after restoreRecoveredDraft has set it back to the
        // last segment's end. With a mark of 60000 and a last end of 42000 the gap covers 42000 to
        // 60000.
        if (state.noteId.has_value()) {
            failedCaptureEndMs = elapsedNow.count();
            needsReconcile = true;
        }
        streamSession.reset();
        captureStartedAt.reset();
        streamStartedAt.reset();
        DictationLifecycleState::Change failed;
        failed.status = Status::error;
        failed.clearSessionId = true;
        // With a note the dictation has to be resumed; without one it can simply be started again,
        // which is the condition runStart checks.
        failed.requiresResume = state.noteId.has_value();
        failed.errorCode = code;
        emitChange(failed);
    } catch (...) {
        unexpected = std::current_exception();
    }
    failing = false;
    if (!wasStopping)
        stopping = false;
    if (unexpected)
        std::rethrow_exception(unexpected);
}

// Saves the draft, then shuts everything down; failures along the way are swallowed. A second call
// returns at once, without waiting for the first to end.
QCoro::Task<void> DictationLifecycleController::Core::runDispose()
{
    const auto self = shared_from_this();
    if (disposeStarted)
        co_return;
    disposeStarted = true;
    if (draftSaveTimer)
        draftSaveTimer->stop();
    // Comes before `disposed` is set, since that flag makes much of the core refuse its work.
    try {
        co_await runSaveDraftNow();
    } catch (...) {
    }

    // Copied after the save and before the shutdown, because the revocation further down needs
    // both after several awaits.
    const std::optional<DictationStreamSession> session = streamSession;
    const std::optional<QString> noteId = state.noteId;
    disposed = true;
    stopping = true;
    ++window;
    ticker.reset();
    flushTimer.reset();
    draftSaveTimer.reset();

    // Cancelled before the transport is closed, so the close made here is not taken for a lost
    // connection.
    transportSubscription.cancel();
    if (capture) {
        try {
            co_await capture->dispose();
        } catch (...) {
        }
    }
    try {
        co_await args.transport->close();
    } catch (...) {
    }
    if (session.has_value() && noteId.has_value() && !noteId->isEmpty()) {
        try {
            co_await args.api->revokeSession(args.encounterId, *noteId,
                                             QString::fromLatin1("client_disposed"), session->sessionId);
        } catch (...) {
        }
    }

    streamSession.reset();
    captureStartedAt.reset();
    streamStartedAt.reset();
    resumeGapStartedAt.reset();
    pendingFinals.clear();
    finalSegments.clear();
    persistedResultIds.clear();
    carriedAcknowledgement = 0us;
    generatedDraft.reset();
    generatedSegments = 0;
    states.close();
}

// ---- Streaming, segments and reconnect ----

void DictationLifecycleController::Core::handleTransportEvent(const DictationTransportEvent &event)
{
    // Lost connections lead to a reconnect, while an exceeded limit, a refused authorisation or a
    // signing failure ends the capture. The report is sent before either is spawned, while
    // `streamSession` still names the session it is about.
    if (disposed)
        return;
    switch (event.type) {
    case EventType::connected:
        break;
    case EventType::transcript:
        if (event.transcript.has_value())
            handleTranscript(*event.transcript);
        break;
    case EventType::idleClose:
        recordTransportEvent(QString::fromLatin1("idle_close"));
        spawn(reconnect(QString::fromLatin1("idle_close")));
        break;
    case EventType::limitExceeded:
        recordTransportEvent(QString::fromLatin1("limit_exceeded"));
        spawn(failClosed(QString::fromLatin1("DICTATION_STREAM_LIMIT_EXCEEDED")));
        break;
    case EventType::authorizationFailure:
        recordTransportEvent(QString::fromLatin1("authorization_failure"));
        spawn(failClosed(QString::fromLatin1("DICTATION_STREAM_AUTHORIZATION_FAILED")));
        break;
    case EventType::signingFailure:
        recordTransportEvent(QString::fromLatin1("signing_failure"));
        spawn(failClosed(QString::fromLatin1("DICTATION_STREAM_SIGNING_FAILED")));
        break;
    case EventType::error:
        recordTransportEvent(QString::fromLatin1("websocket_error"), std::nullopt, event.safeCode);
        spawn(reconnect(event.safeCode.value_or(QString::fromLatin1("websocket_error"))));
        break;
    case EventType::closed:
        // While stopping, the close is the expected end of the stream and needs no reconnect.
        if (!stopping)
            spawn(reconnect(QString::fromLatin1("websocket_error")));
        break;
    }
}

// Queues a final result for storing, or shows a partial one. Partials only replace the preview
// text and are never stored. A final result without a session, id or text, or with impossible
// times, fails the dictation closed.
void DictationLifecycleController::Core::handleTranscript(const DictationTranscriptEvent &transcript)
{
    if (transcript.isPartial) {
        DictationLifecycleState::Change partial;
        partial.partialText = transcript.transcript;
        emitChange(partial);
        return;
    }
    if (!streamSession.has_value() || transcript.resultId.isEmpty() || transcript.transcript.isEmpty()
        || transcript.startMs < 0 || transcript.endMs < transcript.startMs) {
        spawn(failClosed(QString::fromLatin1("DICTATION_RESULT_INVALID")));
        return;
    }

    // A final result settles the audio since the end of the previous one, silence included: after
    // an end at 5000 ms, one ending at 8200 acknowledges 3200 ms. The clamp makes it 0 when the
    // result ends earlier than the last.
    const qint64 acknowledgedMs =
        std::clamp<qint64>(transcript.endMs - lastFinalStreamEndMs, 0, transcript.endMs);
    lastFinalStreamEndMs = transcript.endMs;
    const std::chrono::microseconds acknowledged = std::chrono::milliseconds(acknowledgedMs);

    // The service may finalise the same result twice. A second copy would
    // take a sequence number the server never stores (it counts a duplicate),
    // leaving a hole before the next result; its audio is still heard, so it
    // is acknowledged with the next append.
    const bool held = persistedResultIds.contains(transcript.resultId)
                      || std::any_of(pendingFinals.cbegin(), pendingFinals.cend(),
                                     [&](const DictationPendingFinalResult &pending) {
                                         return pending.upload.resultId == transcript.resultId;
                                     });
    if (held) {
        carriedAcknowledgement += acknowledged;
    } else {
        DictationFinalResultUpload upload;
        upload.awsSessionId = streamSession->awsSessionId;
        upload.resultId = transcript.resultId;
        // The number is taken here and raised only after queueing, so numbers follow the order of
        // the queue without holes.
        upload.sequenceNo = nextSequenceNo;
        upload.startMs = clampTimeline(transcript.startMs + streamOffsetMs);
        upload.endMs = clampTimeline(transcript.endMs + streamOffsetMs);
        upload.streamStartMs = transcript.startMs;
        upload.streamEndMs = transcript.endMs;
        upload.finalText = transcript.transcript;
        upload.items = transcript.items;
        upload.phiSpans = transcript.phiSpans;
        DictationPendingFinalResult pending{upload, segmentOf(upload), acknowledged};
        pendingFinals.append(std::move(pending));
        ++nextSequenceNo;
    }

    // The final text takes the place of the preview, also when the result was a repeat.
    DictationLifecycleState::Change cleared;
    cleared.partialText = QString();
    emitChange(cleared);
    if (transcript.latencyMs.has_value())
        recordTransportEvent(QString::fromLatin1("final_result"), transcript.latencyMs);
    scheduleFlush();
}

// Creates the timer on first use and starts it after a final result, so results that come close
// together can go out in one batch. Nobody awaits a flush begun by the timer, so a failure is
// turned into a fail-close here.
void DictationLifecycleController::Core::scheduleFlush()
{
    if (!flushTimer) {
        const std::weak_ptr<Core> weak = weak_from_this();
        flushTimer = TimerFactory::current().createTimer(TimerMode::SingleShot, [weak] {
            const auto self = weak.lock();
            if (!self)
                return;
            spawn([self]() -> QCoro::Task<void> {
                std::exception_ptr failure;
                try {
                    co_await self->runFlushPending();
                } catch (...) {
                    failure = std::current_exception();
                }
                if (failure)
                    co_await self->failClosed(safeSegmentPersistFailureCode(failure));
            });
        });
    }
    flushTimer->start(DictationLifecycleController::flushDelay);
}

// The timer, a reconnect and the gap handlers may ask for a flush at the same time. Sharing one
// run keeps two drains from sending the same batch.
QCoro::Task<void> DictationLifecycleController::Core::runFlushPending()
{
    const auto self = shared_from_this();
    std::function<QCoro::Task<void>()> work = [self]() -> QCoro::Task<void> { return self->drainPending(); };
    QCoro::Task<void> joining = sharedRun(&Core::flushRun, std::move(work));
    co_await std::move(joining);
}

// Stores queued results until the queue is empty, including those that arrive meanwhile. For each
// batch the order is: store, unqueue, acknowledge the audio, render. If storing fails, the batch
// stays queued for another try.
QCoro::Task<void> DictationLifecycleController::Core::drainPending()
{
    const auto self = shared_from_this();
    while (!pendingFinals.isEmpty()) {
        const QString noteId = requireNoteId();
        if (!streamSession.has_value())
            throw std::logic_error("No active dictation session");

        // A copy, because handleTranscript may extend the queue during the await. Only this batch
        // is removed afterwards.
        const QList<DictationPendingFinalResult> batch = pendingFinals;
        QList<DictationFinalResultUpload> uploads;
        uploads.reserve(batch.size());
        for (const DictationPendingFinalResult &pending : batch)
            uploads.append(pending.upload);
        const DictationAppendReceipt receipt = co_await args.api->appendFinalResults(
            args.encounterId, noteId, uploads, streamSession->sessionId);
        if (disposed)
            co_return;
        // Every result sent must be accounted for. Of five, four inserted and one duplicate is
        // complete; four and none throws, with the batch still in the queue.
        if (receipt.insertedCount + receipt.duplicateCount != batch.size())
            throw FormatException(QString::fromLatin1("Incomplete dictation append acknowledgement"));
        // The queue may have been emptied during the await, as restoreRecoveredDraft does, so no
        // more is removed than is there.
        pendingFinals.remove(0, std::min(batch.size(), pendingFinals.size()));

        std::chrono::microseconds acknowledged = std::exchange(carriedAcknowledgement, 0us);
        for (const DictationPendingFinalResult &pending : batch) {
            acknowledged += pending.acknowledgedAudio;
            // A result already in the history adds its audio to the acknowledgement but not its
            // text to the draft a second time.
            if (persistedResultIds.contains(pending.segment.resultId))
                continue;
            persistedResultIds.insert(pending.segment.resultId);
            finalSegments.append(pending.segment);
        }

        // Audio is acknowledged only after the server has taken its text. Should the
        // acknowledgement fail, the results are stored all the same, which the exception type
        // tells the caller.
        if (capture && acknowledged > 0us) {
            std::exception_ptr failure;
            try {
                co_await capture->acknowledgeFinalizedAudio(acknowledged);
            } catch (...) {
                failure = std::current_exception();
            }
            if (failure)
                throw DictationPostPersistException(
                    QString::fromLatin1("DICTATION_AUDIO_ACKNOWLEDGEMENT_FAILED"));
        }

        DictationFormattedDraft merged;
        try {
            merged = renderNewSegments();
        } catch (...) {
            throw DictationPostPersistException(QString::fromLatin1("DICTATION_DRAFT_RENDER_FAILED"));
        }
        DictationLifecycleState::Change rendered;
        // Must be read before `merged` is moved into the change on the next line.
        rendered.noteAttested = merged.text;
        rendered.formattedDraft = std::move(merged);
        emitChange(rendered);

        if (state.noteId.has_value())
            markDraftDirty();
    }
}

// Renders the segments not yet in the generated draft and returns the draft to show, with the
// user's edits kept. On success the caller must publish the result before it awaits anything,
// because the draft in the state may have been moved out.
DictationFormattedDraft DictationLifecycleController::Core::renderNewSegments()
{
    if (!generatedDraft) {
        DictationFormattedDraft output = formatter.format(finalSegments);
        DictationFormattedDraft merged = mergeGeneratedAppend(output);
        generatedDraft = std::move(output);
        generatedSegments = finalSegments.size();
        return merged;
    }
    // A drain appends a few segments to a dictation of thousands: only those
    // are rendered, onto the generated draft in place.
    const qsizetype textSize = generatedDraft->text.size();
    // Both sizes are taken before formatAppend extends the draft. They mark where the new part
    // begins, and what to cut back to if the append below fails.
    const qsizetype markCount = generatedDraft->marks.size();
    const std::optional<int> lastSequenceNo =
        generatedSegments > 0 ? std::optional<int>(finalSegments[generatedSegments - 1].sequenceNo)
                              : std::nullopt;
    // No id is checked against the rendered ones: persistedResultIds let none
    // of those into finalSegments again.
    formatter.formatAppend(*generatedDraft, {}, lastSequenceNo, finalSegments.sliced(generatedSegments));
    const qsizetype segmentsBefore = std::exchange(generatedSegments, finalSegments.size());
    if (!state.formattedDraft)
        return *generatedDraft;

    // The state's draft is replaced by the result: taken out of the state,
    // with the attested text that shares its buffer let go, it grows in
    // place unless a listener still holds it.
    DictationFormattedDraft current = std::move(*state.formattedDraft);
    // When the attested text shares its buffer with the draft, even this local copy would force
    // the append to duplicate the whole text. It is cleared for that reason and can be rebuilt
    // from the draft.
    QString attested = std::exchange(state.noteAttested, QString());
    const bool attestedIsDraft = attested.isSharedWith(current.text);
    if (attestedIsDraft)
        attested.clear();
    const qsizetype draftSize = current.text.size();
    const qsizetype draftMarks = current.marks.size();
    try {
        appendDictationExtension(current, *generatedDraft, textSize, markCount);
    } catch (...) {
        // Out of memory: the state and the generated draft are put back as
        // they were, so nothing half appended is ever saved.
        current.text.truncate(draftSize);
        current.marks.resize(draftMarks);
        state.noteAttested = attestedIsDraft ? current.text : attested;
        state.formattedDraft = std::move(current);
        generatedDraft->text.truncate(textSize);
        generatedDraft->marks.resize(markCount);
        generatedSegments = segmentsBefore;
        throw;
    }
    return current;
}

DictationFormattedDraft
DictationLifecycleController::Core::mergeGeneratedAppend(const DictationFormattedDraft &output) const
{
    return mergeDictationAppend(generatedDraft, state.formattedDraft, output);
}

// Replaces a lost stream by a new session while the capture keeps running, and tries again until
// that succeeds or the window is given up. It does not raise `window` itself, so a changed number
// means that someone else took over.
QCoro::Task<void> DictationLifecycleController::Core::reconnect(QString reason)
{
    const auto self = shared_from_this();
    if (stopping || disposed || !streamSession.has_value())
        co_return;
    // Only one reconnect runs at a time. A further request is remembered by its first reason and
    // looked at when the current one ends.
    if (reconnecting) {
        if (!queuedReconnectReason.has_value())
            queuedReconnectReason = reason;
        co_return;
    }
    reconnecting = true;
    const quint64 mine = window;
    // Taken from the clock's elapsed time, unlike now(), as only the length of the wait matters
    // here.
    const std::chrono::milliseconds startedAt = Clock::current().elapsed();
    // An audio gap, a fail-close, a pause or a fresh window gives up the
    // window this reconnect replaces; it then leaves without opening one.
    const auto abandoned = [this, mine] { return window != mine || !streamSession.has_value(); };
    const auto over = [&] { return stopping || disposed || abandoned(); };

    std::exception_ptr outside;
    try {
        DictationLifecycleState::Change reconnectingChange;
        reconnectingChange.status = Status::reconnecting;
        reconnectingChange.errorCode = reason;
        emitChange(reconnectingChange);
        if (capture)
            co_await capture->setTransportAvailable(false);

        std::chrono::milliseconds delay = DictationLifecycleController::firstReconnectDelay;
        while (!over()) {
            bool opened = false;
            try {
                const std::optional<DictationStreamSession> session = streamSession;
                // The steps depend on each other: the flush sends its uploads under
                // `streamSession`, so it must end before that session is closed and before
                // openFreshSession puts a new one in its place.
                co_await args.transport->close();
                // The old window's finals belong to the old session.
                co_await runFlushPending();
                if (over())
                    break;
                if (session.has_value()) {
                    co_await args.api->closeSession(args.encounterId, requireNoteId(), session->sessionId);
                    if (over())
                        break;
                }
                // Reports the larger of the waiting time and the buffered audio: 1500 ms of
                // waiting with 2200 ms buffered gives 2200.
                const std::function<qint64()> latency = [this, startedAt] {
                    const qint64 waited = (Clock::current().elapsed() - startedAt).count();
                    return std::max(waited, qint64(bufferedAudio().count()));
                };
                co_await openFreshSession(false, QString::fromLatin1("reconnect"), latency);
                opened = true;
            } catch (...) {
            }
            if (opened || over())
                break;
            co_await TimerFactory::current().sleep(delay);
            // The wait doubles after each failed attempt until it reaches the longest delay.
            // `over` is checked again after each sleep, so a pause or disposal in between ends the
            // loop.
            delay = std::min(delay * 2, DictationLifecycleController::longestReconnectDelay);
        }
    } catch (...) {
        outside = std::current_exception();
    }

    // Cleared before the queued request is spawned, which would otherwise only queue itself again.
    reconnecting = false;
    const std::optional<QString> queued = std::exchange(queuedReconnectReason, std::nullopt);
    if (queued.has_value() && !stopping && !disposed && streamSession.has_value())
        spawn(reconnect(*queued));
    if (outside)
        std::rethrow_exception(outside);
}

// Handles audio the capture has lost: stores a gap for it, closes the session and asks the user to
// resume. If the gap cannot be stored, the dictation fails closed instead.
QCoro::Task<void> DictationLifecycleController::Core::handleReconnectBoundary(std::chrono::microseconds lost)
{
    const auto self = shared_from_this();
    if (disposed || stopping)
        co_return;
    // The pause starts here; persistResumeGap later measures from this moment to the resume.
    resumeGapStartedAt = now();
    const std::chrono::milliseconds elapsedNow = elapsed();
    // Keeps closing the transport from setting off a reconnect, and makes one already running give
    // up.
    stopping = true;
    ++window;
    ticker.reset();

    std::exception_ptr failure;
    if (streamSession.has_value()) {
        try {
            const DictationStreamSession session = *streamSession;
            const qint64 elapsedMs = elapsedNow.count();
            const qint64 lostMs = toMs(lost).count();
            // With 90000 ms elapsed, 3000 ms lost and a stream offset of 86000, the gap runs from
            // 87000 to 90000 on the timeline and from 1000 to 4000 within the stream.
            const qint64 streamEnd = clampTimeline(elapsedMs - streamOffsetMs);
            DictationFinalResultUpload upload;
            upload.awsSessionId = session.awsSessionId;
            upload.sequenceNo = nextSequenceNo;
            // A gap has no id from the speech service. Session and sequence number make one that
            // stays the same when the upload is sent again.
            upload.resultId = QString::fromLatin1("gap-%1-%2").arg(session.sessionId).arg(upload.sequenceNo);
            upload.startMs = std::max<qint64>(0, elapsedMs - lostMs);
            upload.endMs = elapsedMs;
            upload.streamStartMs = std::max<qint64>(0, streamEnd - lostMs);
            upload.streamEndMs = streamEnd;
            upload.gap = true;
            const DictationPendingFinalResult pending{upload, segmentOf(upload), 0us};
            pendingFinals.append(pending);
            ++nextSequenceNo;
            co_await runFlushPending();
            co_await args.api->closeSession(args.encounterId, requireNoteId(), session.sessionId);
        } catch (...) {
            failure = std::current_exception();
        }
    }

    // Used after success and after failure. `stopping` is released last, when no session is left
    // to reconnect. `elapsedBase` takes the time read at the start, so the awaits in between do
    // not lengthen the dictation.
    const auto cleanUp = [this, elapsedNow]() -> QCoro::Task<void> {
        try {
            co_await args.transport->close();
        } catch (...) {
        }
        if (capture)
            capture->discardBufferedAudio();
        elapsedBase = elapsedNow;
        captureStartedAt.reset();
        streamStartedAt.reset();
        streamSession.reset();
        stopping = false;
    };

    if (failure) {
        std::exception_ptr failCloseError;
        try {
            co_await failClosed(QString::fromLatin1("DICTATION_GAP_PERSIST_FAILED"));
        } catch (...) {
            failCloseError = std::current_exception();
        }
        co_await cleanUp();
        if (failCloseError)
            std::rethrow_exception(failCloseError);
        co_return;
    }
    co_await cleanUp();
    DictationLifecycleState::Change gap;
    gap.status = Status::requiresResume;
    gap.clearSessionId = true;
    gap.requiresResume = true;
    gap.errorCode = QString::fromLatin1("DICTATION_AUDIO_GAP");
    emitChange(gap);
}

// Stores the time between the loss of audio and the resume as a gap, and moves the timeline past
// it. With a base of 90000 ms and 20 s of pause, the gap runs from 90000 to 110000 and capture
// goes on from 110000.
QCoro::Task<void> DictationLifecycleController::Core::persistResumeGap(const DictationStreamSession &session)
{
    const auto self = shared_from_this();
    // Taken out at once, so the same pause is not recorded twice.
    const std::optional<QDateTime> stoppedAt = std::exchange(resumeGapStartedAt, std::nullopt);
    if (!stoppedAt.has_value())
        co_return;
    const qint64 stoppedMs = stoppedAt->msecsTo(now());
    if (stoppedMs <= 0)
        co_return;
    DictationFinalResultUpload upload;
    upload.awsSessionId = session.awsSessionId;
    upload.sequenceNo = nextSequenceNo;
    upload.resultId = QString::fromLatin1("resume-gap-%1-%2").arg(session.sessionId).arg(upload.sequenceNo);
    upload.startMs = elapsedBase.count();
    upload.endMs = clampTimeline(elapsedBase.count() + stoppedMs);
    upload.gap = true;
    const DictationPendingFinalResult pending{upload, segmentOf(upload), 0us};
    pendingFinals.append(pending);
    ++nextSequenceNo;
    co_await runFlushPending();
    // Moved only after the flush, so the timeline stays put when the flush throws.
    elapsedBase = std::chrono::milliseconds(upload.endMs);
    DictationLifecycleState::Change moved;
    moved.elapsed = elapsedBase;
    emitChange(moved);
}

// Fills the stretch between the last stored segment and the point where a failed capture stopped.
// There is nothing to store when the timeline already reaches that point.
QCoro::Task<void>
DictationLifecycleController::Core::persistFailedCaptureGap(const DictationStreamSession &session)
{
    const auto self = shared_from_this();
    const std::optional<qint64> endMs = std::exchange(failedCaptureEndMs, std::nullopt);
    if (!endMs.has_value() || *endMs <= elapsedBase.count())
        co_return;
    DictationFinalResultUpload upload;
    upload.awsSessionId = session.awsSessionId;
    upload.sequenceNo = nextSequenceNo;
    upload.resultId =
        QString::fromLatin1("failed-capture-gap-%1-%2").arg(session.sessionId).arg(upload.sequenceNo);
    upload.startMs = elapsedBase.count();
    upload.endMs = *endMs;
    upload.gap = true;
    const DictationPendingFinalResult pending{upload, segmentOf(upload), 0us};
    pendingFinals.append(pending);
    ++nextSequenceNo;
    co_await runFlushPending();
    elapsedBase = std::chrono::milliseconds(upload.endMs);
    DictationLifecycleState::Change moved;
    moved.elapsed = elapsedBase;
    emitChange(moved);
}

void DictationLifecycleController::Core::startTicker()
{
    const std::weak_ptr<Core> weak = weak_from_this();
    ticker = TimerFactory::current().startPeriodic(DictationLifecycleController::tickerInterval, [weak] {
        const auto self = weak.lock();
        if (!self || self->disposed)
            return;
        const std::chrono::milliseconds streamRun = self->currentStreamElapsed();
        DictationLifecycleState::Change tick;
        tick.elapsed = self->elapsed();
        // Once set, the warning stays on for this stream, until openFreshSession resets it for the
        // next.
        tick.warnedAtTwelveMinutes =
            self->state.warnedAtTwelveMinutes || streamRun >= DictationLifecycleController::streamWarning;
        self->emitChange(tick);
        // A pause already under way has set `stopping`, so later ticks do not ask for another.
        if (streamRun >= DictationLifecycleController::streamLimit && !self->stopping && self->owner) {
            // The pause ends in paused or, when stopping fails, in error with
            // its own code; nobody waits for it here.
            const QPointer<DictationLifecycleController> owner = self->owner;
            spawn([owner]() -> QCoro::Task<void> {
                try {
                    if (owner)
                        co_await owner->pause();
                } catch (...) {
                }
            });
        }
    });
}

// Sends a report without waiting for it; without a session or note it is dropped. The ids are read
// at the call, so a session cleared afterwards does not matter to the report.
void DictationLifecycleController::Core::recordTransportEvent(QString event, std::optional<qint64> latencyMs,
                                                              std::optional<QString> safeCode)
{
    if (!streamSession.has_value() || !state.noteId.has_value())
        return;
    spawn(sendTransportReport(args.api, args.encounterId, std::move(event), latencyMs, *state.noteId,
                              std::move(safeCode), streamSession->sessionId));
}

// ---- The controller ----

DictationLifecycleController::DictationLifecycleController(Args args, QObject *parent)
    : QObject(parent)
    , m_core(std::make_shared<Core>(*this, std::move(args)))
{
}

// A destructor cannot await, so it only cuts the running work off: timers stop, events no longer
// arrive and the window is given up. To have the draft saved and the session revoked, await
// dispose() before the controller is destroyed.
DictationLifecycleController::~DictationLifecycleController()
{
    // Work still running holds the core; it must find nothing to act on.
    m_core->owner = nullptr;
    m_core->disposed = true;
    m_core->stopping = true;
    ++m_core->window;
    m_core->ticker.reset();
    m_core->flushTimer.reset();
    m_core->draftSaveTimer.reset();
    m_core->transportSubscription.cancel();
}

const DictationLifecycleState &DictationLifecycleController::state() const
{
    // A reference to the live state, whose content changes with the next emission. Copy it to
    // compare before and after.
    return m_core->state;
}

DictationLifecycleStates &DictationLifecycleController::states()
{
    return m_core->states;
}

const QString &DictationLifecycleController::encounterId() const
{
    return m_core->args.encounterId;
}

const QString &DictationLifecycleController::patientId() const
{
    return m_core->args.patientId;
}

const std::optional<DictationDraftOpenBinding> &DictationLifecycleController::draftBinding() const
{
    return m_core->args.draftBinding;
}

QCoro::Task<void> DictationLifecycleController::prepare()
{
    // The local copy keeps the core alive until the coroutine ends, even if the controller is
    // destroyed in the meantime. The other public coroutines do the same.
    const auto core = m_core;
    co_await core->runPrepare();
}

QCoro::Task<void> DictationLifecycleController::start()
{
    const auto core = m_core;
    co_await core->runStart();
}

QCoro::Task<void> DictationLifecycleController::dispose()
{
    const auto core = m_core;
    co_await core->runDispose();
}

QCoro::Task<QList<DictationRevisionTarget>> DictationLifecycleController::loadRevisionTargets()
{
    const auto core = m_core;
    core->assertNotDisposed();
    const QList<DictationRevisionTarget> targets =
        co_await core->args.api->fetchRevisionTargets(core->args.patientId);
    co_return targets;
}

// Unlike the flush begun by the timer, a failure here is thrown to the caller and does not fail
// the dictation closed.
QCoro::Task<void> DictationLifecycleController::flushPending()
{
    const auto core = m_core;
    co_await core->runFlushPending();
}

} // namespace np
