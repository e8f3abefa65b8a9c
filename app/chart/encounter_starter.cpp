/*
 * Leads the clinician from the chart to an encounter: it loads the patient's encounters, offers to
 * resume one or start a new one, and opens the page that fits. run() captures a RunContext, drives
 * runSteps() and turns a failure into one error dialog. Between waits the steps ask
 * context->holds(), because the user, the chart or the session may have changed; if so, the flow
 * ends without opening more. Deleting from the chooser is a side path with a context of its own,
 * which ends the run by answering the chooser with nothing.
 */
#include "app/chart/encounter_starter.h"

#include "app/ambient/open_ambient_attempts.h"
#include "app/chart/patient_chart_model.h"
#include "app/chart/patient_detail_notifier.h"
#include "app/encounters/encounter_service.h"
#include "app/encounters/note_service.h"
#include "app/encounters/open_note_drafts.h"
#include "app/identity/auth_service.h"
#include "app/identity/auth_state_notifier.h"
#include "app/identity/identity_registry.h"
#include "app/net/sanitize_error_for_display.h"
#include "app/patient_notes/encounter_draft_resolver.h"
#include "app/patient_notes/patient_canonical_workspace_launcher.h"
#include "app/patient_notes/patient_notes_route_seams.h"
#include "app/patient_notes/patient_notes_workspace_gateway.h"
#include "app/session/auth_session_manager.h"
#include "app/session/session_expired_exception.h"
#include "app/ui/app_navigator.h"
#include "app/ui/route.h"
#include "app/ui/route_names.h"
#include "app/workspace/workspace_route_args.h"
#include "foundation/clock.h"
#include "foundation/provider_container.h"
#include "foundation/spawn.h"

#include <QLocale>

#include <limits>
#include <stdexcept>

namespace np {

// The check runs the waiting dialog around a decision that tests whether the route arguments and
// the caller's test still hold. Null arguments give a refusal.
const Provider<NewEncounterCareTeamCheck> newEncounterCareTeamCheckProvider([](Ref &) {
    return std::make_shared<NewEncounterCareTeamCheck>([](PatientNotesWorkspaceRouteArgs::Ptr args,
                                                          std::function<bool()> stillCurrent) {
        return NewEncounterCareTeamGate::showWhile(args, stillCurrent,
                                                   [args, stillCurrent]() -> QCoro::Task<bool> {
                                                       co_return args && args->isCurrent() && stillCurrent();
                                                   });
    });
});

// What a run captured when it started; never refreshed during the run.
struct EncounterStarter::RunContext {
    QPointer<EncounterStarter> starter;
    QPointer<PatientChartModel> chart;
    ProviderContainer *container = nullptr;
    // Copied at the start, so giving the starter another chart during a run does not change the
    // patient or user that the run works for.
    PatientDetailArgs args;
    std::shared_ptr<PatientDetailNotifier> notifier;
    PatientNotesWorkspaceRouteArgs::Ptr notesArgs;
    AuthIdentityBinding identity = AuthService::captureIdentityBinding();
    ClinicalWorkspaceBindingPtr binding;

    // Weaker than holds(): it says that the objects are there, and nothing about who is signed in.
    bool mounted() const { return starter && chart && container != nullptr; }

    // The chart is there, no identity change runs, the same identity is
    // signed in with a clinical binding of the same owner, and both the
    // chart's user and the signed-in user are that binding's user.
    bool holds() const
    {
        if (!mounted())
            return false;
        if (AuthService::isIdentityTransitionActive() || !AuthService::isCurrentIdentity(identity))
            return false;
        // The captured binding is compared with the one published now, so a switch to another
        // owner ends the run even though both bindings are valid in themselves.
        const ClinicalWorkspaceBindingPtr published = AuthService::clinicalWorkspaceBinding();
        if (!binding || !binding->isClinical() || !published || !binding->sameOwner(published.get()))
            return false;
        if (args.user.id != binding->userId())
            return false;
        // The auth state is a second source next to the binding, and the two must name the same
        // user.
        const std::optional<User> &user = container->read(authStateProvider)->state().user();
        return user && user->id == binding->userId();
    }

