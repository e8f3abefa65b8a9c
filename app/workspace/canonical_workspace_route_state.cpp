/*
 * Drives the page around one clinical note: it loads the patient, builds the draft, coding and
 * context controllers, and takes them down when the arguments or the session change. Nothing opens
 * until start() has supplied a container; from then on each change of arguments queues an open().
 * A generation number, raised by every opening, invalidation and change of arguments, lets work
 * that finishes late see that it is outdated and drop its result. A failed load can be retried,
 * while an invalidated page stays unavailable until other arguments are set.
 */
#include "app/workspace/canonical_workspace_route_state.h"

#include "app/identity/auth_state_notifier.h"
#include "app/identity/identity_registry.h"
#include "app/net/app_config.h"
#include "app/notes/clinical_note_context_controller.h"
#include "app/ui/app_navigator.h"
#include "app/ui/qml_provider_container.h"
#include "app/workspace/canonical_coding_controller.h"
#include "app/workspace/canonical_draft_controller.h"
#include "app/workspace/canonical_workspace_gateways.h"
#include "app/workspace/canonical_workspace_opening.h"
#include "app/workspace/clinical_reference_panels_model.h"
#include "app/workspace/clinician_signature_preferences_service.h"
#include "app/workspace/session_canonical_workspace_gateway.h"
#include "foundation/microtask.h"
#include "foundation/provider_container.h"

#include <QUrl>

