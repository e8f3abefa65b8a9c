#pragma once

// The controller's internals, shared by the sources that implement its
// operations: session start and disposal, streaming and reconnect in one;
// edits, autosave, pause, resume, finish and signing in the other.

#include "app/dictation/dictation_formatter.h"
#include "app/dictation/dictation_lifecycle_controller.h"
#include "app/dictation/dictation_stream_session.h"
#include "app/dictation/dictation_stream_transport.h"
#include "app/dictation/dictation_transcript_event.h"
#include "app/identity/auth_identity_binding.h"
#include "foundation/one_shot.h"
#include "foundation/timer.h"

#include <QDateTime>
#include <QPointer>
#include <QSet>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>

namespace np {

class ApiException;

// How long a server's own code may be to pass to the screen: a start or
// sign code stands alone; a segment or draft code gets a stage prefix.
enum class DictationCodeShape { stage, persisted };

// A server's own code when it is safe to show (trimmed, upper case, of our
// shape, not one of the generic codes every refusal carries), else none: so
// server text never reaches the screen.
std::optional<QString> dictationServerCode(const ApiException &error, DictationCodeShape shape);
bool isHttpFailureStatus(int status);

// One run of an operation that concurrent callers share: they all wait for
// it and all see its failure.
struct DictationSharedRun {
    OneShot done;
    std::exception_ptr error;
};

// A final result or gap record waiting to be appended.
struct DictationPendingFinalResult {
    DictationFinalResultUpload upload;
    DictationFinalSegment segment;
    // What its persistence lets the capture drop; zero for a gap.
    std::chrono::microseconds acknowledgedAudio{0};
};

// A failure after the segments were persisted, with the code it closes with.
class DictationPostPersistException : public std::runtime_error {
public:
    explicit DictationPostPersistException(QString code);
    const QString &code() const { return m_code; }

private:
    QString m_code;
};

// Thrown into an operation whose stream window was given up meanwhile (an
// audio gap, a fail-close, a pause or a new window): it must not open or
// touch a window of its own.
class DictationWindowAbandonedException : public std::logic_error {
public:
    DictationWindowAbandonedException();
};

// The drain's render step on its own: the formatter's new output appended to
// the clinician's current draft. Throws FormatException "Durable dictation
// text changed instead of appending" when the new output rewrites what was
// generated before.
DictationFormattedDraft mergeDictationAppend(const std::optional<DictationFormattedDraft> &previousGenerated,
                                             const std::optional<DictationFormattedDraft> &currentDraft,
                                             const DictationFormattedDraft &output);

// The same merge, in place, for an output that formatAppend() grew from the
// previous generated draft, so it cannot have rewritten it: what follows the
// first `generatedTextSize` characters and `generatedMarkCount` marks of
// `output` is appended to the current draft, without comparing or indexing
// the history.
void appendDictationExtension(DictationFormattedDraft &currentDraft, const DictationFormattedDraft &output,
                              qsizetype generatedTextSize, qsizetype generatedMarkCount);

class DictationLifecycleController::Core : public std::enable_shared_from_this<Core> {
public:
    Core(DictationLifecycleController &owner, Args args);

    // Stores the state, tells the owner and every listener.
    void emitState(const DictationLifecycleState &state);
    void emitChange(const DictationLifecycleState::Change &change);
    void assertNotDisposed() const;
    QString requireNoteId() const;

    // Joins the run kept in `slot`, or starts `work` there as a new one that
    // later callers join; each caller sees its failure.
    using RunSlot = std::shared_ptr<DictationSharedRun> Core::*;
    QCoro::Task<void> sharedRun(RunSlot slot, std::function<QCoro::Task<void>()> work);

    // Session start and disposal.
    // prepare(): one preparation shared by concurrent callers.
    QCoro::Task<void> runPrepare();
    QCoro::Task<void> prepareDraft();
    void restoreRecoveredDraft(const DictationDraftRecovery &recovery);
    QCoro::Task<void> runStart();
    void ensureCaptureAndTransportSubscription();
    QCoro::Task<void> openFreshSession(bool freshCapture,
                                       QString transportEvent = QStringLiteral("connected"),
                                       std::function<qint64()> transportLatencyMs = {});
    QCoro::Task<void> failClosed(QString code);
    QCoro::Task<void> runDispose();
    std::chrono::milliseconds elapsed() const;
    std::chrono::milliseconds currentStreamElapsed() const;
    std::chrono::milliseconds bufferedAudio() const;