    static std::shared_ptr<RunContext> capture(EncounterStarter *starter)
    {
        auto context = std::make_shared<RunContext>();
        context->starter = starter;
        context->chart = starter->m_chart;
        // Without a chart the container stays null, so mounted() and with it holds() are false
        // from the start.
        if (starter->m_chart) {
            context->container = starter->m_chart->container();
            context->args = starter->m_chart->bodyArgs();
            context->notifier = starter->m_chart->notifier();
            context->notesArgs = PatientNotesWorkspaceRouteArgs::capture(context->args.patient);
        }
        context->identity = AuthService::captureIdentityBinding();
        context->binding = AuthService::clinicalWorkspaceBinding();
        return context;
    }

    std::function<bool()> currentTest() const
    {
        // A weak hold: callees keep the test longer than the run may last.
        return [weak = std::weak_ptr<const RunContext>(self())] {
            // The lock keeps the context alive for the length of the call. Once the run has let it
            // go, the test answers false.
            const std::shared_ptr<const RunContext> held = weak.lock();
            return held && held->holds();
        };
    }

    std::shared_ptr<const RunContext> self() const { return m_self.lock(); }
    std::weak_ptr<const RunContext> m_self;
};

namespace {

const QString kDateFormat = QStringLiteral("MMM d, yyyy");

void showSnackBar(const QString &text, AppNavigator::SnackBarKind kind)
{
    if (AppNavigator *navigator = appNavigatorKey())
        navigator->showSnackBar(text, kind);
}

// The modal progress shown while one step talks to the server. It removes
// its own route when the step ends, whichever route is on top by then: a
// sign-out or another dialog may have come over it, and they stay.
class LoadingOverlay {
public:
    LoadingOverlay()
    {
        m_navigator = appNavigatorKey();
        if (!m_navigator)
            return;
        spawn(m_navigator->showDialog(EncounterStarter::loadingOverlayUrl()));
        // The route just opened is read back from the top of the stack. If that is not a dialog,
        // no item is remembered and the destructor leaves the navigator alone.
        const Route *top = m_navigator->currentRoute();
        if (top != nullptr && top->kind() == Route::Kind::Dialog)
            m_item = top->item();
    }
    ~LoadingOverlay()
    {
        if (!m_navigator || !m_item)
            return;
        for (const Route *route : m_navigator->routes()) {
            // The route is found again by its item, which is held in a QPointer and so turns null
            // if it is destroyed. A Route pointer kept from the constructor could dangle by now.
            if (route->item() != m_item)
                continue;
            if (route == m_navigator->currentRoute())
                m_navigator->pop();
            else
                m_navigator->removeRoute(*route);
            // The overlay has a single route, and the navigator's routes have just changed, so the
            // loop must not go on.
            return;
        }
    }
    LoadingOverlay(const LoadingOverlay &) = delete;
    LoadingOverlay &operator=(const LoadingOverlay &) = delete;

private:
    QPointer<AppNavigator> m_navigator;
    QPointer<QObject> m_item;
};

std::shared_ptr<EncounterStarter::RunContext> newContext(EncounterStarter *starter)
{
    // Contexts are made here rather than by capture() alone: without m_self, self() is null and
    // the tests made by currentTest() would answer false. The link is weak, so the context does
    // not keep itself alive.
    std::shared_ptr<EncounterStarter::RunContext> context = EncounterStarter::RunContext::capture(starter);
    context->m_self = context;
    return context;
}

// The context comes in by reference, so a caller must hold its own shared_ptr until the task is
// done. The callers here do so by awaiting it with the pointer in their frame.
QCoro::Task<void> refreshChart(const std::shared_ptr<EncounterStarter::RunContext> &context)
{
    if (!context->holds() || !context->notifier)
        co_return;
    QCoro::Task<void> refreshing = context->notifier->refreshAll();
    co_await std::move(refreshing);
}

// Step 9: the encounter's own page, on a fresh token check.
QCoro::Task<void> openEncounter(std::shared_ptr<EncounterStarter::RunContext> context, Encounter encounter,
                                std::optional<DictationDraftOpenBinding> dictation)
{
    // The container is used without a test here, so callers must have found holds() true just
    // before calling.
    const std::shared_ptr<AuthSessionManager> session = context->container->read(authSessionManagerProvider);
    QCoro::Task<std::optional<QString>> ensuring = session->ensureValidToken();
    const std::optional<QString> token = co_await std::move(ensuring);
    if (!context->holds())
        co_return;
    // The page's requests take their own token; this only asks that there
    // still is a session to take one from.
    if (!token || token->isEmpty()) {
        // A missing session ends the run with a snack bar and not an exception, so run() adds no
        // error dialog on top.
        if (context->mounted())
            showSnackBar(sessionExpiredDisplayText(), AppNavigator::SnackBarKind::Error);
        co_return;
    }
    AppNavigator *navigator = appNavigatorKey();
    if (navigator == nullptr)
        co_return;
    // The three entries about dictation are present in either case; without a dictation draft they
    // hold an invalid QVariant.
    const QVariantMap arguments{
        {QStringLiteral("patient"), QVariant::fromValue(context->args.patient)},
        {QStringLiteral("user"), QVariant::fromValue(context->args.user)},
        {QStringLiteral("encounterId"), encounter.id},
        {QStringLiteral("existingEncounter"), QVariant::fromValue(encounter)},
        {QStringLiteral("initialCaptureMode"),
         dictation ? QVariant(QStringLiteral("dictation")) : QVariant()},
        {QStringLiteral("initialNoteId"), dictation ? QVariant(dictation->noteId()) : QVariant()},
        {QStringLiteral("dictationDraftBinding"), dictation ? QVariant::fromValue(*dictation) : QVariant()},
    };
    QCoro::Task<QVariant> pushed = navigator->pushNamed(QString(route::newNote), arguments);
    // Resumes when the page has been left, which may be long after it was opened.
    const QVariant result = co_await std::move(pushed);
    if (!context->mounted())
        co_return;
    // The type is tested as well, because toBool() would also accept values such as the number 1.
    // The chart is reloaded only for a real true.
    if (result.typeId() == QMetaType::Bool && result.toBool()) {
        QCoro::Task<void> refreshing = refreshChart(context);
        co_await std::move(refreshing);
    }
}

// Finds out which unfinished draft the encounter has, if any. An empty result sends the caller to
// the plain encounter page, so a lost context has to throw: returning nothing would read as "no
// draft".
QCoro::Task<std::optional<EncounterDraftDecision>>
discoverDraft(std::shared_ptr<EncounterStarter::RunContext> context, QString encounterId)
{
    ProviderContainer &container = *context->container;
    const std::shared_ptr<PatientNotesWorkspaceBaseUri> baseUri =
        container.read(patientNotesWorkspaceBaseUriProvider);
    QCoro::Task<QUrl> reading = (*baseUri)();
    const QUrl origin = co_await std::move(reading);
    if (!context->holds())
        throw std::logic_error("Patient context changed.");
    // The caller has already made sure that these are set and current; they are used below without
    // a test.
    const PatientNotesWorkspaceRouteArgs::Ptr notesArgs = context->notesArgs;
    // One test serves both the gateway and the resolver, so both see the run as over at the same
    // moment.
    const std::function<bool()> current = context->currentTest();
    const std::shared_ptr<PatientNotesWorkspaceGateway> gateway =
        (*container.read(patientNotesWorkspaceGatewayFactoryProvider))(
            container, origin, notesArgs->workspaceBinding(), current);
    EncounterDraftResolver resolver;
    resolver.patientId = notesArgs->patientId();
    resolver.organizationId = notesArgs->organizationId();
    resolver.encounterId = encounterId;
    resolver.userId = notesArgs->workspaceBinding()->userId();
    resolver.gateway = gateway;
    resolver.isCurrent = current;
    ProviderContainer *const through = context->container;
    const QString patientId = notesArgs->patientId();
    EncounterDraftResolver::NotesLoader loader = [through, patientId] {
        return fetchNotesForPatient(*through, patientId);
    };
    std::optional<EncounterDraftDecision> decision;
    std::exception_ptr failure;
    try {
        QCoro::Task<std::optional<EncounterDraftDecision>> discovering = resolver.discover(std::move(loader));
        decision = co_await std::move(discovering);
    } catch (...) {
        // The failure is held back so that the gateway is closed on both paths before it goes on
        // to the caller.
        failure = std::current_exception();
    }
    gateway->close();
    if (failure)
        std::rethrow_exception(failure);
    co_return decision;
}

} // namespace

EncounterStarter::EncounterStarter(QObject *parent)
    : QObject(parent)
{
}

EncounterStarter::~EncounterStarter() = default;

void EncounterStarter::setChart(PatientChartModel *chart)
{
    if (m_chart == chart)
        return;
    m_chart = chart;
    emit chartChanged();
}

void EncounterStarter::start()
{
    // Nobody waits for this run. navigateToNewNote() starts the same one for callers that want to
    // await its end.
    spawn(run(QPointer(this)));
}

QCoro::Task<void> EncounterStarter::navigateToNewNote()
{
    return run(QPointer(this));
}

QCoro::Task<void> EncounterStarter::run(QPointer<EncounterStarter> self)
{
    // runSteps() dereferences the container straight away, so a starter without a chart or
    // container stops here.
    if (!self || !self->m_chart || self->m_chart->container() == nullptr)
        co_return;
    const std::shared_ptr<RunContext> context = newContext(self.data());
    std::exception_ptr failure;
    try {
        QCoro::Task<void> steps = runSteps(context);
        co_await std::move(steps);
    } catch (...) {
        failure = std::current_exception();
    }
    // A failure that arrives once the clinician or session of the start is
    // gone belongs to nobody on screen now: the run ends without a word.
    if (!failure || !context->holds())
        co_return;
    AppNavigator *navigator = appNavigatorKey();
    if (navigator == nullptr)
        co_return;
    const QVariantMap properties{{QStringLiteral("message"), sanitizeErrorForDisplay(failure)}};
    // The dialog is not awaited: the run is over while the message is still on screen.
    spawn(navigator->showDialog(errorDialogUrl(), properties));
}

QCoro::Task<void> EncounterStarter::runSteps(std::shared_ptr<RunContext> context)
{
    ProviderContainer &container = *context->container;
    const Patient patient = context->args.patient;
    QList<Encounter> encounters;
    {
        // The inner block takes the overlay down as soon as the list has arrived, and also when
        // loading fails, so it never covers the chooser or the error dialog.
        LoadingOverlay overlay;
        QCoro::Task<QList<Encounter>> fetching = fetchEncountersForPatient(container, patient.id);
        encounters = co_await std::move(fetching);
    }
    if (!context->holds())
        co_return;

    std::optional<Encounter> chosen;
    // With no encounters there is nothing to choose from, and the flow goes straight to a new one.
    if (!encounters.isEmpty()) {
        AppNavigator *navigator = appNavigatorKey();
        if (navigator == nullptr)
            co_return;
        EncounterStarter *starter = context->starter.data();
        // The chooser gets a context captured now, separate from that of the run.
        // deleteFromChooser() works with it and with the list stored next to it.
        starter->m_chooserContext = newContext(starter);
        starter->m_chooserEncounters = encounters;
        // Taken once, so that the ages in the rows are all measured from the same moment.
        const QDateTime now = Clock::current().now();
        QVariantList rows;
        // Rows and stored encounters share one order, which is what lets the dialog name an
        // encounter by its index.
        for (const Encounter &encounter : std::as_const(encounters))
            rows << chooserRow(encounter, now);
        const QVariantMap properties{{QStringLiteral("starter"), QVariant::fromValue<QObject *>(starter)},
                                     {QStringLiteral("rows"), rows},
                                     {QStringLiteral("current"), starter->chooserCurrent()}};
        QCoro::Task<QVariant> asking = navigator->showDialog(chooserUrl(), properties);
        const QVariant answer = co_await std::move(asking);
        // Cleared as soon as the chooser has closed, after which a late call to
        // deleteFromChooser() does nothing. A delete already running has its own copies.
        if (context->starter) {
            context->starter->m_chooserContext.reset();
            context->starter->m_chooserEncounters.clear();
        }
        // The answer is a map with either "startNew" or "index". Any answer that is not a map,
        // such as the empty one sent after a confirmed delete, turns into an empty map and ends
        // the run.
        const QVariantMap decision = answer.toMap();
        if (decision.isEmpty() || !context->holds())
            co_return;
        if (!decision.value(QStringLiteral("startNew")).toBool()) {
            // A missing index becomes -1 and ends the run instead of picking the first row.
            const int index = decision.value(QStringLiteral("index"), -1).toInt();
            if (index < 0 || index >= encounters.size())
                co_return;
            chosen = encounters.at(index);
        }
    }

    if (chosen) {
        // Resume: the server's copy when it still has one, else the list's.
        {
            LoadingOverlay overlay;
            QCoro::Task<std::optional<Encounter>> reading = getEncounterById(container, chosen->id);
            const std::optional<Encounter> fresh = co_await std::move(reading);
            if (fresh)
                chosen = fresh;
        }
        if (!context->holds())
            co_return;
        // Thrown rather than returned, so that the clinician gets a message. The test also
        // guarantees the route arguments that discoverDraft() and the branches below dereference.
        if (!context->notesArgs || !context->notesArgs->isCurrent() || patient.isAccessRestricted())
            throw std::logic_error("Draft access could not be confirmed. Open patient Notes.");
        std::optional<EncounterDraftDecision> decision;
        {
            LoadingOverlay overlay;
            QCoro::Task<std::optional<EncounterDraftDecision>> discovering =
                discoverDraft(context, chosen->id);
            decision = co_await std::move(discovering);
        }
        if (!context->holds())
            co_return;
        // No draft: the encounter opens on its page without dictation settings.
        if (!decision) {
            QCoro::Task<void> opening = openEncounter(context, *chosen, std::nullopt);
            co_await std::move(opening);
            co_return;
        }
        // Tested before the dictation binding, so a decision that carries both opens the canonical
        // draft.
        if (decision->canonicalDraft) {
            CanonicalWorkspaceRouteArgs args =
                canonicalWorkspaceArgsFor(*decision->canonicalDraft, *context->notesArgs);
            const std::shared_ptr<PatientCanonicalWorkspaceLauncher> launcher =
                container.read(patientCanonicalWorkspaceLauncherProvider);
            QCoro::Task<CanonicalWorkspaceOpenResult> launching =
                (*launcher)(container, std::move(args), context->currentTest());
            co_await std::move(launching);
            // The launcher's result is not looked at; the chart is reloaded whatever came of it.
            QCoro::Task<void> refreshing = refreshChart(context);
            co_await std::move(refreshing);
            co_return;
        }
        // Passing the binding on is what makes openEncounter() start the page in dictation mode on
        // that note.
        if (decision->dictationDraftBinding) {
            QCoro::Task<void> opening = openEncounter(context, *chosen, decision->dictationDraftBinding);
            co_await std::move(opening);
            co_return;
        }
        // A draft of any other kind: the clinician picks it in the patient's notes.
        AppNavigator *navigator = appNavigatorKey();
        if (navigator == nullptr)
            co_return;
        const QVariantMap properties{{QStringLiteral("args"), QVariant::fromValue(context->notesArgs)},
                                     {QStringLiteral("startOnCareTeam"), false}};
        QCoro::Task<QVariant> pushed = navigator->push(patientNotesWorkspaceRouteUrl(), properties);
        // Waits until the notes page is left, since the clinician may have changed drafts there
        // that the chart should then show.
        co_await std::move(pushed);
        QCoro::Task<void> refreshing = refreshChart(context);
        co_await std::move(refreshing);
        co_return;
    }

    // A new encounter, past the care-team gate.
    const PatientNotesWorkspaceRouteArgs::Ptr notesArgs = context->notesArgs;
    // The same demand as for resuming, repeated because this path does not pass through that
    // branch.
    if (!notesArgs || !notesArgs->isCurrent() || patient.isAccessRestricted())
        throw std::logic_error("New encounter access could not be confirmed.");
    QCoro::Task<bool> gating = NewEncounterCareTeamGate::show(container, notesArgs, context->currentTest());
    const bool admitted = co_await std::move(gating);
    // A refusal at the gate ends the run quietly. The context is tested again because the gate may
    // have been open for a long time.
    if (!admitted || !context->holds() || !notesArgs->isCurrent())
        co_return;
    Encounter created;
    {
        LoadingOverlay overlay;
        // The last test before the encounter is created. If the session is gone, run() swallows
        // this exception; if just the route arguments have gone stale, the clinician sees the
        // message.
        if (!context->holds() || !notesArgs->isCurrent())
            throw std::logic_error("New encounter context changed.");
        QCoro::Task<Encounter> creating = createEncounter(container, Clock::current().now().toLocalTime(),
                                                          patient.id, context->args.user.id);
        created = co_await std::move(creating);
    }
    // The encounter exists from here on. A context lost in the meantime only means that its page
    // is not opened.
    if (!context->holds() || !notesArgs->isCurrent())
        co_return;
    QCoro::Task<void> opening = openEncounter(context, created, std::nullopt);
    co_await std::move(opening);
}

bool EncounterStarter::chooserCurrent() const
{
    // False also when no chooser is open, since the context is dropped together with it.
    return m_chooserContext && m_chooserContext->holds();
}

void EncounterStarter::deleteFromChooser(QObject *chooser, int index)
{
    if (!chooser || !m_chooserContext || index < 0 || index >= m_chooserEncounters.size())
        return;
    // The dialog's own "busy" property blocks a second delete while one is being confirmed or
    // carried out.
    if (chooser->property("busy").toBool() || !m_chooserContext->holds())
        return;
    // Context and encounter are passed by value because runSteps() clears both members once the
    // chooser closes, which happens before the delete itself is sent.
    spawn(chooserDelete(QPointer(this), QPointer(chooser), m_chooserContext, m_chooserEncounters.at(index)));
}

QCoro::Task<void> EncounterStarter::chooserDelete(QPointer<EncounterStarter> self, QPointer<QObject> chooser,
                                                  std::shared_ptr<RunContext> context, Encounter encounter)
{
    // The chooser may be destroyed during a wait, so the property is set through a QPointer.
    const auto setBusy = [chooser](bool busy) {
        if (chooser)
            chooser->setProperty("busy", busy);
    };
    setBusy(true);
    std::exception_ptr failure;
    try {
        AppNavigator *navigator = appNavigatorKey();
        bool confirmed = false;
        if (navigator != nullptr) {
            QCoro::Task<QVariant> asking = navigator->showDialog(deleteConfirmUrl());
            const QVariant answer = co_await std::move(asking);
            // Only a real true confirms. Closing the dialog in any other way keeps the encounter.
            confirmed = answer.typeId() == QMetaType::Bool && answer.toBool();
        }
        if (!confirmed || !chooser || !context->holds()) {
            setBusy(false);
            co_return;
        }
        // The run ends with the chooser: nothing is opened after a delete.
        QMetaObject::invokeMethod(chooser, "answer", Q_ARG(QVariant, QVariant()));
        // The starter or its chart may have gone while the question was open; nothing has been
        // deleted at this point.
        if (!self || !self->m_chart) {
            setBusy(false);
            co_return;
        }
        QCoro::Task<void> deleting = deleteEncounter(context, encounter.id);
        co_await std::move(deleting);
    } catch (...) {
        failure = std::current_exception();
    }
    // Reset before the failure is passed on, or a chooser that is still open would stay locked.
    setBusy(false);
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<void> EncounterStarter::deleteEncounter(std::shared_ptr<RunContext> context, QString encounterId)
{
    if (!context->holds())
        co_return;
    ProviderContainer *const container = context->container;
    std::exception_ptr failure;
    {
        LoadingOverlay overlay;
        // Caught inside the overlay's block, so that the overlay is gone before the snack bar
        // reports the failure.
        try {
            if (!context->holds())
                throw SessionExpiredException();
            // The np:: is needed: without it the name would find this class's own
            // deleteEncounter().
            QCoro::Task<void> deleting = np::deleteEncounter(*container, encounterId);
            co_await std::move(deleting);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    // If the context has changed meanwhile, neither success nor failure is reported, as the
    // message would reach someone else.
    if (!context->holds())
        co_return;
    if (failure) {
        showSnackBar(EncounterService::deleteFailureMessage(failure), AppNavigator::SnackBarKind::Error);
        co_return;
    }
    // The deleted encounter leaves every list of unfinished work; the
    // chart's own data does not show it and is not reloaded.
    container->invalidate(openAmbientAttemptsProvider);
    container->invalidate(openNoteDraftSummariesProvider);
    container->invalidate(openNoteDraftsProvider);
    showSnackBar(tr("Partial note deleted."), AppNavigator::SnackBarKind::Info);
}

QString EncounterStarter::formatEncounterSummary(const Encounter &encounter)
{
    QString type = encounter.type;
    // The underscores become blanks for reading: with an English locale, "office_visit" on 5 March
    // 2024 gives "Mar 5, 2024 • office visit".
    type.replace(QLatin1Char('_'), QLatin1Char(' '));
    return QLocale().toString(encounter.date.toLocalTime().date(), kDateFormat) + QStringLiteral(" • ")
           + type;
}

QString EncounterStarter::relativeTime(const QDateTime &time, const QDateTime &now)
{
    // Whole units, truncated toward zero; a time ahead of the clock reads
    // as that many minutes ago.
    const qint64 seconds = time.secsTo(now);
    // Each unit is cut down from the one before: 5400 seconds are 90 minutes, then 1 hour and 0
    // days, which reads "1 hour ago".
    const qint64 minutes = seconds / 60;
    const qint64 hours = minutes / 60;
    const qint64 days = hours / 24;
    // Covers up to 59 seconds in either direction, so a small difference between clocks does not
    // show.
    if (qAbs(minutes) < 1)
        return tr("just now");
    // Negative hours land here too, whatever their size: a time three hours ahead has -180 minutes
    // and reads "180 minutes ago".
    if (hours < 1) {
        const qint64 n = qAbs(minutes);
        return n == 1 ? tr("1 minute ago") : tr("%1 minutes ago").arg(n);
    }
    if (hours < 24)
        return hours == 1 ? tr("1 hour ago") : tr("%1 hours ago").arg(hours);
    // From seven full days on, the date is shown instead; 6 days and 23 hours still read "6 days
    // ago".
    if (days < 7)
        return days == 1 ? tr("1 day ago") : tr("%1 days ago").arg(days);
    return QLocale().toString(time.toLocalTime().date(), kDateFormat);
}

QVariantMap EncounterStarter::chooserRow(const Encounter &encounter, const QDateTime &now)
{
    const QString title = formatEncounterSummary(encounter);
    const QString subtitle = QStringLiteral("Status: ") + encounter.status.toUpper()
                             + QStringLiteral(" • Updated ") + relativeTime(encounter.updatedAt, now);
    // The accessible name joins both lines, so that the row can be announced as one piece of text.
    return {{QStringLiteral("title"), title},
            {QStringLiteral("subtitle"), subtitle},
            {QStringLiteral("accessibleName"), title + QStringLiteral(", ") + subtitle}};
}

QUrl EncounterStarter::chooserUrl()
{
    return QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/Chart/EncounterChooserDialog.qml"));
}

QUrl EncounterStarter::deleteConfirmUrl()
{
    return QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/Chart/EncounterDeleteConfirmDialog.qml"));
}

QUrl EncounterStarter::loadingOverlayUrl()
{
    return QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/Chart/EncounterLoadingOverlay.qml"));
}

QUrl EncounterStarter::errorDialogUrl()
{
    return QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/Chart/EncounterErrorDialog.qml"));
}

QUrl NewEncounterCareTeamGate::dialogUrl()
{
    return QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/Chart/NewEncounterCareTeamGate.qml"));
}

QCoro::Task<bool> NewEncounterCareTeamGate::show(ProviderContainer &container,
                                                 PatientNotesWorkspaceRouteArgs::Ptr args,
                                                 std::function<bool()> stillCurrent)
{
    // Joins the two conditions into one test that owns copies of both, so it stays usable inside
    // the check. stillCurrent must be callable; it is not tested for being empty.
    const auto current = [args, stillCurrent] { return args && args->isCurrent() && stillCurrent(); };
    if (!current())
        co_return false;
    const std::shared_ptr<NewEncounterCareTeamCheck> check =
        container.read(newEncounterCareTeamCheckProvider);
    QCoro::Task<bool> checking = (*check)(args, current);
    const bool admitted = co_await std::move(checking);
    // A yes counts only if the context still holds after the wait.
    co_return admitted &&current();
}

QCoro::Task<bool> NewEncounterCareTeamGate::showWhile(PatientNotesWorkspaceRouteArgs::Ptr args,
                                                      std::function<bool()> stillCurrent,
                                                      std::function<QCoro::Task<bool>()> decide)
{
    const auto current = [args, stillCurrent] { return args && args->isCurrent() && stillCurrent(); };
    AppNavigator *navigator = appNavigatorKey();
    if (navigator == nullptr || !current())
        co_return false;
    QCoro::Task<QVariant> shown = navigator->showDialog(dialogUrl());
    // Read back before waiting, while the dialog just opened is expected on top. If the top route
    // is not a dialog, answer() has no target and does nothing.
    const Route *top = navigator->currentRoute();
    const QPointer<QObject> dialog =
        top != nullptr && top->kind() == Route::Kind::Dialog ? top->item() : nullptr;
    const auto answer = [dialog](bool admitted) {
        if (dialog)
            QMetaObject::invokeMethod(dialog, "answer", Q_ARG(QVariant, admitted));
    };
    // A sign-out or a persona switch while it waits answers no at once.
    QObject watcher;
    const auto recheck = [current, answer] {
        if (!current())
            answer(false);
    };
    QObject::connect(&AuthService::events(), &IdentityRegistry::clinicalWorkspaceBindingChanged, &watcher,
                     recheck);
    QObject::connect(&AuthService::events(), &IdentityRegistry::localAuthInvalidation, &watcher, recheck);
    // The lambda captures nothing and gets its values as parameters, because parameters are copied
    // into the coroutine's frame while captures would vanish with the temporary lambda at its
    // first wait. Holding decide there also keeps its own captures alive while it runs.
    spawn([](std::function<QCoro::Task<bool>()> decide, std::function<bool()> current,
             std::function<void(bool)> answer) -> QCoro::Task<void> {
        QCoro::Task<bool> checking = decide();
        const bool admitted = co_await std::move(checking);
        answer(admitted && current());
    }(decide, current, answer));
    // Waits for the dialog and not for the decision, so whichever answer closes it first settles
    // the result: the decision, a change of identity or the user.
    const QVariant result = co_await std::move(shown);
    // Anything but a real true is a refusal, and a yes is tested once more against the present
    // state.
    co_return result.typeId() == QMetaType::Bool &&result.toBool() && current();
}

} // namespace np
