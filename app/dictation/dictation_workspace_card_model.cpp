/*
 * Drives the dictation card: it mirrors the controller's state for the view, turns button presses
 * into controller calls, and runs the review panel with its signature preferences, addendum
 * targets and sign-off. States arrive in handleState(), which updates the members and emits
 * changed(); refreshLists() then announces only the lists that differ. Controller actions go
 * through run(), which holds the busy flag and shows failures. Loads carry generation numbers, so
 * a late answer for an earlier controller or identity is dropped. After each await the code checks
 * that the card still exists before using it.
 */
#include "app/dictation/dictation_workspace_card_model.h"

#include "app/dictation/dictation_workspace_card_library.h"
#include "app/identity/auth_service.h"
#include "app/net/api_exception.h"
#include "app/net/sanitize_error_for_display.h"
#include "app/ui/app_navigator.h"
#include "app/workspace/signature_preview_model.h"
#include "foundation/spawn.h"

#include <QJsonDocument>
#include <QUrl>

#include <utility>

namespace np {
namespace {

// The card library defines the same code for its own checks. The two strings must stay equal, or
// the notice and the status line would disagree.
const QString kSignatureAckInvalid = QStringLiteral("DICTATION_SIGNATURE_ACK_INVALID");
const QString kSignatureChanged = QStringLiteral("CLINICIAN_SIGNATURE_CHANGED");
const QString kActionFailed = QStringLiteral("Dictation action failed");
const QString kSignatureChangedMessage =
    QStringLiteral("Signature preferences changed. Review the current signature and confirm the note again.");
const QString kSignatureLoadFailed = QStringLiteral("Signature preferences could not be loaded. Try again.");
const QString kReopenInSession = QStringLiteral("Reopen this note in your current clinical session.");
const QUrl kFinishDialog(QStringLiteral("qrc:/qt/qml/NolderParvex/Dictation/DictationFinishDialog.qml"));

QVariantMap notice(const char *key, const char *icon, const QString &text, bool error)
{
    return {{QStringLiteral("key"), QString::fromLatin1(key)},
            {QStringLiteral("icon"), QString::fromLatin1(icon)},
            {QStringLiteral("text"), text},
            {QStringLiteral("error"), error}};
}

bool statusIs(const DictationLifecycleState &state, std::initializer_list<DictationLifecycleStatus> statuses)
{
    return std::find(statuses.begin(), statuses.end(), state.status) != statuses.end();
}

} // namespace

DictationCardHost::~DictationCardHost() = default;

DictationWorkspaceCardModel::DictationWorkspaceCardModel(QObject *parent)
    : QObject(parent)
    , m_signaturePreview(new SignaturePreviewModel(this))
{
    // Connected first, and Qt runs slots in the order of connection, so the cached lists are
    // already up to date when later listeners of changed() run.
    connect(this, &DictationWorkspaceCardModel::changed, this, &DictationWorkspaceCardModel::refreshLists);
    if ((IdentityRegistry::current() != nullptr)) {
        // The identity the card was opened under. Signature preferences are accepted and used only
        // while it is still the current one.
        m_signatureOwner = AuthService::captureIdentityBinding();
        m_bindingWatch = connect(&AuthService::events(), &IdentityRegistry::clinicalWorkspaceBindingChanged,
                                 this, [this] { signatureIdentityChanged(); });
    }
}

DictationWorkspaceCardModel::~DictationWorkspaceCardModel()
{
    // QPointers to this object are cleared only in QObject's destructor, after this body. Until
    // then the flag and the raised generations make late continuations stop.
    m_mounted = false;
    disconnect(m_bindingWatch);
    ++m_signatureGeneration;
    ++m_targetsGeneration;
    m_signaturePreferences.reset();
    m_subscription.cancel();
}

void DictationWorkspaceCardModel::setControllerObject(QObject *controller)
{
    // An object of another type casts to null, which detaches the current controller.
    setController(qobject_cast<DictationLifecycleController *>(controller));
}

void DictationWorkspaceCardModel::setController(DictationLifecycleController *controller)
{
    if (m_controller == controller)
        return;
    // The old subscription ends before the pointer changes, so no state of the previous controller
    // is applied to the new one.
    m_subscription.cancel();
    m_controller = controller;
    // Targets, selection, attestation and signature belong to the previous note and must not carry
    // over.
    resetPanel();
    m_state = controller ? controller->state() : DictationLifecycleState{};
    m_reviewMarks = dictationReviewMarks(m_state);
    if (m_editorText != m_state.noteAttested) {
        m_editorText = m_state.noteAttested;
        emit editorReplaced(m_editorText);
    }
    subscribe();
    emit controllerChanged();
    emit changed();
    // handleState() starts the loads only on a change into review; a controller that is already in
    // review when attached would otherwise never trigger them.
    if (inReview())
        startReviewLoads();
}

void DictationWorkspaceCardModel::subscribe()
{
    if (!m_controller)
        return;
    QPointer<DictationWorkspaceCardModel> self(this);
    m_subscription = m_controller->states().listen([self](const DictationLifecycleState &state) {
        if (self)
            self->handleState(state);
    });
}

void DictationWorkspaceCardModel::setHost(QObject *host)
{
    if (m_host == host)
        return;
    m_host = host;
    // A host that does not implement DictationCardHost, or a null one, leaves the present hooks in
    // place.
    if (auto *cardHost = dynamic_cast<DictationCardHost *>(host))
        m_hooks = cardHost->cardHooks();
    emit hostChanged();
}

void DictationWorkspaceCardModel::setHooks(DictationCardHooks hooks)
{
    m_hooks = std::move(hooks);
}

void DictationWorkspaceCardModel::handleState(const DictationLifecycleState &state)
{
    if (!m_mounted)
        return;
    // Worked out before m_state is overwritten, since it compares the old status with the new.
    const bool entersReview = m_state.status != DictationLifecycleStatus::review
                              && state.status == DictationLifecycleStatus::review;
    // The editor is replaced only when the text really differs. A state that merely repeats what
    // was typed emits no editorReplaced().
    const bool replaced = m_editorText != state.noteAttested;
    if (replaced)
        m_editorText = state.noteAttested;
    m_reviewMarks = dictationReviewMarks(state);
    m_state = state;
    // Emitted after text, marks and state are all stored, so a slot reading any of them sees the
    // same moment. The new text is announced before changed(), whose mark offsets refer to it.
    if (replaced)
        emit editorReplaced(m_editorText);
    emit changed();
    if (entersReview)
        startReviewLoads();
}

QString DictationWorkspaceCardModel::statusText() const
{
    return dictationStatusText(m_state);
}

QString DictationWorkspaceCardModel::elapsedText() const
{
    return formatDictationElapsed(m_state.elapsed);
}

QString DictationWorkspaceCardModel::partialText() const
{
    return m_state.partialText.isEmpty() ? QStringLiteral("Listening for speech\u2026") : m_state.partialText;
}

bool DictationWorkspaceCardModel::previewVisible() const
{
    using S = DictationLifecycleStatus;
    return statusIs(m_state, {S::preparing, S::capturing, S::reconnecting, S::pausing, S::paused,
                              S::requiresResume, S::error});
}

bool DictationWorkspaceCardModel::editorReadOnly() const
{
    return statusIs(m_state, {DictationLifecycleStatus::signing, DictationLifecycleStatus::signed_});
}

// Checked against the editor's present text on every call, because the stored marks date from the
// last state and the text may have been edited since.
QList<DictationDraftMark> DictationWorkspaceCardModel::validMarks() const
{
    return validDictationConfidenceMarks(m_editorText, m_reviewMarks);
}

QVariantList DictationWorkspaceCardModel::notices() const
{
    QVariantList shown;
    const bool requiresResume = m_state.status == DictationLifecycleStatus::requiresResume;
    if (m_state.warnedAtTwelveMinutes)
        shown.append(notice(
            "dictation-stream-limit", "hourglass_empty",
            QStringLiteral("This stream will stop at 15 minutes. Pause and resume to continue."), false));
    if (requiresResume)
        shown.append(
            notice("dictation-reconnect-boundary", "warning",
                   QStringLiteral("Capture stopped at the reconnect boundary. Review the visible audio "
                                  "gap, then resume."),
                   true));
    // A required resume already has its own notice above, so the general error is left out then.
    if (m_state.errorCode && !requiresResume) {
        const QString &code = *m_state.errorCode;
        QString text;
        if (code == kSignatureAckInvalid)
            text =
                QStringLiteral("Signature verification is incomplete. The note is locked. Reopen it to check "
                               "the saved state.");
        else if (m_state.status == DictationLifecycleStatus::review)
            text =
                QStringLiteral("Sign-off did not complete (%1). The note is still an editable draft. Retry "
                               "signing when ready.")
                    .arg(code);
        else
            text = QStringLiteral("Dictation stopped safely (%1). Retry when ready.").arg(code);
        shown.append(notice("dictation-error", "error", text, true));
    }
    // At most one save notice is shown: a failure hides a running save, which in turn hides the
    // plain "will be saved" hint.
    if (m_state.draftSaveErrorCode) {
        shown.append(notice("dictation-draft-save-error", "error_outline",
                            QStringLiteral("Draft edits are not saved (%1). Keep this window open and retry.")
                                .arg(*m_state.draftSaveErrorCode),
                            true));
    } else if (m_state.isSavingDraft) {
        shown.append(notice("dictation-draft-save-status", "cloud_upload",
                            QStringLiteral("Saving draft edits\u2026"), false));
    } else if (m_state.hasUnsavedDraft) {
        shown.append(notice("dictation-draft-save-status", "cloud_upload",
                            QStringLiteral("Draft edits will be saved automatically."), false));
    }
    const qsizetype count = validMarks().size();
    // Counts the same marks that confidenceMarks() lists. One gives "1 low-confidence word needs
    // review", two give "2 low-confidence words need review".
    if (count > 0)
        shown.append(
            notice("dictation-low-confidence-notice", "search",
                   QStringLiteral("%1 low-confidence %2 review. Choose a word below to select it in the "
                                  "note.")
                       .arg(count)
                       .arg(count == 1 ? QStringLiteral("word needs") : QStringLiteral("words need")),
                   false));
    return shown;
}

bool DictationWorkspaceCardModel::draftSaveRetryShown() const
{
    return m_state.draftSaveErrorCode.has_value();
}

// changed() is emitted for every state the controller publishes. Comparing with the lists last
// shown spares the view a rebuild when a state leaves them as they were.
void DictationWorkspaceCardModel::refreshLists()
{
    const auto refresh = [this](QVariantList &shown, QVariantList now,
                                void (DictationWorkspaceCardModel::*notify)()) {
        if (shown == now)
            return;
        shown = std::move(now);
        emit(this->*notify)();
    };
    refresh(m_shownNotices, notices(), &DictationWorkspaceCardModel::noticesChanged);
    refresh(m_shownConfidenceMarks, confidenceMarks(), &DictationWorkspaceCardModel::confidenceMarksChanged);
    refresh(m_shownFormattingChips, formattingChips(), &DictationWorkspaceCardModel::formattingChipsChanged);
}

QVariantList DictationWorkspaceCardModel::confidenceMarks() const
{
    QVariantList shown;
    int position = 0;
    // Positions count only the marks that passed validation, so labels run from 1 without gaps.
    for (const DictationDraftMark &mark : validMarks()) {
        shown.append(QVariantMap{
            {QStringLiteral("id"), mark.id},
            {QStringLiteral("start"), int(mark.start)},
            {QStringLiteral("end"), int(mark.end)},
            {QStringLiteral("label"), dictationConfidenceReviewLabel(m_editorText, mark, ++position)}});
    }
    return shown;
}

QVariantList DictationWorkspaceCardModel::formattingChips() const
{
    QVariantList chips;
    if (!m_state.formattedDraft)
        return chips;
    // Reads the formatted draft directly, not the review marks, so the chips remain after the text
    // has been edited.
    for (const DictationDraftMark &mark : m_state.formattedDraft->marks) {
        if (mark.type == DictationDraftMarkType::lowConfidence)
            continue;
        // A gap mark gets a chip but can't be reverted; the others can until the note is being
        // signed or is signed.
        const bool gap = mark.type == DictationDraftMarkType::gap;
        chips.append(QVariantMap{{QStringLiteral("id"), mark.id},
                                 {QStringLiteral("label"), mark.label},
                                 {QStringLiteral("gap"), gap},
                                 {QStringLiteral("revertible"), !gap && !editorReadOnly()}});
    }
    return chips;
}

QStringList DictationWorkspaceCardModel::buttons() const
{
    using S = DictationLifecycleStatus;
    // While an action runs, the spinner replaces all buttons, in step with act(), which refuses a
    // second action.
    if (m_busy)
        return {QStringLiteral("spinner")};
    switch (m_state.status) {
    case S::idle: {
        QStringList shown;
        // An idle card offers sign-off only if a note exists and holds more than whitespace.
        if (m_state.noteId && !m_state.noteAttested.trimmed().isEmpty())
            shown << QStringLiteral("reviewAndSign");
        shown << QStringLiteral("start");
        return shown;
    }
    case S::capturing:
    case S::reconnecting:
        return {QStringLiteral("pause"), QStringLiteral("endDictation")};
    case S::paused:
    case S::requiresResume:
        return {QStringLiteral("resume"), QStringLiteral("endDictation")};
    case S::review:
        return {QStringLiteral("sign")};
    case S::error:
        // With a note in place capture goes on in it; without one there is nothing to resume or
        // end, so only a new start is offered.
        if (m_state.noteId)
            return {QStringLiteral("resumeDictation"), QStringLiteral("endDictation")};
        return {QStringLiteral("retryStart")};
    case S::preparing:
    case S::pausing:
    case S::signing:
    case S::signed_:
        return {};
    }
    return {};
}

QVariantMap DictationWorkspaceCardModel::buttonShown() const
{
    // Only shown buttons have an entry; a missing key means hidden.
    QVariantMap shown;
    for (const QString &button : buttons())
        shown.insert(button, true);
    return shown;
}

// The order matters: an identity block outranks everything, and loaded preferences come before the
// loading text. A message can stand beside loaded preferences, as after a signature change in
// signSteps().
QString DictationWorkspaceCardModel::signatureMessage() const
{
    if (m_signatureBlocked)
        return kReopenInSession;
    if (m_signaturePreferences)
        return m_signatureError.value_or(QString());
    if (m_loadingSignature)
        return QStringLiteral("Loading signature preferences\u2026");
    return m_signatureError.value_or(QStringLiteral("Signature preferences are unavailable."));
}

bool DictationWorkspaceCardModel::reloadSignatureShown() const
{
    return !m_signaturePreferences && !m_loadingSignature && !m_signatureBlocked;
}

QString DictationWorkspaceCardModel::addendumDescription() const
{
    if (m_loadingTargets)
        return QStringLiteral("Checking finalized notes\u2026");
    if (!m_revisionTargets.isEmpty())
        return QStringLiteral("Creates a new related note. The signed parent note never changes.");
    return QStringLiteral("No finalized document is currently available for an addendum.");
}

QString DictationWorkspaceCardModel::targetsErrorText() const
{
    if (!m_targetsErrorCode)
        return {};
    return QStringLiteral(
               "Finalized-note options could not be loaded (%1). Standalone signing remains available.")
        .arg(*m_targetsErrorCode);
}

QVariantList DictationWorkspaceCardModel::revisionTargets() const
{
    QVariantList shown;
    for (const DictationRevisionTarget &target : m_revisionTargets)
        shown.append(QVariantMap{{QStringLiteral("id"), target.id},
                                 {QStringLiteral("label"), dictationRevisionTargetLabel(target)}});
    return shown;
}

bool DictationWorkspaceCardModel::signEnabled() const
{
    DictationSignReadiness readiness;
    readiness.hasPreferences = m_signaturePreferences.has_value();
    readiness.loadingSignature = m_loadingSignature;
    readiness.signatureBlocked = m_signatureBlocked;
    readiness.reviewed = m_reviewed;
    readiness.autoAddFacts = m_autoAddFacts;
    readiness.autoAddAuthorized = m_autoAddAuthorized;
    readiness.addendumMode = m_addendumMode;
    // The selected id must still be in the loaded list. chooseTarget() stores whatever id it is
    // given, so this is where an unknown one is caught.
    readiness.selectedTargetExists =
        m_selectedTargetId
        && std::any_of(m_revisionTargets.begin(), m_revisionTargets.end(),
                       [&](const DictationRevisionTarget &t) { return t.id == *m_selectedTargetId; });
    readiness.revisionReason = m_revisionReason;
    readiness.busy = m_busy;
    return dictationSignEnabled(m_state, readiness);
}

void DictationWorkspaceCardModel::editText(const QString &text)
{
    // Also ends the loop that would arise when the view passes back text it has just received
    // through editorReplaced().
    if (text == m_editorText)
        return;
    // Stored before the controller is told: if it publishes a state with this text during the
    // call, handleState() finds nothing to replace and leaves the editor alone.
    m_editorText = text;
    if (m_hooks.onActivity)
        m_hooks.onActivity();
    if (m_controller) {
        try {
            m_controller->updateAttestedText(text);
        } catch (...) {
            // A refused update is reported, but the typed text stays in the editor.
            showError(std::current_exception(), kActionFailed);
        }
    }
    emit changed();
}

DictationWorkspaceCardModel::Action
DictationWorkspaceCardModel::controllerAction(QPointer<DictationLifecycleController> controller,
                                              Operation operation)
{
    // The controller is looked up when the action runs, not when it is built, so one destroyed in
    // between gives an error that run() shows. The lambda itself is no coroutine; it returns the
    // controller's task and needs none of its captures after that.
    return [controller, operation]() -> QCoro::Task<void> {
        if (!controller)
            throw std::logic_error("Dictation is closed");
        return (controller.data()->*operation)();
    };
}

void DictationWorkspaceCardModel::act(ActKind kind, Operation operation)
{
    // One action at a time: m_busy stays set until run() has finished.
    if (m_busy || !m_controller)
        return;
    Action action = controllerAction(m_controller, operation);
    // Actions that start recording first pass the host's beforeCapture check; the others run
    // directly.
    spawn(kind == ActKind::capture ? runCapture(std::move(action)) : run(std::move(action)));
}

void DictationWorkspaceCardModel::startDictation()
{
    act(ActKind::capture, &DictationLifecycleController::start);
}

void DictationWorkspaceCardModel::pause()
{
    act(ActKind::plain, &DictationLifecycleController::pause);
}

void DictationWorkspaceCardModel::resume()
{
    act(ActKind::capture, &DictationLifecycleController::resume);
}

void DictationWorkspaceCardModel::reviewAndSign()
{
    act(ActKind::plain, &DictationLifecycleController::finish);
}

void DictationWorkspaceCardModel::retryCapture()
{
    // An existing note is continued; only when none was created does a retry start from the
    // beginning.
    if (m_state.noteId)
        resume();
    else
        startDictation();
}

void DictationWorkspaceCardModel::confirmFinish()
{
    if (m_busy || !m_controller)
        return;
    spawn(confirmFinishNow());
}

QCoro::Task<void> DictationWorkspaceCardModel::confirmFinishNow()
{
    QPointer<DictationWorkspaceCardModel> self(this);
    AppNavigator *navigator = appNavigatorKey();
    if (navigator == nullptr)
        co_return;
    const QVariant answer = co_await navigator->showDialog(kFinishDialog);
    // Dismissing the dialog answers nothing, which keeps capture running.
    const bool confirmed = answer.metaType() == QMetaType::fromType<bool>() && answer.toBool();
    // The dialog can stay open for long, so the card, its mounted flag and the controller are all
    // tested again before capture is ended.
    if (!self || !self->m_mounted || !confirmed || !self->m_controller)
        co_return;
    // Named first: temporaries inside a co_await expression are not safe
    // with this compiler.
    Action finish = controllerAction(self->m_controller, &DictationLifecycleController::finish);
    co_await self->run(std::move(finish));
}

void DictationWorkspaceCardModel::retryDraftSave()
{
    act(ActKind::plain, &DictationLifecycleController::saveDraftNow);
}

void DictationWorkspaceCardModel::revertCue(const QString &markId)
{
    // Restoring a cue would alter the text, which is frozen once signing has begun.
    if (!m_controller || editorReadOnly())
        return;
    try {
        m_controller->revertCue(markId);
    } catch (...) {
        showError(std::current_exception(), QStringLiteral("Unable to restore cue"));
    }
}

// A request matches only if the text it was made for equals both the editor's and the formatted
// draft's, and the mark is still valid with the same id and range. Otherwise its offsets could
// select the wrong words.
bool DictationWorkspaceCardModel::reviewCurrent(const QString &markId, qint64 start, qint64 end,
                                                const QString &text) const
{
    if (m_busy || editorReadOnly() || m_editorText != text || !m_state.formattedDraft
        || m_state.formattedDraft->text != text)
        return false;
    const QList<DictationDraftMark> marks = validMarks();
    return std::any_of(marks.begin(), marks.end(), [&](const DictationDraftMark &mark) {
        return mark.id == markId && mark.start == start && mark.end == end;
    });
}

bool DictationWorkspaceCardModel::reviewWord(const QString &markId, int start, int end, const QString &text)
{
    if (!reviewCurrent(markId, start, end, text))
        return false;
    // Only an accepted request counts as user activity.
    if (m_hooks.onActivity)
        m_hooks.onActivity();
    return true;
}

bool DictationWorkspaceCardModel::reviewStillCurrent(const QString &markId, int start, int end,
                                                     const QString &text) const
{
    // The same test without reporting activity, so it can be repeated later to see whether a word
    // may still be selected.
    return m_mounted && reviewCurrent(markId, start, end, text);
}

// Takes the action by value, so the callable lives in this coroutine's frame until its task is
// done. The busy flag is set before the first await and cleared after success and failure alike.
QCoro::Task<void> DictationWorkspaceCardModel::run(Action action)
{
    QPointer<DictationWorkspaceCardModel> self(this);
    setBusy(true);
    std::exception_ptr failure;
    try {
        co_await action();
    } catch (...) {
        failure = std::current_exception();
    }
    // The card may have been destroyed during the await, so this test comes before any member is
    // used.
    if (!self)
        co_return;
    if (failure && self->m_mounted)
        self->showError(failure, kActionFailed);
    self->setBusy(false);
}

QCoro::Task<void> DictationWorkspaceCardModel::runCapture(Action action)
{
    QPointer<DictationWorkspaceCardModel> self(this);
    // Copied, so hooks replaced during the capture steps do not affect an action already under
    // way.
    DictationCardHooks hooks = m_hooks;
    Action steps = [self, hooks, action]() { return captureSteps(self, hooks, action); };
    co_await run(std::move(steps));
}

QCoro::Task<void> DictationWorkspaceCardModel::captureSteps(QPointer<DictationWorkspaceCardModel> self,
                                                            DictationCardHooks hooks, Action action)
{
    // Three outcomes: without a hook the value stays empty and counts as allowed, true goes on,
    // and false skips the action and shows a message. An exception from the hook is left to run().
    std::optional<bool> allowed;
    if (hooks.beforeCapture)
        allowed = co_await hooks.beforeCapture();
    if (allowed.value_or(true)) {
        co_await action();
        co_return;
    }
    if (self && self->m_mounted)
        self->showMessage(QStringLiteral("Unable to save the selected note type. Recording did not start; "
                                         "choose a note type and try again."),
                          false);
}

void DictationWorkspaceCardModel::showError(const std::exception_ptr &error, const QString &context)
{
    showMessage(sanitizeErrorForDisplay(error, context), true);
}

void DictationWorkspaceCardModel::showMessage(const QString &text, bool error)
{
    if (AppNavigator *navigator = appNavigatorKey())
        navigator->showSnackBar(text,
                                error ? AppNavigator::SnackBarKind::Error : AppNavigator::SnackBarKind::Info);
    // Sent whether or not a navigator exists to show the snack bar.
    emit messageShown(text);
}

void DictationWorkspaceCardModel::setBusy(bool busy)
{
    if (m_busy == busy)
        return;
    m_busy = busy;
    emit changed();
}

void DictationWorkspaceCardModel::resetPanel()
{
    // Raising the generations makes loads still in flight return without touching the panel. They
    // then never clear their loading flags, so that is done here. m_signatureBlocked is not reset,
    // so an identity block outlasts a change of controller.
    ++m_targetsGeneration;
    ++m_signatureGeneration;
    m_revisionTargets.clear();
    m_targetsLoaded = false;
    m_loadingTargets = false;
    m_addendumMode = false;
    m_loadingSignature = false;
    m_reviewed = false;
    m_targetsErrorCode.reset();
    m_selectedTargetId.reset();
    adoptPreferences(std::nullopt);
    m_signatureError.reset();
    m_revisionReason.clear();
}

void DictationWorkspaceCardModel::adoptPreferences(std::optional<ClinicianSignaturePreferences> preferences)
{
    m_signaturePreferences = std::move(preferences);
    if (m_signaturePreferences)
        m_signaturePreview->showPreferences(*m_signaturePreferences);
}

void DictationWorkspaceCardModel::startReviewLoads()
{
    // Loads only what is missing, so coming back to review after a failed sign-off fetches nothing
    // twice. A failed target load also counts as loaded; another try comes through
    // retryRevisionTargets().
    if (!m_targetsLoaded)
        spawn(loadRevisionTargetsNow());
    if (!m_signaturePreferences && !m_loadingSignature)
        spawn(loadSignaturePreferencesNow());
}

bool DictationWorkspaceCardModel::ownerCurrent() const
{
    // The registry is tested before AuthService is asked. If there was none at construction, the
    // owner is empty and this stays false.
    return m_signatureOwner && (IdentityRegistry::current() != nullptr)
           && AuthService::isCurrentIdentity(*m_signatureOwner);
}

void DictationWorkspaceCardModel::signatureIdentityChanged()
{
    if (!m_mounted || m_signatureBlocked)
        return;
    const ClinicalWorkspaceBindingPtr binding =
        (IdentityRegistry::current() != nullptr) ? AuthService::clinicalWorkspaceBinding() : nullptr;
    // Binding changes that leave the same identity in a clinical workspace are ignored.
    if (ownerCurrent() && binding && binding->isClinical())
        return;
    // Once blocked, the function returns early on later calls, and loadSignaturePreferencesNow()
    // refuses to start.
    m_signatureBlocked = true;
    adoptPreferences(std::nullopt);
    // Drops the answer of a load still in flight. Since that load will not clear its own flag, the
    // next line does.
    ++m_signatureGeneration;
    m_loadingSignature = false;
    m_reviewed = false;
    m_signatureError = kReopenInSession;
    emit changed();
}

void DictationWorkspaceCardModel::reloadSignaturePreferences()
{
    spawn(loadSignaturePreferencesNow());
}

QCoro::Task<void> DictationWorkspaceCardModel::loadSignaturePreferencesNow()
{
    if (m_loadingSignature || m_signatureBlocked || !m_mounted)
        co_return;
    // Checks the identity again right before loading rather than relying only on the change
    // signal.
    signatureIdentityChanged();
    if (m_signatureBlocked)
        co_return;
    QPointer<DictationWorkspaceCardModel> self(this);
    const quint64 generation = ++m_signatureGeneration;
    m_loadingSignature = true;
    m_signatureError.reset();
    emit changed();
    std::optional<ClinicianSignaturePreferences> loaded;
    bool failed = false;
    try {
        // A missing loader takes the same path as a failed one and ends with the "try again"
        // message.
        if (!m_hooks.loadSignaturePreferences)
            throw std::logic_error("No signature preferences loader");
        loaded = co_await m_hooks.loadSignaturePreferences();
    } catch (...) {
        failed = true;
    }
    // A different generation means a newer load, a reset or an identity block has taken over; that
    // code already owns the flags, so nothing is changed here.
    if (!self || !self->m_mounted || self->m_signatureGeneration != generation)
        co_return;
    if (failed) {
        self->adoptPreferences(std::nullopt);
        self->m_signatureError = kSignatureLoadFailed;
    } else if (self->ownerCurrent()) {
        // Preferences that arrive after the identity has changed are discarded. The loading flag
        // is still cleared below.
        self->adoptPreferences(std::move(loaded));
    }
    self->m_loadingSignature = false;
    emit self->changed();
}

void DictationWorkspaceCardModel::retryRevisionTargets()
{
    if (m_busy)
        return;
    spawn(loadRevisionTargetsNow());
}

QCoro::Task<void> DictationWorkspaceCardModel::loadRevisionTargetsNow()
{
    QPointer<DictationWorkspaceCardModel> self(this);
    // A later call raises the number again, so when two loads overlap only the last one's answer
    // is used.
    const quint64 generation = ++m_targetsGeneration;
    m_loadingTargets = true;
    m_targetsErrorCode.reset();
    emit changed();
    QList<DictationRevisionTarget> targets;
    std::exception_ptr failure;
    try {
        if (!m_controller)
            throw std::logic_error("Dictation is closed");
        targets = co_await m_controller->loadRevisionTargets();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || !self->m_mounted || self->m_targetsGeneration != generation)
        co_return;
    self->m_targetsLoaded = true;
    self->m_loadingTargets = false;
    if (failure) {
        QString code = QStringLiteral("NOTE_FAMILIES_FETCH_FAILED");
        // Rethrown just to learn its type: an ApiException with a non-empty code replaces the
        // general one, anything else keeps it.
        try {
            std::rethrow_exception(failure);
        } catch (const ApiException &error) {
            if (error.code() && !error.code()->isEmpty())
                code = *error.code();
        } catch (...) {
        }
        // After a failure the panel returns to standalone signing, as no parent can be offered for
        // an addendum.
        self->m_revisionTargets.clear();
        self->m_selectedTargetId.reset();
        self->m_addendumMode = false;
        self->m_targetsErrorCode = code;
    } else {
        self->m_revisionTargets = std::move(targets);
        const auto &list = self->m_revisionTargets;
        // A selection survives a reload if its id is still listed. With "b" selected and a new
        // list of "a" and "c", the selection moves to "a"; an empty list clears it.
        const bool selectionKept =
            self->m_selectedTargetId
            && std::any_of(list.begin(), list.end(), [&](const DictationRevisionTarget &t) {
                   return t.id == *self->m_selectedTargetId;
               });
        if (!selectionKept)
            self->m_selectedTargetId =
                list.isEmpty() ? std::nullopt : std::optional<QString>(list.first().id);
        if (list.isEmpty())
            self->m_addendumMode = false;
    }
    emit self->changed();
}

void DictationWorkspaceCardModel::chooseFinalization(const QString &option)
{
    if (m_busy || option.isEmpty())
        return;
    const bool addendum = option == QLatin1String("addendum");
    // Options other than the two known names are ignored.
    if (!addendum && option != QLatin1String("standalone"))
        return;
    if (addendum && m_revisionTargets.isEmpty())
        return;
    m_addendumMode = addendum;
    // Preselects the first target; the list was found non-empty above.
    if (addendum && !m_selectedTargetId)
        m_selectedTargetId = m_revisionTargets.first().id;
    emit changed();
}

void DictationWorkspaceCardModel::chooseTarget(const QString &targetId)
{
    if (m_busy)
        return;
    m_selectedTargetId = targetId;
    emit changed();
}

void DictationWorkspaceCardModel::editRevisionReason(const QString &reason)
{
    if (reason == m_revisionReason)
        return;
    m_revisionReason = reason;
    if (m_hooks.onActivity)
        m_hooks.onActivity();
    emit changed();
}

void DictationWorkspaceCardModel::setReviewed(bool reviewed)
{
    // Ticking depends on reviewedEnabled(), while clearing the tick is possible at any time.
    if (reviewed && !reviewedEnabled())
        return;
    m_reviewed = reviewed;
    emit changed();
}

void DictationWorkspaceCardModel::setAutoAddFacts(bool on)
{
    if (m_busy)
        return;
    m_autoAddFacts = on;
    // Switching the option off also withdraws its authorization, so switching it on again needs a
    // new one.
    if (!on)
        m_autoAddAuthorized = false;
    emit changed();
}

void DictationWorkspaceCardModel::setAutoAddAuthorized(bool on)
{
    if (m_busy || !m_autoAddFacts)
        return;
    m_autoAddAuthorized = on;
    emit changed();
}

void DictationWorkspaceCardModel::sign()
{
    // Tested again here, because the state may have changed since the button was drawn.
    if (!signEnabled())
        return;
    spawn(signNow());
}

QCoro::Task<void> DictationWorkspaceCardModel::signNow()
{
    // The identity is checked apart from signEnabled(), which does not look at the owner.
    if (!m_signaturePreferences || m_signatureBlocked || !ownerCurrent())
        co_return;
    QPointer<DictationWorkspaceCardModel> self(this);
    Action steps = [self]() { return signSteps(self); };
    co_await run(std::move(steps));
}

QCoro::Task<void> DictationWorkspaceCardModel::signSteps(QPointer<DictationWorkspaceCardModel> self)
{
    if (!self || !self->m_controller || !self->m_signaturePreferences)
        co_return;
    std::optional<DictationRevisionRequest> revision;
    if (self->m_addendumMode)
        revision =
            DictationRevisionRequest{self->m_selectedTargetId.value_or(QString()), self->m_revisionReason};
    // Copied before the await: the controller receives the preferences held at this moment, even
    // if the member is cleared or replaced while signing runs.
    const ClinicianSignaturePreferences shown = *self->m_signaturePreferences;
    std::optional<nlohmann::ordered_json> result;
    bool signatureChanged = false;
    try {
        QCoro::Task<nlohmann::ordered_json> signing = self->m_controller->sign(
            self->m_autoAddFacts, self->m_autoAddAuthorized, std::move(revision), shown);
        result = co_await std::move(signing);
    } catch (const ApiException &error) {
        // Only a changed signature is handled here. Other failures go on to run(), which shows
        // them.
        if (error.code() != kSignatureChanged)
            throw;
        // Recorded as a flag because the reload below needs co_await, which a catch block does not
        // permit.
        signatureChanged = true;
    }
    if (signatureChanged) {
        // Never sign with what the clinician did not see: the attestation
        // goes with the stale signature.
        if (!self || !self->m_mounted)
            co_return;
        self->adoptPreferences(std::nullopt);
        self->m_reviewed = false;
        self->m_signatureError = kSignatureChangedMessage;
        emit self->changed();
        co_await self->loadSignaturePreferencesNow();
        if (self && self->m_mounted && self->m_signaturePreferences) {
            // loadSignaturePreferencesNow() clears the message when it starts, so it is set again;
            // otherwise the tick would vanish without an explanation.
            self->m_signatureError = kSignatureChangedMessage;
            emit self->changed();
        }
        co_return;
    }
    // The note is signed by now; these checks only decide whether this card still reports it to
    // the host.
    if (!self || !self->m_mounted || !self->ownerCurrent() || !self->m_hooks.onSigned)
        co_return;
    // Converted through JSON text, as the host takes Qt types. The result holds a value here,
    // since the other outcomes have already returned or thrown.
    const QVariantMap reply =
        QJsonDocument::fromJson(QByteArray::fromStdString(result->dump())).toVariant().toMap();
    // A local copy keeps the callback alive if the card is destroyed while the host is still
    // handling the reply.
    DictationCardHooks hooks = self->m_hooks;
    co_await hooks.onSigned(reply);
}

} // namespace np
