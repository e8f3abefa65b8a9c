/*
 * Runs the life of one opened note: load the patient, build the gateway, draft controller and note
 * context, show them, then close and delete them. A step that waits first records the arguments
 * pointer and the opening's generation, and compares both with the page afterwards, because the
 * page may have been closed, reopened or destroyed meanwhile. Signing goes from reviewAndSign
 * through present, which shows the dialog, to afterDialog, which turns the sign-off's final state
 * into a reload, an invalidation or a held sign-off. A held sign-off is shown again through
 * resumeNow. Previews follow a similar path with their own controller, one at a time.
 */
#include "app/workspace/workspace_route_state.h"

#include "app/encounters/clinical_note_context_controller.h"
#include "app/identity/auth_state_notifier.h"
#include "app/identity/identity_registry.h"
#include "app/net/app_config.h"
#include "app/ui/app_navigator.h"
#include "app/workspace/clinical_reference_panels_model.h"
#include "app/workspace/clinician_signature_preferences_service.h"
#include "app/workspace/coding_controller.h"
#include "app/workspace/draft_controller.h"
#include "app/workspace/note_export_controller.h"
#include "app/workspace/session_canonical_workspace_gateway.h"
#include "app/workspace/sign_off_controller.h"
#include "app/workspace/workspace_download_service.h"
#include "app/workspace/workspace_gateways.h"
#include "app/workspace/workspace_opening.h"
#include "foundation/provider_container.h"
#include "foundation/spawn.h"

#include <QQmlEngine>
#include <QUrl>

#include <exception>
#include <stdexcept>

