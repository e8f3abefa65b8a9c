/*
 * Turns the state of an encounter controller, and of its capture and operation controllers, into
 * the texts, view names and enabled flags a QML page binds to, and passes the page's actions back.
 * A change signal from any of the three reaches controllerUpdated(), which looks the two inner
 * controllers up again, takes a fresh snapshot and gives it to show(). The getters read that
 * stored snapshot, not the live controllers. Controllers and host are held weakly, so they can
 * vanish between calls. The host has to be set before a draft becomes ready, because the automatic
 * opening is tried once and needs it.
 */
#include "app/ambient/ambient_encounter_screen_model.h"

#include "app/ambient/ambient_capture_controller.h"
#include "app/net/canonical_workspace_exception.h"
#include "app/ui/app_navigator.h"
#include "foundation/microtask.h"
#include "foundation/spawn.h"

#include <exception>
#include <utility>

namespace np {
namespace {

// Below this much active capture a finished recording would hold nothing
// worth a draft, so finishing waits for it.
constexpr qint64 kShortestRecordingMs = 3000;

// The wording a new-inference recovery is acknowledged by: the button
// that runs it says what will happen.
QString recoverLabel(const AmbientEncounterSnapshot::Operation &operation)
{
    // Rechecking sources wins when both flags are set, so the order of these two tests decides the
    // button's wording.
    if (operation.canRevalidateSources)
        return AmbientEncounterScreenModel::tr("Recheck sources and retry");
    if (operation.needsInferenceConfirmation)
        return AmbientEncounterScreenModel::tr("Generate a new result");
    return AmbientEncounterScreenModel::tr("Retry saved work");
}

} // namespace

AmbientEncounterSnapshot AmbientEncounterSnapshot::of(const AmbientEncounterController &controller)
{
    AmbientEncounterSnapshot snapshot;
    snapshot.state = controller.state();
    snapshot.busy = controller.isBusy();
    snapshot.canLeave = controller.canLeave();
    snapshot.canDiscardRecording = controller.canDiscardRecording();
    snapshot.microphoneNeverStarted = controller.microphoneNeverStarted();
    if (const auto &error = controller.error())
        snapshot.errorStatus = error->status();
    const QList<CanonicalNoteProfile> &profiles = controller.profiles();
    // The selection is stored as a position in profileNames, so both come from the same loop. With
    // three profiles and the second selected, the result is 1; with none selected it stays -1.
    for (qsizetype i = 0; i < profiles.size(); ++i) {
        snapshot.profileNames.append(profiles[i].display());
        if (controller.selectedProfile() && *controller.selectedProfile() == profiles[i])
            snapshot.selectedProfile = int(i);
    }
    // Without a capture controller the capture field stays empty. That differs from every real
    // capture state, and captureIn() relies on it.
    if (const AmbientCaptureController *capture = controller.captureController()) {
        snapshot.capture = capture->state();
        snapshot.captureBusy = capture->isBusy();
        snapshot.limitReached = capture->limitReached();
        snapshot.activeCaptureMs = capture->activeCaptureMs();
    }
    if (const AmbientOperationController *operations = controller.operationController()) {
        snapshot.processing = operations->state();
        snapshot.canReconnect = operations->canReconnect();
        snapshot.canCheckSavedWork = operations->canCheckSavedWork();
        snapshot.canRecover = operations->canRecover();
        if (const auto &operation = operations->operation()) {
            // The values are matched to the struct's fields by position. Neighbouring fields share
            // a type, so a swapped pair would still compile and show, for example, a reason code
            // as the support reference.
            snapshot.operation = Operation{operation->stage(),
                                           operation->errorCode(),
                                           operation->reasonCode(),
                                           operation->supportReference(),
                                           operation->noteId(),
                                           operation->canRevalidateSources(),
                                           operation->needsInferenceConfirmation()};
        }
    }
    return snapshot;
}

QString formatActiveCaptureTime(qint64 milliseconds)
{
    // Negative input counts as zero, and part seconds are dropped. 59999 ms gives 59 s and
    // "00:59"; 3725000 ms gives 3725 s, split into 62 and 5, so "62:05".
    const qint64 seconds = std::max<qint64>(milliseconds, 0) / 1000;
    return QStringLiteral("%1:%2")
        .arg(seconds / 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

QString ambientStageTitle(std::optional<AmbientOperationStage> stage)
{
    // A missing stage is treated as ready, which shares the general title after the switch with
    // generation. There is no default label, so a compiler that checks enum switches can point out
    // a newly added stage.
    switch (stage.value_or(AmbientOperationStage::ready)) {
    case AmbientOperationStage::transcription:
        return AmbientEncounterScreenModel::tr("Preparing source information");
    case AmbientOperationStage::grounding:
        return AmbientEncounterScreenModel::tr("Preparing clinical context");
    case AmbientOperationStage::privacy:
        return AmbientEncounterScreenModel::tr("Protecting clinical information");
    case AmbientOperationStage::validation:
        return AmbientEncounterScreenModel::tr("Checking the draft");
    case AmbientOperationStage::saving:
        return AmbientEncounterScreenModel::tr("Saving your draft");
    case AmbientOperationStage::generation:
    case AmbientOperationStage::ready:
        break;
    }
    return AmbientEncounterScreenModel::tr("Preparing your draft");
}

QString ambientSourceReasonSentence(const std::optional<QString> &reasonCode)
{
    // The table holds the untranslated sentences, marked for extraction only. tr() runs at lookup,
    // so the text follows the language in use at that moment although the table is built once.
    static const std::pair<const char *, const char *> sentences[] = {
        {"recording_binding_invalid",
         QT_TR_NOOP("The saved recording could not be matched to this encounter.")},
        {"transcript_evidence_invalid",
         QT_TR_NOOP("The saved transcript and its supporting evidence could not be verified.")},
        {"capture_calendar_invalid",
         QT_TR_NOOP("The recording\u2019s date and time information could not be verified.")},
        {"encounter_binding_invalid", QT_TR_NOOP("The encounter information could not be verified.")},
        {"history_binding_invalid",
         QT_TR_NOOP("The saved history and its source records could not be verified.")},
        {"source_binding_invalid", QT_TR_NOOP("The saved source information could not be verified.")},
    };
    if (reasonCode) {
        // Codes must match exactly, including case. An unknown code falls through to the same
        // general sentence as a missing one.
        for (const auto &[code, sentence] : sentences) {
            if (*reasonCode == QLatin1String(code))
                return AmbientEncounterScreenModel::tr(sentence);
        }
    }
    return AmbientEncounterScreenModel::tr(
        "The saved source information could not be used to create a draft.");
}

AmbientEncounterScreenModel::AmbientEncounterScreenModel(QObject *parent)
    : QObject(parent)
{
}

// The connections are cut here because QObject's own destructor would do it only after this
// class's members are gone, and a late signal would then update a destroyed snapshot.
AmbientEncounterScreenModel::~AmbientEncounterScreenModel()
{
    QObject::disconnect(m_controllerListening);
    QObject::disconnect(m_captureListening);
    QObject::disconnect(m_operationListening);
}

QObject *AmbientEncounterScreenModel::controllerObject() const
{
    return m_controller.data();
}

// Takes any QObject, but one of another type casts to null and so clears the controller. Setting
// the current controller again returns early, which keeps initialize() from being started twice
// for it.
void AmbientEncounterScreenModel::setControllerObject(QObject *controller)
{
    auto *next = qobject_cast<AmbientEncounterController *>(controller);
    if (next == m_controller)
        return;
    QObject::disconnect(m_controllerListening);
    // Lets go of the old encounter's capture and operation controllers first, so their signals
    // can't refresh the page once the new controller is in place.
    follow(nullptr, nullptr);
    m_controller = next;
    emit controllerChanged();
    if (!next)
        return;
    // Listening starts before the first snapshot and before initialize(), so a change reported
    // during the preparation isn't missed.
    m_controllerListening = connect(next, &AmbientEncounterController::changed, this,
                                    &AmbientEncounterScreenModel::controllerUpdated);
    controllerUpdated();
    // Nobody awaits the preparation: its failures show as the controller's state.
    spawn(next->initialize());
}

void AmbientEncounterScreenModel::setHost(QObject *host)
{
    if (host == m_host)
        return;
    // The object's type isn't checked here; host() does that at each use. The property shares
    // controllerChanged as its notification.
    m_host = host;
    emit controllerChanged();
}

AmbientEncounterHost *AmbientEncounterScreenModel::host() const
{
    // AmbientEncounterHost isn't a QObject, so qobject_cast can't find it. The result is null when
    // no host is set, when it was destroyed, or when the object doesn't derive from the interface.
    return dynamic_cast<AmbientEncounterHost *>(m_host.data());
}

AmbientCaptureController *AmbientEncounterScreenModel::capture() const
{
    return m_controller ? m_controller->captureController() : nullptr;
}

AmbientOperationController *AmbientEncounterScreenModel::operations() const
{
    return m_controller ? m_controller->operationController() : nullptr;
}

void AmbientEncounterScreenModel::follow(AmbientCaptureController *capture,
                                         AmbientOperationController *operations)
{
    // The capture ticks once a second and the operation polls on its own:
    // neither always passes through the encounter's own notification.
    if (capture != m_capture) {
        // Reconnecting only when the object differs keeps one connection per controller, although
        // this runs on every update. Without the test each tick would add another connection and
        // multiply the refreshes.
        QObject::disconnect(m_captureListening);
        m_capture = capture;
        if (capture)
            m_captureListening = connect(capture, &AmbientCaptureController::changed, this,
                                         &AmbientEncounterScreenModel::controllerUpdated);
    }
    if (operations != m_operations) {
        QObject::disconnect(m_operationListening);
        m_operations = operations;
        if (operations)
            m_operationListening = connect(operations, &AmbientOperationController::changed, this,
                                           &AmbientEncounterScreenModel::controllerUpdated);
    }
}

void AmbientEncounterScreenModel::controllerUpdated()
{
    if (!m_controller)
        return;
    // The encounter can gain or replace its inner controllers at any change, so they are looked up
    // again before the snapshot is taken.
    follow(capture(), operations());
    show(AmbientEncounterSnapshot::of(*m_controller));
}

// Replaces the whole snapshot and settles the discard question before emitting, so bindings that
// re-read on changed() see one consistent state. It emits on each call, even when nothing differs.
void AmbientEncounterScreenModel::show(AmbientEncounterSnapshot snapshot)
{
    m_snapshot = std::move(snapshot);
    // The question belongs to the recording it was asked about.
    if (!showsDiscard())
        m_discardConfirming = false;
    emit changed();
    if (m_autoOpened || !m_snapshot.canLeave || m_snapshot.state != AmbientEncounterState::processing
        || m_snapshot.processing != AmbientProcessingState::ready)
        return;
    // Once per page: a failed opening leaves "Open draft" to the clinician.
    m_autoOpened = true;
    // The opening starts after this notification has finished rather than inside it. The weak
    // pointer covers a model destroyed in between.
    scheduleMicrotask([self = QPointer(this)] {
        if (self)
            spawn(self->openDraftNow());
    });
}

QString AmbientEncounterScreenModel::view() const
{
    switch (m_snapshot.state) {
    case AmbientEncounterState::loading:
        return QStringLiteral("preparing");
    case AmbientEncounterState::setup:
        return QStringLiteral("setup");
    // Both states share one view; the capture state then tells them apart through the heading,
    // icon and button texts.
    case AmbientEncounterState::capturing:
    case AmbientEncounterState::recorded:
        return QStringLiteral("recording");
    case AmbientEncounterState::uploading:
        return QStringLiteral("uploading");
    case AmbientEncounterState::processing:
        return QStringLiteral("processing");
    case AmbientEncounterState::needsAttention:
        return QStringLiteral("attention");
    case AmbientEncounterState::closed:
        break;
    }
    return QStringLiteral("closed");
}

QString AmbientEncounterScreenModel::statusTitle() const
{
    switch (m_snapshot.state) {
    case AmbientEncounterState::loading:
        return tr("Preparing encounter");
    case AmbientEncounterState::uploading:
        return tr("Uploading recording");
    case AmbientEncounterState::closed:
        return tr("Reopen the encounter");
    case AmbientEncounterState::processing:
        // A lost connection outranks the stage, because the last known stage may be out of date.
        // statusText() makes the same test, so title and text agree.
        if (m_snapshot.canReconnect)
            return tr("Connection needs attention");
        return ambientStageTitle(m_snapshot.operation ? std::optional(m_snapshot.operation->stage)
                                                      : std::nullopt);
    default:
        return {};
    }
}

QString AmbientEncounterScreenModel::statusText() const
{
    switch (m_snapshot.state) {
    case AmbientEncounterState::loading:
        return tr("Checking your access and any work already in progress.");
    case AmbientEncounterState::uploading:
        return tr("Keep this window open until the upload is acknowledged.");
    case AmbientEncounterState::closed:
        return tr("Your session or access changed. Open this encounter again from the patient chart.");
    case AmbientEncounterState::processing:
        if (m_snapshot.canReconnect)
            return tr("Your work is retained. Reconnect to check its progress.");
        return tr("You can leave this screen and return to the encounter. The completed draft will be "
                  "available in Open Items.");
    default:
        return {};
    }
}

bool AmbientEncounterScreenModel::canPop() const
{
    // A closed encounter may be left even when canLeave is false, so the user isn't held on a page
    // that offers no more work.
    return m_snapshot.canLeave || closed();
}

bool AmbientEncounterScreenModel::captureIn(std::initializer_list<AmbientCaptureState> states) const
{
    // False for every list while there is no capture, so callers need no separate test for that
    // case.
    return m_snapshot.capture && std::find(states.begin(), states.end(), *m_snapshot.capture) != states.end();
}

// The limit changes the heading only once the recording is ready. No capture, or a state not
// tested here, reads as "Preparing recording".
QString AmbientEncounterScreenModel::recordingHeading() const
{
    using S = AmbientCaptureState;
    if (captureIn({S::needsAttention}))
        return tr("Recording needs attention");
    if (captureIn({S::ready}))
        return m_snapshot.limitReached ? tr("Recording limit reached") : tr("Recording saved");
    if (captureIn({S::finishing}))
        return tr("Saving recording");
    if (captureIn({S::paused}))
        return tr("Recording paused");
    if (captureIn({S::recording}))
        return tr("Recording");
    return tr("Preparing recording");
}

QString AmbientEncounterScreenModel::recordingIcon() const
{
    using S = AmbientCaptureState;
    // A recording in trouble shares the microphone icon with a live one; recordingLive() is what
    // tells the two apart.
    if (captureIn({S::needsAttention, S::recording}))
        return QStringLiteral("mic");
    if (captureIn({S::ready}))
        return QStringLiteral("check_circle");
    if (captureIn({S::paused}))
        return QStringLiteral("pause_circle");
    return QStringLiteral("hourglass_empty");
}

bool AmbientEncounterScreenModel::recordingLive() const
{
    return captureIn({AmbientCaptureState::recording});
}

QString AmbientEncounterScreenModel::recordingNote() const
{
    using S = AmbientCaptureState;
    if (captureIn({S::ready}))
        return tr("Recording has stopped and is saved. Continue to create your draft.");
    // Of the remaining states only needsAttention has a note; the others give an empty string.
    if (!captureIn({S::needsAttention}))
        return {};
    if (m_snapshot.microphoneNeverStarted)
        return tr("The microphone could not start. Check its permission or connection and try again.");
    return tr("The recording could not be safely completed. Try saving it again before leaving.");
}

bool AmbientEncounterScreenModel::showsPause() const
{
    // Also true while there is no capture yet: the button is then shown, but pauseEnabled() keeps
    // it disabled.
    return !captureIn({AmbientCaptureState::needsAttention, AmbientCaptureState::ready});
}

bool AmbientEncounterScreenModel::paused() const
{
    return captureIn({AmbientCaptureState::paused});
}

bool AmbientEncounterScreenModel::pauseEnabled() const
{
    return m_snapshot.capture && !m_snapshot.captureBusy;
}

QString AmbientEncounterScreenModel::mainActionText() const
{
    using S = AmbientCaptureState;
    // Uses the same microphoneNeverStarted test as mainAction(), so the label names what the press
    // will do. Change both together.
    if (captureIn({S::needsAttention}))
        return m_snapshot.microphoneNeverStarted ? tr("Try microphone again") : tr("Retry save");
    if (captureIn({S::ready}))
        return tr("Create draft");
    return tr("Finish recording");
}

QString AmbientEncounterScreenModel::mainActionIcon() const
{
    return captureIn({AmbientCaptureState::ready}) ? QStringLiteral("arrow_forward") : QStringLiteral("stop");
}

bool AmbientEncounterScreenModel::mainActionEnabled() const
{
    if (!m_snapshot.capture || m_snapshot.captureBusy)
        return false;
    // A capture needing attention skips the minimum length, since a microphone that never started
    // has no time to count. Every other state needs it, so 2999 ms leaves the button disabled and
    // 3000 ms enables it.
    return captureIn({AmbientCaptureState::needsAttention})
           || m_snapshot.activeCaptureMs >= kShortestRecordingMs;
}

QString AmbientEncounterScreenModel::processingView() const
{
    switch (m_snapshot.processing) {
    case AmbientProcessingState::ready:
        return QStringLiteral("ready");
    case AmbientProcessingState::needsAttention:
        return QStringLiteral("attention");
    // Everything else, idle included, shows the running status with statusTitle() and
    // statusText().
    default:
        return QStringLiteral("status");
    }
}

QString AmbientEncounterScreenModel::processingMessage() const
{
    const std::optional<AmbientEncounterSnapshot::Operation> &operation = m_snapshot.operation;
    // The source error is tested before the inference flag, so its message wins when both apply.
    // An operation without an error code doesn't match.
    if (operation && operation->errorCode == QLatin1String("AMBIENT_SOURCE_INVALID")) {
        return ambientSourceReasonSentence(operation->reasonCode) + QStringLiteral("\n\n")
               + (operation->canRevalidateSources
                      ? tr("Recheck the saved sources before retrying.")
                      : tr("Check saved work for an updated status, or return to the chart."));
    }
    if (operation && operation->needsInferenceConfirmation)
        return tr("The previous generation did not produce a valid saved draft. Continuing will generate a "
                  "new result.");
    return tr("Processing stopped before the draft was ready. Review the issue or retry the saved work.");
}

QString AmbientEncounterScreenModel::supportReference() const
{
    return m_snapshot.operation ? m_snapshot.operation->supportReference.value_or(QString()) : QString();
}

QString AmbientEncounterScreenModel::recoverText() const
{
    if (!m_snapshot.canRecover)
        return {};
    // Recovery can be offered before any operation is known. The default Operation has both flags
    // false, which gives "Retry saved work".
    return recoverLabel(m_snapshot.operation.value_or(AmbientEncounterSnapshot::Operation{}));
}

QString AmbientEncounterScreenModel::openDraftText() const
{
    return m_openingDraft ? tr("Opening draft\u2026") : tr("Open draft");
}

QString AmbientEncounterScreenModel::attentionText() const
{
    // Tied to showsTryAgain(), so the text suggests trying again only when that button is there.
    if (showsTryAgain())
        return tr("Your recording is retained. Check the connection and try again.");
    return tr(
        "Check this encounter and its selected profile before continuing. No replacement draft has been "
        "created.");
}

bool AmbientEncounterScreenModel::showsTryAgain() const
{
    // An error without a status never offers a retry, nor does a status that isn't transient.
    return m_snapshot.errorStatus && isTransientWorkspaceStatus(*m_snapshot.errorStatus);
}

bool AmbientEncounterScreenModel::showsDiscard() const
{
    return m_snapshot.state == AmbientEncounterState::needsAttention && m_snapshot.canDiscardRecording;
}

void AmbientEncounterScreenModel::selectProfile(int index)
{
    // The index is a position in profileNames, which the snapshot filled in the controller's own
    // order.
    if (m_controller && !m_snapshot.busy)
        invokeReportingErrors([this, index] { m_controller->selectProfileAt(index); });
}

void AmbientEncounterScreenModel::startRecording()
{
    // Repeats the setupEnabled() test, so a press that arrives while the controller is busy does
    // nothing.
    if (m_controller && !m_snapshot.busy)
        spawn(m_controller->startRecording());
}

void AmbientEncounterScreenModel::togglePause()
{
    AmbientCaptureController *controller = capture();
    // Checks both the enabled and the shown condition, because a call can arrive after the state
    // has moved on.
    if (!controller || !pauseEnabled() || !showsPause())
        return;
    // Only a paused capture is resumed; any other state that passed the checks is asked to pause.
    spawn(paused() ? controller->resume() : controller->pause());
}

void AmbientEncounterScreenModel::mainAction()
{
    if (!m_controller || !mainActionEnabled())
        return;
    // A restart is for a microphone that never started. Finishing, retrying a save and creating
    // the draft all go through finishRecording().
    const bool microphone =
        captureIn({AmbientCaptureState::needsAttention}) && m_snapshot.microphoneNeverStarted;
    spawn(microphone ? m_controller->restartMicrophone() : m_controller->finishRecording());
}

void AmbientEncounterScreenModel::recover()
{
    AmbientOperationController *controller = operations();
    // Asks the live controller, not the snapshot, so a recovery withdrawn since the last update
    // isn't started.
    if (!controller || !controller->canRecover())
        return;
    // The acknowledgement comes from the snapshot, the data behind the message on screen, while
    // permission to recover comes from the live controller.
    const bool acknowledge = m_snapshot.operation && m_snapshot.operation->needsInferenceConfirmation;
    invokeReportingErrors([controller, acknowledge] { controller->recover(acknowledge); });
}

void AmbientEncounterScreenModel::checkSavedWork()
{
    if (AmbientOperationController *controller = operations(); controller && controller->canCheckSavedWork())
        controller->checkSavedWork();
}

void AmbientEncounterScreenModel::reconnect()
{
    if (AmbientOperationController *controller = operations(); controller && controller->canReconnect())
        controller->reconnect();
}

void AmbientEncounterScreenModel::retry()
{
    if (m_controller && showsTryAgain() && !m_snapshot.busy)
        spawn(m_controller->retry());
}

void AmbientEncounterScreenModel::askDiscard()
{
    // A second request while the question is open changes nothing and sends no extra notification.
    if (!showsDiscard() || m_discardConfirming)
        return;
    m_discardConfirming = true;
    emit changed();
}

void AmbientEncounterScreenModel::cancelDiscard()
{
    if (!m_discardConfirming)
        return;
    m_discardConfirming = false;
    emit changed();
}

void AmbientEncounterScreenModel::confirmDiscard()
{
    // Read first, because cancelDiscard() clears the flag. Cancelling then closes the question
    // before any deletion starts, whatever the outcome.
    const bool confirmed = discardConfirming();
    cancelDiscard();
    // The encounter may have moved on while the dialog was open: only a
    // recording that can still be discarded is.
    if (confirmed && m_controller && m_controller->canDiscardRecording())
        spawn(m_controller->discardRecording());
}

void AmbientEncounterScreenModel::leave()
{
    if (!canPop()) {
        if (AppNavigator *navigator = appNavigatorKey())
            navigator->showSnackBar(tr("Finish recording and save it before leaving this encounter."));
        return;
    }
    // Without a usable host, leaving does nothing.
    if (AmbientEncounterHost *encounterHost = host())
        encounterHost->leaveEncounter();
}

void AmbientEncounterScreenModel::openDraft()
{
    spawn(openDraftNow());
}

// Shared by the button and the automatic opening. It returns quietly unless the draft is ready,
// has a note id, may be left for and has a host to open it.
QCoro::Task<void> AmbientEncounterScreenModel::openDraftNow()
{
    // Opening replaces the page, so this object may be destroyed while the coroutine is suspended.
    // After the await, members may be reached only through this pointer.
    const QPointer<AmbientEncounterScreenModel> self(this);
    AmbientEncounterHost *encounterHost = host();
    // Copied out of the snapshot, which a later update may replace while the opening is still
    // running.
    const std::optional<QString> noteId =
        m_snapshot.operation ? m_snapshot.operation->noteId : std::optional<QString>();
    if (m_openingDraft || !m_snapshot.canLeave || !noteId || closed()
        || m_snapshot.processing != AmbientProcessingState::ready || encounterHost == nullptr)
        co_return;
    // Nothing suspends between the guard above and this line, so a double press can't open the
    // draft twice.
    m_openingDraft = true;
    emit changed();
    std::exception_ptr failure;
    try {
        // The call and the await are both inside the try, so a host that throws straight away is
        // handled like one that fails later.
        QCoro::Task<void> opening = encounterHost->openDraft(*noteId);
        co_await std::move(opening);
    } catch (...) {
        // Kept rather than rethrown here, so the flag is reset on success and failure alike and
        // the button can be used again.
        failure = std::current_exception();
    }
    if (self) {
        self->m_openingDraft = false;
        emit self->changed();
    }
    // Runs last and touches no member, so the caller gets the failure even if the model is already
    // gone.
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace np