    // Streaming, segments and reconnect.
    void handleTransportEvent(const DictationTransportEvent &event);
    void handleTranscript(const DictationTranscriptEvent &transcript);
    void scheduleFlush();
    QCoro::Task<void> runFlushPending();
    QCoro::Task<void> drainPending();
    // Renders the final segments generatedDraft does not yet hold onto it and
    // returns the clinician's draft with them appended. Throws
    // FormatException, leaving generatedDraft as it was, when they are
    // inconsistent.
    DictationFormattedDraft renderNewSegments();
    DictationFormattedDraft mergeGeneratedAppend(const DictationFormattedDraft &output) const;
    QCoro::Task<void> reconnect(QString reason);
    QCoro::Task<void> handleReconnectBoundary(std::chrono::microseconds lost);
    QCoro::Task<void> persistResumeGap(const DictationStreamSession &session);
    QCoro::Task<void> persistFailedCaptureGap(const DictationStreamSession &session);
    void startTicker();
    void recordTransportEvent(QString event, std::optional<qint64> latencyMs = std::nullopt,
                              std::optional<QString> safeCode = std::nullopt);

    // Edits, autosave, pause, resume, finish and signing.
    void updateAttestedText(const QString &text);
    void revertCue(const QString &markId);
    // What an edit applies to: the draft shown, else the formatter's last
    // output (rendered now when there is none yet).
    DictationFormattedDraft editBase();
    void markDraftDirty();
    void scheduleDraftSave();
    QCoro::Task<void> runSaveDraftNow();
    QCoro::Task<void> drainDraftSaves();
    QCoro::Task<void> stopSession(bool endInReview);
    QCoro::Task<void> runPause();
    QCoro::Task<void> runResume();
    QCoro::Task<void> runFinish();
    QCoro::Task<void> reconcileAfterFailedAppend();
    QCoro::Task<void> finishRecoverableFailure();
    void appendSpeechRecognitionNoticeForReview();
    QCoro::Task<nlohmann::ordered_json> runSign(bool applyChartUpdates, bool chartAccurate,
                                                std::optional<DictationRevisionRequest> revision,
                                                ClinicianSignaturePreferences preferences);
    // After every wait of a sign-off: the controller still lives and the
    // clinician who began it is still the one signed in.
    void checkSignatureOwner(const AuthIdentityBinding &binding) const;

    QPointer<DictationLifecycleController> owner;
    Args args;
    DictationFormatter formatter;

    DictationLifecycleState state;
    DictationLifecycleStates states;
    QList<DictationPendingFinalResult> pendingFinals;
    QList<DictationFinalSegment> finalSegments;
    QSet<QString> persistedResultIds;
    std::optional<DictationFormattedDraft> generatedDraft;
    // How many of finalSegments generatedDraft renders: an append whose
    // acknowledgement or render failed leaves it behind them.
    qsizetype generatedSegments = 0;
    std::unique_ptr<DictationCapture> capture;
    std::optional<DictationStreamSession> streamSession;
    DictationTransportEvents::Subscription transportSubscription;
    std::unique_ptr<Timer> ticker;
    std::unique_ptr<Timer> flushTimer;
    std::unique_ptr<Timer> draftSaveTimer;
    std::shared_ptr<DictationSharedRun> prepareRun;
    std::shared_ptr<DictationSharedRun> flushRun;
    std::shared_ptr<DictationSharedRun> draftSaveRun;
    std::optional<QDateTime> captureStartedAt;
    std::optional<QDateTime> streamStartedAt;
    std::optional<QDateTime> resumeGapStartedAt;
    std::chrono::milliseconds elapsedBase{0};
    qint64 streamOffsetMs = 0;
    qint64 lastFinalStreamEndMs = 0;
    qint64 nextSequenceNo = 0;
    std::optional<qint64> failedCaptureEndMs;
    std::optional<qint64> draftVersion;
    bool prepared = false;
    bool stopping = false;
    bool failing = false;
    bool disposed = false;
    bool reconnecting = false;
    bool needsReconcile = false;
    bool draftDirty = false;
    bool noticeAppended = false;
    std::optional<QString> queuedReconnectReason;
    // Numbers the stream windows: a reconnect that waits while an audio gap
    // or a fail-close abandons its window sees the number move and stops.
    quint64 window = 0;
    bool transportSubscribed = false;
    bool disposeStarted = false;
    // Audio acknowledged by a final whose result id was already held: it is
    // not queued again, so its audio goes with the next append.
    std::chrono::microseconds carriedAcknowledgement{0};
};

} // namespace np