namespace np {
namespace {

const QUrl kSignOffDialog(QStringLiteral("qrc:/qt/qml/NolderParvex/Workspace/CanonicalSignOffDialog.qml"));
const QUrl
    kPreviewDialog(QStringLiteral("qrc:/qt/qml/NolderParvex/Workspace/CanonicalNotePreviewDialog.qml"));
const QUrl kBillingReviewDialog(
    QStringLiteral("qrc:/qt/qml/NolderParvex/Workspace/CanonicalBillingReviewDialog.qml"));

void showSnackBar(const QString &text)
{
    if (AppNavigator *navigator = appNavigatorKey())
        navigator->showSnackBar(text);
}

// Amended notes count as signed too. The comparison is exact and case-sensitive, so "Final" would
// not match.
bool isSignedStatus(const QString &status)
{
    return status == QLatin1String("final") || status == QLatin1String("amended");
}

// The dialog's properties: coroutine bodies cannot hold Qt's string literals.
QVariantMap signOffDialogProperties(QObject *signOff, QObject *coding, const QString &patientName)
{
    return {{QStringLiteral("signOff"), QVariant::fromValue(signOff)},
            {QStringLiteral("coding"), QVariant::fromValue(coding)},
            {QStringLiteral("patientName"), patientName}};
}

// What went wrong showing a dialog, if anything (a task cannot carry a bare
// exception_ptr: its own failures travel as one).
struct DialogEnding {
    std::exception_ptr failure;
};

// Shows a dialog of the page and waits until it closes; the failure is
// handed back, for the caller to pass on once it has tidied up.
QCoro::Task<DialogEnding> showUntilClosed(QUrl dialog, QVariantMap properties)
{
    std::exception_ptr failure;
    try {
        AppNavigator *navigator = appNavigatorKey();
        // Thrown inside the try, so a missing navigator reaches the caller as a DialogEnding like
        // any other failure, and the caller's tidying up still runs.
        if (navigator == nullptr)
            throw std::logic_error("A workspace dialog needs the navigator");
        QCoro::Task<QVariant> showing = navigator->showDialog(dialog, properties);
        co_await std::move(showing);
    } catch (...) {
        failure = std::current_exception();
    }
    co_return DialogEnding{failure};
}

QVariantMap previewDialogProperties(QObject *controller)
{
    return {{QStringLiteral("controller"), QVariant::fromValue(controller)}};
}

} // namespace

// The panels model is a child of the page and outlives each opening: a new note or a disposal only
// changes the controller it points at.
CanonicalWorkspaceRouteState::CanonicalWorkspaceRouteState(QObject *parent)
    : EncounterRouteState(QStringLiteral("workspace"), OnNewArgs::reopen, parent)
    , m_panels(new ClinicalReferencePanelsModel(this))
{
}

// The disposal is called here directly, because once this destructor has finished, the base class
// can no longer reach the override of disposeWork.
CanonicalWorkspaceRouteState::~CanonicalWorkspaceRouteState()
{
    retire();
    disposeWorkspace();
}

QVariant CanonicalWorkspaceRouteState::argsValue() const
{
    return valueOfArgs(m_args);
}

void CanonicalWorkspaceRouteState::storeArgs(const QVariant &args)
{
    m_args = argsOfKind<CanonicalWorkspaceRouteArgs>(args);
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

void CanonicalWorkspaceRouteState::onStarted(ProviderContainer &container)
{
    // Kept alive while the page shows, so Review & sign finds the service ready.
    m_preferencesWatch = container.watch(clinicianSignaturePreferencesProvider);
}

const AuthState &CanonicalWorkspaceRouteState::authState() const
{
    return container()->read(authStateProvider)->state();
}

bool CanonicalWorkspaceRouteState::permitted() const
{
    // Tested before authState, which reads through the container without checking it.
    if (container() == nullptr || !m_args)
        return false;
    return canonicalWorkspaceSessionMatches(*m_args, authState());
}

// Compares the pointers, not the values. The equality of CanonicalWorkspaceRouteArgs leaves out
// the identity snapshots, so arguments for the same note but another clinician could compare equal
// by value.
bool CanonicalWorkspaceRouteState::isCurrent(const ArgsPtr &args, quint64 generation) const
{
    return EncounterRouteState::isCurrent(generation) && args == m_args;
}

QCoro::Task<void> CanonicalWorkspaceRouteState::open()
{
    // The coroutine is static and holds the page through a QPointer, so it can notice after a wait
    // that the page was destroyed.
    return openFor(QPointer(this));
}

QCoro::Task<void> CanonicalWorkspaceRouteState::openFor(QPointer<CanonicalWorkspaceRouteState> self)
{
    if (!self->permitted()) {
        self->invalidate();
        co_return;
    }
    // This share keeps the arguments alive through the waits even if the page is given others, and
    // its address is what isCurrent compares.
    const ArgsPtr args = self->m_args;
    const quint64 generation = self->beginOpening();
    ProviderContainer *const container = self->container();
    const auto stillCurrent = [self, args, generation] { return self && self->isCurrent(args, generation); };

    bool failed = false;
    try {
        const std::shared_ptr<CanonicalWorkspacePatientLoader> loader =
            container->read(canonicalWorkspacePatientLoaderProvider);
        QCoro::Task<Patient> loading = (*loader)(args->patientId);
        Patient patient = co_await std::move(loading);
        // The page may be gone by now, so self must not be touched before this test.
        if (!stillCurrent())
            co_return;
        // An answer for another patient, or a restricted one, invalidates the page instead of
        // showing a failure, since a closed page offers no retry.
        if (patient.id != args->patientId || patient.isAccessRestricted()) {
            self->invalidate();
            co_return;
        }
        const QUrl origin(AppConfig::apiBaseUrl());
        const auto gatewayFactory = container->read(canonicalWorkspaceGatewayFactoryProvider);
        std::shared_ptr<CanonicalWorkspaceSigningGateway> gateway = (*gatewayFactory)(*args, origin);
        // The draft controller, the coding controller and any later sign-off work on this one
        // gateway.
        auto *draft = new CanonicalDraftController(gateway, args->noteId);
        std::shared_ptr<ClinicalNoteContextController> context;
        try {
            const auto contextFactory = container->read(clinicalNoteContextFactoryProvider);
            context = (*contextFactory)(origin, args->encounterId, stillCurrent, args->organizationId,
                                        args->workspaceBinding, args->patientId);
        } catch (...) {
            // The draft controller has no parent and is not yet in m_draft, so nothing else would
            // delete it if the context cannot be made.
            draft->dispose();
            draft->deleteLater();
            throw;
        }
        // Both objects are still known to this coroutine alone, so an opening that has gone stale
        // must dispose of them itself. From the assignments below on, disposeWorkspace takes care
        // of them.
        if (!stillCurrent()) {
            context->dispose();
            draft->dispose();
            draft->deleteLater();
            co_return;
        }
        self->m_draft = draft;
        // Made before the gateway is moved into the page; after the move the local pointer is
        // empty.
        self->m_coding = new CanonicalCodingController(draft, gateway);
        self->m_gateway = std::move(gateway);
        self->m_context = std::move(context);
        self->m_panels->setController(self->m_context);
        self->m_patient = std::move(patient);
        self->m_draftListening = connect(draft, &CanonicalDraftController::changed, self,
                                         &CanonicalWorkspaceRouteState::draftChanged);
        emit self->changed();
    } catch (...) {
        failed = true;
    }
    // A failure of an opening that has since been replaced is dropped, so it cannot put an error
    // over the newer one.
    if (failed && stillCurrent())
        self->showFailure();
}

void CanonicalWorkspaceRouteState::draftChanged()
{
    if (!m_draft)
        return;
    // Set here and not cleared when the draft goes, so leaveResult still reports the change after
    // the draft controller has been disposed of.
    if (m_draft->noteChanged())
        m_changed = true;
    if (m_draft->isSessionInvalidated())
        invalidate();
    emit codingSectionChanged();
}

// Ends the work but keeps the draft, coding and context objects in place; disposeWorkspace is what
// releases them. The patient is dropped at once, which empties patientName.
void CanonicalWorkspaceRouteState::closeWork()
{
    dropPendingSignOff();
    if (m_openPreview)
        m_openPreview->invalidate();
    m_patient.reset();
    if (m_draft)
        m_draft->invalidateSession();
    if (m_coding)
        m_coding->invalidate();
    if (m_gateway)
        m_gateway->close();
    if (m_context)
        m_context->invalidate();
}

void CanonicalWorkspaceRouteState::disposeWorkspace()
{
    // Disconnected first, so a change signal sent while the draft controller is being disposed of
    // cannot run draftChanged and invalidate the page.
    QObject::disconnect(m_draftListening);
    // The step showing the preview disposes of its controller when the dialog closes.
    if (m_openPreview)
        m_openPreview->invalidate();
    dropPendingSignOff();
    // Before the draft controller it follows (deletions run in the order posted).
    if (m_coding) {
        m_coding->dispose();
        m_coding->deleteLater();
    }
    // Cleared by hand: deleteLater only posts the deletion, and until it runs the QPointer would
    // still lead to a disposed controller. The same goes for m_draft, by which isShown and
    // mayRetry judge the page.
    m_coding = nullptr;
    if (m_draft) {
        m_draft->dispose();
        m_draft->deleteLater();
    }
    m_draft = nullptr;
    m_gateway.reset();
    // The panels let go of the context before it is disposed of.
    m_panels->setController(nullptr);
    if (m_context)
        m_context->dispose();
    m_context.reset();
    m_patient.reset();
}

QVariant CanonicalWorkspaceRouteState::leaveResult()
{
    // The live draft is asked as well, in case it holds a change that draftChanged has not yet
    // recorded.
    const bool noteChanged = m_changed || (m_draft && m_draft->noteChanged());
    return QVariant::fromValue(CanonicalWorkspaceOpenResult{true, noteChanged});
}

void CanonicalWorkspaceRouteState::leave()
{
    if (AppNavigator *navigator = appNavigatorKey(); navigator != nullptr && navigator->canPop())
        navigator->pop(leaveResult());
}

// True while the draft on screen is still the document reviewed and can be signed. A note reviewed
// at version 4 and since saved as version 5 fails, as does one with the same version and revision
// but another content fingerprint. The caller checks that draft is not null, because it is
// dereferenced here.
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

bool CanonicalWorkspaceRouteState::signaturePending() const
{
    // Being held is not enough: while a held sign-off is in any state other than needsRetry, this
    // is false.
    return m_pendingSignOff && m_pendingSignOff->state() == CanonicalSignState::needsRetry;
}

bool CanonicalWorkspaceRouteState::hasCodingSection() const
{
    return m_coding && !signaturePending();
}

bool CanonicalWorkspaceRouteState::showsBillingReview() const
{
    return hasCodingSection() && m_draft && m_draft->workspace()
           && isSignedStatus(m_draft->workspace()->status());
}

void CanonicalWorkspaceRouteState::openBillingReview()
{
    AppNavigator *navigator = appNavigatorKey();
    // showsBillingReview also guarantees that m_coding, used below, is not null.
    if (!showsBillingReview() || navigator == nullptr)
        return;
    // disposeWorkspace deletes the coding controller, so the QML engine must not collect it as its
    // own.
    QQmlEngine::setObjectOwnership(m_coding, QQmlEngine::CppOwnership);
    spawn(navigator->showDialog(
        kBillingReviewDialog, {{QStringLiteral("coding"), QVariant::fromValue<QObject *>(m_coding.data())}}));
}

// Both signals are needed, as signaturePending and hasCodingSection depend on the held sign-off
// but notify through different ones. Setting the same sign-off again is silent.
void CanonicalWorkspaceRouteState::setPendingSignOff(CanonicalSignOffController *signOff)
{
    if (m_pendingSignOff == signOff)
        return;
    m_pendingSignOff = signOff;
    emit changed();
    emit codingSectionChanged();
}

void CanonicalWorkspaceRouteState::dropPendingSignOff()
{
    // Kept in a local because the next call clears the member. Being a QPointer, it turns null if
    // a listener to the signals deletes the sign-off.
    const QPointer<CanonicalSignOffController> pending = m_pendingSignOff;
    setPendingSignOff(nullptr);
    if (pending && pending != m_presentedSignOff) {
        pending->dispose();
        pending->deleteLater();
    }
}

QCoro::Task<void> CanonicalWorkspaceRouteState::reviewAndSign(CanonicalDraftWorkspace reviewed)
{
    // A held sign-off is resumed instead of starting a second one; the document passed in is then
    // not used.
    if (m_pendingSignOff) {
        QCoro::Task<void> resuming = resumeNow();
        co_await std::move(resuming);
        co_return;
    }
    const QPointer<CanonicalWorkspaceRouteState> self(this);
    const ArgsPtr args = m_args;
    const quint64 generation = currentGeneration();
    const QPointer<CanonicalDraftController> draft = m_draft;
    // The document under review; a statement saved in the dialog replaces it.
    const auto document = std::make_shared<CanonicalDraftWorkspace>(std::move(reviewed));
    // Reads the shared document at each call, so after an adoption it tests against the adopted
    // revision and no longer against the one first reviewed.
    const CanonicalSignOffController::SameDraft same = [self, args, generation, draft, document] {
        return self && draft && self->sameDraft(args, generation, draft, *document);
    };
    if (!same())
        co_return;
    std::optional<ClinicianSignaturePreferences> preferences;
    try {
        const std::shared_ptr<ClinicianSignaturePreferencesApi> service =
            container()->read(clinicianSignaturePreferencesProvider);
        QCoro::Task<ClinicianSignaturePreferences> loading = service->load();
        preferences = co_await std::move(loading);
    } catch (...) {
    }
    // Asked again because the page, the draft or its revision may have changed during the load. It
    // also shows that the page still exists, which the member accesses below rely on.
    if (!same())
        co_return;
    if (!preferences) {
        showSnackBar(tr("Signature preferences could not be loaded. Try Review & sign again."));
        co_return;
    }

    // A statement saved in the dialog becomes the draft on screen only when it
    // is that statement alone on the reviewed revision, so the note signed is
    // still the note the clinician reviewed.
    using Adopt = CanonicalSignOffController::Adopt;
    // Makes the callback for one kind of statement: true accepts an MDM-only successor of the
    // document, false a time-only one.
    const auto adoption = [self, draft, document, same](bool mdm) -> Adopt {
        return [self, draft, document, same, mdm](const CanonicalDraftWorkspace &returned) {
            if (!same()
                || !(mdm ? returned.isMdmOnlySuccessorOf(*document)
                         : returned.isTimeOnlySuccessorOf(*document)))
                return false;
            // The document is switched before the draft controller adopts it, so a same check made
            // during that call compares with the new revision. With A reviewed and B returned, it
            // holds B during the call and goes back to A if the adoption is refused or throws.
            const CanonicalDraftWorkspace previous = *document;
            *document = returned;
            bool adopted = false;
            try {
                adopted = mdm ? draft->adoptReviewedMdmUpdate(previous, returned)
                              : draft->adoptReviewedTimeUpdate(previous, returned);
            } catch (...) {
                *document = previous;
                throw;
            }
            if (!adopted) {
                *document = previous;
                return false;
            }
            if (self && self->m_coding)
                self->m_coding->requireBillingReviewFor(returned);
            return true;
        };
    };
    auto *signOff = new CanonicalSignOffController(*document, m_gateway, same, adoption(true),
                                                   adoption(false), std::move(preferences));
    // present deletes the sign-off, or the page holds it as pending, so the QML engine must not
    // own it.
    QQmlEngine::setObjectOwnership(signOff, QQmlEngine::CppOwnership);
    // A sign-off that closes invalidates the page at once, without waiting for its dialog, but
    // only while the draft it was made for is still the one on screen.
    connect(signOff, &CanonicalSignOffController::changed, this, [this, signOff, draft] {
        if (signOff->state() == CanonicalSignState::closed && draft && m_draft == draft)
            invalidate();
    });
    QCoro::Task<void> presenting = present(self, signOff, args, draft, generation);
    co_await std::move(presenting);
}

bool CanonicalWorkspaceRouteState::offersPreview() const
{
    // The cast also gives null when there is no gateway, so nothing is offered before the note
    // opens.
    return std::dynamic_pointer_cast<CanonicalCodingGateway>(m_gateway) != nullptr;
}

QCoro::Task<void> CanonicalWorkspaceRouteState::preview(CanonicalDraftWorkspace document,
                                                        CanonicalExportFormat format,
                                                        std::optional<CanonicalExchangeArtifact> artifact)
{
    return showPreview(QPointer(this), std::move(document), format, std::move(artifact));
}

QCoro::Task<void> CanonicalWorkspaceRouteState::showPreview(QPointer<CanonicalWorkspaceRouteState> self,
                                                            CanonicalDraftWorkspace document,
                                                            CanonicalExportFormat format,
                                                            std::optional<CanonicalExchangeArtifact> artifact)
{
    // An open preview makes a second request end here without a message.
    if (!self || !self->m_args || !self->m_draft || self->m_openPreview || self->container() == nullptr)
        co_return;
    std::shared_ptr<CanonicalCodingGateway> exporter =
        std::dynamic_pointer_cast<CanonicalCodingGateway>(self->m_gateway);
    if (!exporter)
        co_return;
    const std::shared_ptr<ExportService> service =
        self->container()->read(canonicalWorkspaceDownloadServiceProvider);
    const ArgsPtr args = self->m_args;
    const quint64 generation = self->currentGeneration();
    const QPointer<CanonicalDraftController> draft = self->m_draft;
    // Looser than sameDraft: it asks for the same opening and draft controller, not for the same
    // revision.
    CanonicalNoteExportController::RouteCurrent routeCurrent = [self, args, generation, draft] {
        return self && draft && self->isCurrent(args, generation) && self->m_draft == draft;
    };
    QPointer<CanonicalNoteExportController> controller = new CanonicalNoteExportController(
        std::move(artifact), service, *draft, std::move(exporter), document, format, std::move(routeCurrent));
    // Not yet in m_openPreview, so a controller that is already out of date is disposed of here
    // and no dialog appears.
    if (!controller->isCurrent()) {
        controller->dispose();
        controller->deleteLater();
        co_return;
    }
    self->m_openPreview = controller;
    // Not awaited, so the dialog can open while the preview is still loading.
    spawn(controller->loadPreview());
    const QVariantMap properties = previewDialogProperties(controller);
    QCoro::Task<DialogEnding> showing = showUntilClosed(kPreviewDialog, properties);
    const std::exception_ptr failure = (co_await std::move(showing)).failure;
    // The page may be gone or may have let go of this preview during the dialog; the controller is
    // disposed of below in either case.
    if (self && self->m_openPreview == controller)
        self->m_openPreview = nullptr;
    if (controller) {
        controller->dispose();
        controller->deleteLater();
    }
    // Passed on last, so a dialog that could not be shown still leaves no controller behind and
    // does not block the next preview.
    if (failure)
        std::rethrow_exception(failure);
}

void CanonicalWorkspaceRouteState::resumePendingSignature()
{
    spawn(resumeNow());
}

QCoro::Task<void> CanonicalWorkspaceRouteState::resumeNow()
{
    const QPointer<CanonicalSignOffController> signOff = m_pendingSignOff;
    // The last condition keeps a second dialog from opening over a sign-off that is already on
    // screen.
    if (!signOff || signOff->state() != CanonicalSignState::needsRetry || !m_args || !m_draft
        || m_presentedSignOff == signOff)
        co_return;
    // Uses the arguments, draft and generation of now, not those of the first presentation, so
    // afterDialog judges the page as it was when resumed.
    QCoro::Task<void> presenting = present(QPointer(this), signOff, m_args, m_draft, currentGeneration());
    co_await std::move(presenting);
}

QCoro::Task<void> CanonicalWorkspaceRouteState::present(QPointer<CanonicalWorkspaceRouteState> self,
                                                        QPointer<CanonicalSignOffController> signOff,
                                                        ArgsPtr args,
                                                        QPointer<CanonicalDraftController> draft,
                                                        quint64 generation)
{
    // Set before the dialog opens: dropPendingSignOff reads it to leave the deletion of a sign-off
    // on screen to this coroutine.
    self->m_presentedSignOff = signOff;
    const QVariantMap properties = signOffDialogProperties(signOff, self->m_coding, self->patientName());
    QCoro::Task<DialogEnding> showing = showUntilClosed(kSignOffDialog, properties);
    const std::exception_ptr failure = (co_await std::move(showing)).failure;
    bool held = false;
    if (self && signOff) {
        if (self->m_presentedSignOff == signOff)
            self->m_presentedSignOff = nullptr;
        if (failure) {
            // If the dialog fails, a sign-off that was already held stays held and can be tried
            // again, while a new one is disposed of below.
            held = self->m_pendingSignOff == signOff;
        } else {
            QCoro::Task<bool> settling = afterDialog(self, signOff, args, draft, generation);
            held = co_await std::move(settling);
        }
    }
    // Reached with held still false when the page was destroyed during the dialog, so the sign-off
    // is deleted then too.
    if (!held && signOff) {
        signOff->dispose();
        signOff->deleteLater();
    }
    if (failure)
        std::rethrow_exception(failure);
}

// The caller makes sure that self and signOff are not null. A false result tells present to
// dispose of the sign-off, which therefore happens after the reload below has ended.
QCoro::Task<bool> CanonicalWorkspaceRouteState::afterDialog(QPointer<CanonicalWorkspaceRouteState> self,
                                                            QPointer<CanonicalSignOffController> signOff,
                                                            ArgsPtr args,
                                                            QPointer<CanonicalDraftController> draft,
                                                            quint64 generation)
{
    const bool wasPending = self->m_pendingSignOff == signOff;
    // The dialog outlasted its opening: a held sign-off is released, but the newer draft is
    // neither reloaded nor marked as changed.
    if (!self->isCurrent(args, generation) || !draft || self->m_draft != draft) {
        if (wasPending)
            self->setPendingSignOff(nullptr);
        co_return false;
    }
    const CanonicalSignState state = signOff->state();
    if (state == CanonicalSignState::needsRetry) {
        // The screen turns read-only with the pending-signature banner.
        self->setPendingSignOff(signOff);
        co_return true;
    }
    if (wasPending)
        self->setPendingSignOff(nullptr);
    if (state == CanonicalSignState::closed) {
        self->invalidate();
        co_return false;
    }
    if (state == CanonicalSignState::signedOff) {
        // Recorded before the reload, so the page still reports the change if the reload fails.
        self->m_changed = true;
        emit self->changed();
    }
    // needsReview reloads the draft as well, but does not by itself count as a change to the note.
    if (state == CanonicalSignState::signedOff || state == CanonicalSignState::needsReview) {
        QCoro::Task<void> reloading = draft->load();
        co_await std::move(reloading);
    }
    co_return false;
}

} // namespace np
