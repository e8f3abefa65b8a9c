/*
 * Turns the state of one queue item's controller into the texts, flags and row maps that a QML
 * page binds to, and passes the page's commands back to that controller. Attaching to a provider
 * container starts the gate; an open gate together with a non-blank item id brings the controller
 * in, and a shut gate drops it. Gate changes and controller changes both end in the changed()
 * signal, after which the page reads the getters again; these work from the current state and keep
 * no copy. The item id has to be set before attaching, because it selects the controller.
 */
#include "app/care_team/problem_review_queue_detail_view_model.h"

#include "app/care_team/problem_review_queue_controllers.h"
#include "app/ui/app_navigator.h"
#include "app/ui/qml_provider_container.h"
#include "foundation/provider_container.h"
#include "foundation/spawn.h"

#include <QVariantMap>

namespace np {
namespace {

// Stands in for the controller's state while there is no controller, so the getters need no null
// check of their own. It is static because state() returns a reference to it.
const ProblemReviewQueueDetailState &initialState()
{
    static const ProblemReviewQueueDetailState state;
    return state;
}

// Lets submitSelection() hand back a task on the path with no work, without being a coroutine
// itself.
QCoro::Task<void> nothingToDo()
{
    co_return;
}

} // namespace

ProblemReviewQueueDetailViewModel::ProblemReviewQueueDetailViewModel(QObject *parent)
    : QObject(parent)
{
}

ProblemReviewQueueDetailViewModel::~ProblemReviewQueueDetailViewModel()
{
    // Cut before the subscription closes, so nothing the controller still emits reaches an object
    // that is being torn down.
    if (m_controller)
        disconnect(m_controller.get(), nullptr, this, nullptr);
    m_controllerSubscription.close();
    m_gate.release();
}

void ProblemReviewQueueDetailViewModel::setQueueItemId(const QString &id)
{
    // Once attached, a new id is ignored without a signal: the controller was chosen by the old
    // one, and changing the id would leave the two out of step.
    if (id == m_queueItemId || m_container != nullptr)
        return;
    m_queueItemId = id;
    emit changed();
}

void ProblemReviewQueueDetailViewModel::componentComplete()
{
    // QML calls this after the initial property values are set, so the id is in place when
    // attach() asks for the controller. With no container found, m_container stays null and
    // phase() keeps answering "loading".
    if (ProviderContainer *container = qmlProviderContainer(this))
        attach(*container);
}

void ProblemReviewQueueDetailViewModel::attach(ProviderContainer &container)
{
    // The first container wins; a second call would otherwise follow the gate twice.
    if (m_container != nullptr)
        return;
    m_container = &container;
    m_gate.follow(container, [this] { gateChanged(); });
    // Run once by hand, so a verdict that already stands is acted on without counting on follow()
    // to report it. A repeated call does no harm: with the controller already there it only
    // announces the state again.
    gateChanged();
}

void ProblemReviewQueueDetailViewModel::gateChanged()
{
    // Without an id there is nothing to ask for: the page says it could not load.
    const bool open =
        m_gate.verdict() == ProblemReviewPilotGate::Verdict::open && !m_queueItemId.trimmed().isEmpty();
    // Both branches act on a transition only: open with no controller takes one, shut with a
    // controller lets it go. A gate change that alters neither falls through and keeps the same
    // controller, with whatever it has loaded.
    if (open && !m_controller) {
        const auto member =
            problemReviewQueueDetailControllerProvider(ProblemReviewQueueDetailArgs{m_queueItemId});
        // Watched before it is read, so the provider already has a listener when the controller is
        // taken from it.
        m_controllerSubscription = m_container->watch(member);
        m_controller = m_container->read(member);
        connect(m_controller.get(), &ProblemReviewQueueDetailController::stateChanged, this,
                &ProblemReviewQueueDetailViewModel::stateChanged);
    } else if (!open && m_controller) {
        // Signals are cut first, then the reference and the watch are given up, so a late
        // stateChanged() cannot bring content back behind a shut gate.
        disconnect(m_controller.get(), nullptr, this, nullptr);
        m_controller.reset();
        m_controllerSubscription.close();
    }
    // Needed even when no controller was swapped, since the gate property is also announced
    // through changed().
    stateChanged();
}

void ProblemReviewQueueDetailViewModel::stateChanged()
{
    emit changed();
    showTransientMessages();
}

void ProblemReviewQueueDetailViewModel::showTransientMessages()
{
    // After a shut gate there is no state to read; the messages noted last stay as they were.
    if (!m_controller)
        return;
    const std::optional<QString> message = m_controller->state().actionMessage;
    const std::optional<QString> error = m_controller->state().actionErrorMessage;
    // A text counts as new when it differs from the one noted last. With nothing noted, "Saved" is
    // shown and noted; clearing it brings an empty state through here, which resets the note, so a
    // later "Saved" is shown again. When a message and an error are both new, the message takes
    // the one snack bar.
    const bool newMessage = message && message != m_lastActionMessage;
    const bool newError = !newMessage && error && error != m_lastActionError;
    // Noted before clearing: clearing changes the state again and comes back here.
    m_lastActionMessage = message;
    m_lastActionError = error;
    // This ends the round trip: the call that comes from clearing finds no new text and stops here
    // instead of clearing again.
    if (!newMessage && !newError)
        return;
    if (AppNavigator *navigator = appNavigatorKey()) {
        if (newMessage)
            navigator->showSnackBar(*message, AppNavigator::SnackBarKind::Info);
        else
            navigator->showSnackBar(*error, AppNavigator::SnackBarKind::Error);
    }
    m_controller->clearTransientMessages();
}

const ProblemReviewQueueDetailState &ProblemReviewQueueDetailViewModel::state() const
{
    // The reference points into the controller's live state, so the getters use it within one call
    // and do not hold on to it.
    return m_controller ? m_controller->state() : initialState();
}

QString ProblemReviewQueueDetailViewModel::phase() const
{
    // Attached but without a controller covers an open gate with a blank id, where no load will
    // ever start, hence "failed" and not an endless "loading".
    if (!m_controller)
        return m_container != nullptr ? QStringLiteral("failed") : QStringLiteral("loading");
    // A detail at hand wins over isLoading, so a reload that keeps the old detail does not flip
    // the page back to "loading".
    if (state().detail)
        return QStringLiteral("loaded");
    return state().isLoading ? QStringLiteral("loading") : QStringLiteral("failed");
}

QString ProblemReviewQueueDetailViewModel::failureText() const
{
    const auto &message = state().errorMessage;
    return message ? *message : tr("The review item could not be loaded.");
}

QString ProblemReviewQueueDetailViewModel::displayLabel() const
{
    return state().detail ? state().detail->queueItem.displayLabel() : QString();
}

QString ProblemReviewQueueDetailViewModel::statusUpper() const
{
    return state().detail ? state().detail->queueItem.status().toUpper() : QString();
}

QString ProblemReviewQueueDetailViewModel::statusTone() const
{
    // Without a detail the tone is asked for with an empty status, so the caller still gets an
    // answer from the same mapping.
    return problemReviewStatusTone(state().detail ? state().detail->queueItem.status() : QString());
}

QStringList ProblemReviewQueueDetailViewModel::summaryLines() const
{
    QStringList lines;
    if (!state().detail)
        return lines;
    const ProblemReviewQueueItem &item = state().detail->queueItem;
    // Optional values leave their line out instead of showing a blank one. An item with no code,
    // encounter, deferral instant or defer reason gives exactly four lines: severity, patient,
    // version and created.
    if (const auto code = item.conditionCode())
        lines << tr("Code: %1").arg(*code);
    lines << tr("Severity: %1").arg(item.severity());
    lines << tr("Patient ID: %1").arg(item.patientId());
    if (!item.encounterId().isEmpty())
        lines << tr("Encounter: %1").arg(item.encounterId());
    lines << tr("Version: %1").arg(item.resolutionVersion());
    lines << tr("Created: %1").arg(formatProblemReviewDateTime(item.createdAt()));
    // Whenever the server names the instant, deferred now or not.
    if (item.deferredUntil())
        lines << tr("Deferred until: %1").arg(formatProblemReviewDateTime(*item.deferredUntil()));
    // Tested apart from the instant, so a reason without a date still gets its line.
    if (!item.deferReasonCode().isEmpty())
        lines << tr("Defer reason: %1").arg(problemReviewReasonLabel(item.deferReasonCode()));
    return lines;
}

QStringList ProblemReviewQueueDetailViewModel::reasonLabels() const
{
    QStringList labels;
    if (!state().detail)
        return labels;
    for (const QString &code : state().detail->queueItem.reasonCodes())
        labels << problemReviewReasonLabel(code);
    return labels;
}

QString ProblemReviewQueueDetailViewModel::actionsMode() const
{
    // Tested first, so even an actionable item reports "unavailable" while the actions cannot be
    // had.
    if (state().actionsUnavailable)
        return QStringLiteral("unavailable");
    return state().isActionable() ? QStringLiteral("actionable") : QStringLiteral("closed");
}

QString ProblemReviewQueueDetailViewModel::closedText() const
{
    const QString status = state().detail ? state().detail->queueItem.status() : QString();
    return tr("Item is %1 and no longer actionable.").arg(status);
}

bool ProblemReviewQueueDetailViewModel::submitting() const
{
    return state().isSubmittingAction;
}

QString ProblemReviewQueueDetailViewModel::specificityMode() const
{
    if (state().specificityUnavailable)
        return QStringLiteral("unavailable");
    // Loading comes before the held answer, so asking again shows "loading" even when older
    // suggestions are there. This is the reverse of phase(), where the loaded detail wins.
    if (state().isLoadingSpecificity)
        return QStringLiteral("loading");
    return state().specificity ? QStringLiteral("loaded") : QStringLiteral("notLoaded");
}

QString ProblemReviewQueueDetailViewModel::fallbackText() const
{
    const auto &specificity = state().specificity;
    if (!specificity || !specificity->fallbackToDeterministic())
        return {};
    const QString reason = specificity->fallbackReason();
    return tr("Deterministic fallback applied: %1").arg(reason.isEmpty() ? tr("unknown") : reason);
}

QVariantList ProblemReviewQueueDetailViewModel::suggestions() const
{
    QVariantList rows;
    if (!state().specificity)
        return rows;
    for (const ProblemReviewSpecificitySuggestion &suggestion : state().specificity->suggestions()) {
        QStringList lines;
        // Dimensions and evidence each take a line only when present, while confidence is always
        // given. Dimensions "site" and "stage" without evidence make two lines: "Clarify: site,
        // stage" and the confidence.
        if (!suggestion.clarificationDimensions().isEmpty())
            lines << tr("Clarify: %1").arg(suggestion.clarificationDimensions().join(QStringLiteral(", ")));
        const QStringList facts = suggestion.evidenceFactRefs();
        if (!facts.isEmpty())
            lines << tr("Evidence: %1").arg(facts.join(QStringLiteral(", ")));
        lines << tr("Confidence: %1").arg(suggestion.confidence());
        rows << QVariantMap{{QStringLiteral("title"), suggestion.title()},
                            {QStringLiteral("recommendation"), suggestion.recommendation()},
                            {QStringLiteral("lines"), lines}};
    }
    return rows;
}

QString ProblemReviewQueueDetailViewModel::noSuggestionText() const
{
    const auto &specificity = state().specificity;
    // Empty in two different cases: no answer has arrived yet, or the answer holds suggestions.
    // Only an answer without any gets a text, with its own reason preferred over the general one.
    if (!specificity || specificity->hasSuggestions())
        return {};
    return specificity->noRecommendationReason().value_or(
        tr("No additional specificity recommendation available."));
}

bool ProblemReviewQueueDetailViewModel::runContextShown() const
{
    return state().detail && state().detail->runContext.has_value();
}

QStringList ProblemReviewQueueDetailViewModel::runContextLines() const
{
    QStringList lines;
    // This check covers both the detail and its run context, and the double dereference below
    // depends on it.
    if (!runContextShown())
        return lines;
    const ProblemReviewQueueRunContext &run = *state().detail->runContext;
    lines << tr("Run ID: %1").arg(run.runId());
    lines << tr("Status: %1").arg(run.status());
    lines << tr("Pipeline version: %1").arg(run.pipelineVersion());
    lines << tr("Created: %1").arg(formatProblemReviewDateTime(run.createdAt()));
    // A run without a completion time has no such line, so its absence is how the page tells the
    // two apart.
    if (run.completedAt())
        lines << tr("Completed: %1").arg(formatProblemReviewDateTime(*run.completedAt()));
    if (const auto disposition = run.decisionDisposition())
        lines << tr("Decision disposition: %1").arg(*disposition);
    const QStringList reasons = run.decisionReasonCodes();
    if (!reasons.isEmpty())
        lines << tr("Decision reasons: %1").arg(reasons.join(QStringLiteral(", ")));
    return lines;
}

QVariantList ProblemReviewQueueDetailViewModel::historyEntries() const
{
    QVariantList rows;
    if (!state().detail)
        return rows;
    for (const ProblemReviewQueueActionHistoryItem &entry : state().detail->actionHistory) {
        QStringList parts;
        // A missing role is written as "unknown", but a missing reason drops its part. An entry
        // with neither reads "By: unknown • At: …", two parts and one separator.
        parts << tr("By: %1").arg(entry.actorRole.isEmpty() ? tr("unknown") : entry.actorRole);
        parts << tr("At: %1").arg(formatProblemReviewDateTime(entry.createdAt));
        if (!entry.reasonCode.isEmpty())
            parts << tr("Reason: %1").arg(problemReviewReasonLabel(entry.reasonCode));
        rows << QVariantMap{{QStringLiteral("title"), problemReviewActionLabel(entry.actionType)},
                            {QStringLiteral("subtitle"), parts.join(QStringLiteral(" • "))}};
    }
    return rows;
}

void ProblemReviewQueueDetailViewModel::refresh()
{
    // The task goes to spawn(), so the call from QML returns without waiting for the load. With no
    // controller the command is dropped.
    if (m_controller)
        spawn(m_controller->refresh());
}

void ProblemReviewQueueDetailViewModel::loadSpecificity()
{
    if (m_controller)
        spawn(m_controller->loadSpecificity());
}

void ProblemReviewQueueDetailViewModel::back()
{
    if (AppNavigator *navigator = appNavigatorKey())
        navigator->pop();
}

void ProblemReviewQueueDetailViewModel::openActions()
{
    // The flag stops a second tap from stacking another sheet on the open one; the submitting
    // check stops a second action while the first is under way.
    if (!m_controller || m_sheetOpen || !m_controller->state().isActionable()
        || m_controller->state().isSubmittingAction)
        return;
    spawn(runActionSheet(QPointer(this)));
}

// Static, with the screen held in a QPointer, because the screen can be destroyed while the sheet
// is open; a member coroutine would then resume on a dangling this. Every use of self after the
// wait has to follow a null check.
QCoro::Task<void>
ProblemReviewQueueDetailViewModel::runActionSheet(QPointer<ProblemReviewQueueDetailViewModel> self)
{
    AppNavigator *navigator = appNavigatorKey();
    if (navigator == nullptr)
        co_return;
    // Raised only once a navigator is known, so the early return above cannot leave it set and
    // block the sheet for good. QCoro tasks start at once, so it is up before openActions()
    // returns.
    self->m_sheetOpen = true;
    QCoro::Task<std::optional<ProblemReviewActionSelection>> asking =
        showProblemReviewActionSheet(*navigator);
    const std::optional<ProblemReviewActionSelection> chosen = co_await std::move(asking);
    // A screen that closed while the sheet was open submits nothing.
    if (!self)
        co_return;
    // Lowered before the choice is looked at, so a dismissed sheet can be opened again.
    self->m_sheetOpen = false;
    if (!chosen)
        co_return;
    QCoro::Task<void> submitting = self->submitSelection(*chosen);
    co_await std::move(submitting);
}

QCoro::Task<void> ProblemReviewQueueDetailViewModel::submitSelection(ProblemReviewActionSelection selection)
{
    // The gate may have shut while the sheet was open and taken the controller with it; the choice
    // is then dropped.
    if (!m_controller)
        return nothingToDo();
    // The controller is kept by its provider while this screen watches it;
    // its own work re-checks that it still exists after every wait.
    return m_controller->submitAction(selection.actionType(), selection.deferUntil(), selection.note(),
                                      selection.reasonCode());
}

} // namespace np