namespace np {
namespace {

// Without a navigator the message is dropped silently.
void showSnackBar(const QString &text)
{
    if (AppNavigator *navigator = appNavigatorKey())
        navigator->showSnackBar(text);
}

} // namespace

CanonicalWorkspaceRouteState::CanonicalWorkspaceRouteState(QObject *parent)
    : QObject(parent)
    , m_panels(new ClinicalReferencePanelsModel(this))
{
}

CanonicalWorkspaceRouteState::~CanonicalWorkspaceRouteState()
{
    // The context controller holds a check that compares this number, so that check already
    // answers no while the workspace is disposed below. The QPointer in it is cleared only later,
    // in ~QObject.
    ++m_generation;
    QObject::disconnect(m_bindingListening);
    m_authListening.close();
    disposeWorkspace();
}

QVariant CanonicalWorkspaceRouteState::args() const
{
    return m_args ? QVariant::fromValue(*m_args) : QVariant();
}

void CanonicalWorkspaceRouteState::setArgs(const QVariant &args)
{
    // A value of any other type counts as no arguments. permitted() then refuses, and a started
    // page becomes unavailable.
    ArgsPtr next;
    if (args.metaType() == QMetaType::fromType<CanonicalWorkspaceRouteArgs>())
        next = std::make_shared<const CanonicalWorkspaceRouteArgs>(args.value<CanonicalWorkspaceRouteArgs>());
    // Every call makes a new pointer, and isCurrent() compares pointers, so setting equal ids
    // again is still a new visit.
    m_args = std::move(next);
    emit argsChanged();
    if (!m_started)
        return;
    // Other arguments are another visit: nothing of the last one carries over.
    ++m_generation;
    // Runs after the generation was raised, so an opening still waiting for its patient cannot
    // fill the workspace again.
    disposeWorkspace();
    m_invalidated = false;
    m_loadFailed = false;
    m_changed = false;
    emit changed();
    scheduleOpen();
}

QString CanonicalWorkspaceRouteState::pageState() const
{
    // A lost session or permission outranks a draft that is still held, so note content is not
    // shown after invalidation. Before start() there is no container to ask, which is why that
    // case reads as loading.
    if (m_invalidated || !m_started || !permitted())
        return m_started ? QStringLiteral("unavailable") : QStringLiteral("loading");
    if (m_draft)
        return QStringLiteral("workspace");
    return m_loadFailed ? QStringLiteral("failed") : QStringLiteral("loading");
}

QObject *CanonicalWorkspaceRouteState::draftControllerObject() const
{
    return m_draft.data();
}

ClinicalReferencePanelsModel *CanonicalWorkspaceRouteState::referencePanels() const
{
    return m_panels;
}

QString CanonicalWorkspaceRouteState::patientName() const
{
    return m_patient ? m_patient->displayName() : QString();
}

void CanonicalWorkspaceRouteState::componentComplete()
{
    // With no container found the page stays in its loading state until start() is called
    // directly.
    if (ProviderContainer *container = qmlProviderContainer(this))
        start(*container);
}

void CanonicalWorkspaceRouteState::start(ProviderContainer &container)
{
    // A second start would add listeners and queue another opening.
    if (m_started)
        return;
    m_started = true;
    m_container = &container;
    // Changes of the auth state and of the workspace binding end in the same check, which asks
    // permitted() afresh instead of relying on what the signal carried.
    m_authListening =
        container.listen(authStateProvider, [this](const AuthState &, const AuthState &) { authChanged(); });
    m_bindingListening = connect(container.read(identityRegistryProvider).get(),
                                 &IdentityRegistry::clinicalWorkspaceBindingChanged, this,
                                 &CanonicalWorkspaceRouteState::authChanged);
    // Kept alive while the page shows, so Review & sign finds the service ready.
    m_preferencesWatch = container.watch(clinicianSignaturePreferencesProvider);
    emit changed();
    scheduleOpen();
}

const AuthState &CanonicalWorkspaceRouteState::authState() const
{
    return m_container->read(authStateProvider)->state();
}

bool CanonicalWorkspaceRouteState::permitted() const
{
    // This test must come first, because authState() dereferences the container without checking
    // it.
    if (m_container == nullptr || !m_args)
        return false;
    return canonicalWorkspaceSessionMatches(*m_args, authState());
}

// Tells whether work begun with these arguments and this generation may still touch the page. The
// session is asked again as well, so a change that has not been signalled yet is noticed too.
bool CanonicalWorkspaceRouteState::isCurrent(const ArgsPtr &args, quint64 generation) const
{
    return !m_invalidated && generation == m_generation && args == m_args && permitted();
}

void CanonicalWorkspaceRouteState::scheduleOpen()
{
    // The page may be destroyed before the microtask runs, hence the guarded pointer.
    scheduleMicrotask([self = QPointer(this)] {
        if (self)
            open(self);
    });
}

void CanonicalWorkspaceRouteState::retry()
{
    // Refused once a draft exists, since a second opening would replace controllers that are in
    // use. A retry during loading is allowed: it raises the generation and so outdates the first
    // attempt.
    if (m_started && !m_invalidated && !m_draft)
        open(QPointer(this));
}

// Works through the guarded pointer and not through this, because the page can be destroyed while
// the patient loads. Callers pass a live object, so the part before the first suspension uses it
// unchecked.
QCoro::Task<void> CanonicalWorkspaceRouteState::open(QPointer<CanonicalWorkspaceRouteState> self)
{
    if (!self->permitted()) {
        self->invalidate();
        co_return;
    }
    // This copy keeps the arguments alive after setArgs() replaces them and also identifies the
    // visit in stillCurrent.
    const ArgsPtr args = self->m_args;
    const quint64 generation = ++self->m_generation;
    self->m_loadFailed = false;
    emit self->changed();
    ProviderContainer *const container = self->m_container;
    const auto stillCurrent = [self, args, generation] { return self && self->isCurrent(args, generation); };

    bool failed = false;
    try {
        const std::shared_ptr<CanonicalWorkspacePatientLoader> loader =
            container->read(canonicalWorkspacePatientLoaderProvider);
        QCoro::Task<Patient> loading = (*loader)(args->patientId);
        Patient patient = co_await std::move(loading);
        if (!stillCurrent())
            co_return;
        // The answer must be the patient asked for and must be open to this user. Both refusals
        // invalidate the page instead of marking the load as failed, so retry() does not apply to
        // them.
        if (patient.id != args->patientId || patient.isAccessRestricted()) {
            self->invalidate();
            co_return;
        }
        const QUrl origin(AppConfig::apiBaseUrl());
        const auto gatewayFactory = container->read(canonicalWorkspaceGatewayFactoryProvider);
        std::shared_ptr<CanonicalWorkspaceSigningGateway> gateway = (*gatewayFactory)(*args, origin);
        // Created without a parent and not yet stored in a member, so the exits below that give up
        // must dispose and delete it themselves.
        auto *draft = new CanonicalDraftController(gateway, args->noteId);
        std::shared_ptr<ClinicalNoteContextController> context;
        try {
            const auto contextFactory = container->read(clinicalNoteContextFactoryProvider);
            context = (*contextFactory)(origin, args->encounterId, stillCurrent, args->organizationId,
                                        args->workspaceBinding, args->patientId);
        } catch (...) {
            draft->dispose();
            draft->deleteLater();
            // Goes on to the outer handler, which treats it like any other failed load.
            throw;
        }
        // Building the controllers runs code outside this class, so the visit is checked once more
        // before anything becomes visible.
        if (!stillCurrent()) {
            context->dispose();
            draft->dispose();
            draft->deleteLater();
            co_return;
        }
        self->m_draft = draft;
        self->m_coding = new CanonicalCodingController(draft, gateway);
        self->m_gateway = std::move(gateway);
        self->m_context = std::move(context);
        self->m_panels->setController(self->m_context);
        self->m_patient = std::move(patient);
        // The handle is kept so that disposeWorkspace() can cut this connection before it disposes
        // of the draft.
        self->m_draftListening = connect(draft, &CanonicalDraftController::changed, self,
                                         &CanonicalWorkspaceRouteState::draftChanged);
        emit self->changed();
    } catch (...) {
        failed = true;
    }
    // A failure of an outdated opening is dropped, otherwise it could mark a newer visit as
    // failed.
    if (failed && stillCurrent()) {
        self->m_loadFailed = true;
        emit self->changed();
    }
}

void CanonicalWorkspaceRouteState::authChanged()
{
    if (m_started && !permitted())
        invalidate();
}

void CanonicalWorkspaceRouteState::draftChanged()
{
    if (!m_draft)
        return;
    // Stays set until other arguments arrive, so leaveResult() reports the change even if the
    // draft stops reporting it.
    if (m_draft->noteChanged())
        m_changed = true;
    if (m_draft->isSessionInvalidated())
        invalidate();
}

void CanonicalWorkspaceRouteState::invalidate()
{
    if (m_invalidated)
        return;
    // Set before the controllers are told: a signal they send back through draftChanged() or
    // authChanged() then returns at the check above.
    m_invalidated = true;
    ++m_generation;
    m_patient.reset();
    // The controllers are shut down but kept. disposeWorkspace() releases them, and until then
    // leaveResult() can still ask the draft whether the note changed.
    if (m_draft)
        m_draft->invalidateSession();
    if (m_coding)
        m_coding->invalidate();
    if (m_gateway)
        m_gateway->close();
    if (m_context)
        m_context->invalidate();
    emit changed();
}

void CanonicalWorkspaceRouteState::disposeWorkspace()
{
    // Cut first, so that signals sent during disposal do not come back into draftChanged().
    QObject::disconnect(m_draftListening);
    // Before the draft controller it follows (deletions run in the order posted).
    if (m_coding) {
        m_coding->dispose();
        m_coding->deleteLater();
    }
    m_coding = nullptr;
    if (m_draft) {
        m_draft->dispose();
        m_draft->deleteLater();
    }
    m_draft = nullptr;
    m_gateway.reset();
    // The panels hold their own share of the context and must let go of it before it is disposed
    // of. They are a child object, so they still exist when this runs from the destructor.
    m_panels->setController(nullptr);
    if (m_context)
        m_context->dispose();
    m_context.reset();
    m_patient.reset();
}

QVariant CanonicalWorkspaceRouteState::leaveResult()
{
    // Joins the remembered flag with the draft's present answer, so a change not yet signalled
    // counts too.
    const bool noteChanged = m_changed || (m_draft && m_draft->noteChanged());
    return QVariant::fromValue(CanonicalWorkspaceOpenResult{true, noteChanged});
}

void CanonicalWorkspaceRouteState::leave()
{
    // Does nothing when there is no page to go back to.
    if (AppNavigator *navigator = appNavigatorKey(); navigator != nullptr && navigator->canPop())
        navigator->pop(leaveResult());
}

// Tells whether the draft on the page is still exactly what the clinician reviewed. If the review
// was of note version 4 and the draft has moved to 5, the answer is no; a different revision or
// content fingerprint gives the same result. The draft must not be null, which both calls in
// reviewAndSign() test first.
bool CanonicalWorkspaceRouteState::sameDraft(const ArgsPtr &args, quint64 generation,
                                             const CanonicalDraftController *draft,
                                             const CanonicalDraftWorkspace &reviewed) const
{
    if (!isCurrent(args, generation) || m_draft != draft || draft->isSessionInvalidated()
        || !draft->canSign())
        return false;
    const auto &workspace = draft->workspace();
    return workspace && workspace->noteVersion() == reviewed.noteVersion()
           && workspace->revisionId() == reviewed.revisionId()
           && workspace->contentFingerprint() == reviewed.contentFingerprint()
           && reviewed.noteId() == args->noteId && reviewed.patientId() == args->patientId
           && reviewed.encounterId() == args->encounterId;
}

// Takes the reviewed draft by value, because the coroutine compares it again after the wait. After
// that wait only the guarded pointers are used, since the page or the draft may be gone.
QCoro::Task<void> CanonicalWorkspaceRouteState::reviewAndSign(CanonicalDraftWorkspace reviewed)
{
    const QPointer<CanonicalWorkspaceRouteState> self(this);
    const ArgsPtr args = m_args;
    // Read but not raised: a review belongs to the current visit and must not outdate it.
    const quint64 generation = m_generation;
    const QPointer<CanonicalDraftController> draft = m_draft;
    if (!draft || !sameDraft(args, generation, draft, reviewed))
        co_return;
    bool loaded = false;
    try {
        const std::shared_ptr<ClinicianSignaturePreferencesApi> service =
            m_container->read(clinicianSignaturePreferencesProvider);
        QCoro::Task<ClinicianSignaturePreferences> loading = service->load();
        co_await std::move(loading);
        loaded = true;
    } catch (...) {
    }
    // If the page, session or draft changed during the load, the review ends without a message,
    // even when the load failed.
    if (!self || !draft || !self->sameDraft(args, generation, draft, reviewed))
        co_return;
    if (!loaded) {
        showSnackBar(tr("Signature preferences could not be loaded. Try Review & sign again."));
        co_return;
    }
    // Signing itself is not part of this build of the workspace yet.
    showSnackBar(tr("Review & sign is not available yet."));
}

} // namespace np
