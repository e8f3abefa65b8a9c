/*
 * Runs the dictation page's session: a lifecycle controller and its stream transport for one
 * encounter, patient and optional draft. start() records who owns the page and queues
 * initialize(), which releases the old runtime, builds and prepares a new one, and publishes it.
 * Each run takes a new m_generation and keeps its arguments in a Call; after resuming, and around
 * each request, that Call is checked so that a superseded run cannot reach the page. A change of
 * owner shuts the page for good. Leaving saves the draft before popping, and a signed note goes to
 * the handler or the QML callback.
 */
#include "app/dictation/dictation_encounter_workspace_model.h"

#include "app/account/user_profile_notifier.h"
#include "app/dictation/dictation_lifecycle_controller.h"
#include "app/dictation/dictation_preferences.h"
#include "app/dictation/dictation_stream_transport.h"
#include "app/dictation/dictation_workspace_card_library.h"
#include "app/encounters/note_type_providers.h"
#include "app/identity/auth_service.h"
#include "app/patients/patient.h"
#include "app/session/auth_session_manager.h"
#include "app/session/authorized_client.h"
#include "app/session/session_expired_exception.h"
#include "app/ui/app_navigator.h"
#include "app/ui/qml_provider_container.h"
#include "app/workspace/clinician_signature_preferences_service.h"
#include "foundation/spawn.h"

#include <QJSEngine>
#include <QPointer>
#include <QtQml/qqml.h>

#include <stdexcept>
#include <utility>

namespace np {
namespace {

const QString kSignatureAckInvalid = QStringLiteral("DICTATION_SIGNATURE_ACK_INVALID");

// The variant must hold exactly this type. Anything else, an empty variant included, counts as no
// draft.
std::optional<DictationDraftOpenBinding> bindingOf(const QVariant &value)
{
    if (value.metaType() == QMetaType::fromType<DictationDraftOpenBinding>())
        return value.value<DictationDraftOpenBinding>();
    return std::nullopt;
}

// The shared pointer is taken by value, so the coroutine's frame keeps the transport alive until
// it has closed.
QCoro::Task<void> disposeTransport(std::shared_ptr<DictationStreamTransport> transport)
{
    if (!transport)
        co_return;
    if (auto *socket = dynamic_cast<WebSocketDictationStreamTransport *>(transport.get()))
        co_await socket->dispose();
    else
        co_await transport->close();
}

// The controller works through a raw pointer to the transport, so it is disposed first, while the
// transport still exists.
QCoro::Task<void> releaseRuntime(std::shared_ptr<DictationLifecycleController> controller,
                                 std::shared_ptr<DictationStreamTransport> transport)
{
    // The transport goes even when the controller's release fails.
    std::exception_ptr failure;
    if (controller) {
        try {
            co_await controller->dispose();
        } catch (...) {
            // C++ forbids co_await inside a catch block, so the failure is kept and thrown again
            // after the transport has been dealt with.
            failure = std::current_exception();
        }
    }
    co_await disposeTransport(std::move(transport));
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<ClinicianSignaturePreferences>
loadPreferences(std::shared_ptr<ClinicianSignaturePreferencesApi> api)
{
    co_return co_await api->load();
}

// A free function, so the page pointer is copied into the coroutine's frame. A page that is gone
// answers false.
QCoro::Task<std::optional<bool>> lockThrough(QPointer<DictationEncounterWorkspaceModel> page)
{
    if (!page)
        co_return false;
    co_return co_await page->lockNoteTypeBeforeCapture();
}

QCoro::Task<bool> readPreference(ProviderContainer &container,
                                 const ProviderFamily<qint64, DictationPreferenceNotifier> &family,
                                 qint64 userId)
{
    // The local pointer holds the notifier until its future has finished.
    std::shared_ptr<DictationPreferenceNotifier> notifier = container.read(family(userId));
    co_return co_await notifier->future();
}

// A save that returns without throwing is not proof enough: the state must also show no save under
// way, no unsaved edit and no save error.
bool savedAndSettled(const DictationLifecycleState &state)
{
    return canSaveDictationAndLeave(state) && !state.isSavingDraft && !state.hasUnsavedDraft
           && !state.draftSaveErrorCode;
}

} // namespace

// The parts initialize() takes from outside: the API service and the audio capture. The transport
// is not among them; initialize() makes that itself.
const Provider<DictationWorkspaceDependencies> dictationWorkspaceDependenciesProvider([](Ref &) {
    auto dependencies = std::make_shared<DictationWorkspaceDependencies>();
    dependencies->createApi = [](DictationRequestRunner runner) {
        return std::make_shared<DictationApiService>(std::move(runner));
    };
    dependencies->audioFactory = createDesktopDictationCapture;
    return dependencies;
});

// Activity is recorded before the request goes out, so a request that fails counts too. The
// request is a by-value parameter, which keeps its captures alive while its task runs.
QCoro::Task<nlohmann::ordered_json>
runDictationRequestWithActivity(std::function<void()> onActivity,
                                std::function<QCoro::Task<nlohmann::ordered_json>()> request)
{
    if (onActivity)
        onActivity();
    co_return co_await request();
}

QCoro::Task<void> saveDictationBeforeLeave(DictationLifecycleController &controller)
{
    QPointer<DictationLifecycleController> guard(&controller);
    if (!canSaveDictationAndLeave(controller.state()))
        throw std::logic_error("Dictation is still active or needs recovery");
    // A reference into the live state, so it is read before the await and not after it; the guard
    // covers the state read afterwards.
    const DictationLifecycleState &before = controller.state();
    // An unverifiable acknowledgement froze the note: no save may follow it.
    if (!(before.status == DictationLifecycleStatus::signing && before.errorCode == kSignatureAckInvalid))
        co_await controller.saveDraftNow();
    if (!guard || !savedAndSettled(guard->state()))
        throw std::logic_error("Dictation draft is not saved");
}

const QString DictationEncounterWorkspaceModel::leaveRefused =
    QStringLiteral("Wait for preparation, or pause active capture. If recovery is needed, use Resume or End "
                   "dictation and review before returning.");
const QString DictationEncounterWorkspaceModel::leaveSaveFailed =
    QStringLiteral("The draft could not be saved. Your edits remain here. Try again.");

DictationEncounterWorkspaceModel::DictationEncounterWorkspaceModel(QObject *parent)
    : QObject(parent)
{
}

// QCoro tasks start at once, so the release may send requests while QPointers to this page are
// still set. The flags are therefore changed first: callCurrent() then fails, and those requests
// pass through mayRelease() alone.
DictationEncounterWorkspaceModel::~DictationEncounterWorkspaceModel()
{
    m_mounted = false;
    m_unavailable = true;
    ++m_generation;
    m_identityWatch.stop();
    if (m_controllerReleasing)
        *m_controllerReleasing = true;
    // The release outlives the page; nothing of it reaches the page again.
    spawn(releaseRuntime(std::exchange(m_controller, nullptr), std::exchange(m_transport, nullptr)));
}

// Signals on every call, but the runtime is rebuilt only when the id differs. A Patient with the
// same id and a corrected name just refreshes what is shown.
void DictationEncounterWorkspaceModel::setPatient(const QVariant &patient)
{
    const QString before = patientId();
    m_patient = patient;
    emit argumentsChanged();
    argumentsMaybeChanged(m_encounterId, before, m_binding);
}

void DictationEncounterWorkspaceModel::setEncounterId(const QString &encounterId)
{
    if (m_encounterId == encounterId)
        return;
    const QString before = m_encounterId;
    m_encounterId = encounterId;
    emit argumentsChanged();
    // The old value goes in for the argument that changed and the current ones for the rest, so
    // just this difference counts.
    argumentsMaybeChanged(before, patientId(), m_binding);
}

QVariant DictationEncounterWorkspaceModel::dictationDraftBinding() const
{
    return m_binding ? QVariant::fromValue(*m_binding) : QVariant();
}

void DictationEncounterWorkspaceModel::setDictationDraftBinding(const QVariant &binding)
{
    const std::optional<DictationDraftOpenBinding> before = m_binding;
    m_binding = bindingOf(binding);
    if (before == m_binding)
        return;
    emit argumentsChanged();
    argumentsMaybeChanged(m_encounterId, patientId(), before);
}

// No new runtime is needed: the callback is read when a note is signed.
void DictationEncounterWorkspaceModel::setSignedCallback(const QJSValue &callback)
{
    m_signedCallback = callback;
    emit argumentsChanged();
}

void DictationEncounterWorkspaceModel::setSignedHandler(std::function<QCoro::Task<void>(QVariantMap)> handler)
{
    m_signedHandler = std::move(handler);
}

QString DictationEncounterWorkspaceModel::patientName() const
{
    return m_patient.metaType() == QMetaType::fromType<Patient>() ? m_patient.value<Patient>().name
                                                                  : QString();
}

QString DictationEncounterWorkspaceModel::patientId() const
{
    return m_patient.metaType() == QMetaType::fromType<Patient>() ? m_patient.value<Patient>().id : QString();
}

// Null while loading, after a failed preparation and once the runtime is released, since
// initialize() publishes the controller only after prepare() has succeeded.
QObject *DictationEncounterWorkspaceModel::controllerObject() const
{
    return m_controller.get();
}

void DictationEncounterWorkspaceModel::componentComplete()
{
    if (ProviderContainer *container = qmlProviderContainer(this))
        start(*container);
}

// A second call does nothing, so the owner recorded below stays the one the page was opened for.
void DictationEncounterWorkspaceModel::start(ProviderContainer &container)
{
    if (m_mounted)
        return;
    m_container = &container;
    m_mounted = true;
    // isCurrent() measures every later moment against these two. retry() does not capture them
    // again, so it cannot hand the page to another person.
    m_identity = AuthService::captureIdentityBinding();
    m_workspaceBinding = AuthService::clinicalWorkspaceBinding();
    m_identityWatch.start(container, this, [this] { ownerChanged(); });
    // Kept alive while the page shows: a service nobody watches is released,
    // and a released one refuses every load.
    m_preferencesWatch = container.watch(clinicianSignaturePreferencesProvider);
    // After the first frame: the page shows its loading state before any work.
    QPointer<DictationEncounterWorkspaceModel> self(this);
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (self && self->m_mounted)
                spawn(self->initialize());
        },
        Qt::QueuedConnection);
}

// Takes the values from before the change and compares them with the members, which the setter has
// already updated. Before start() nothing is spawned; the first initialize() reads whatever the
// members hold by then.
void DictationEncounterWorkspaceModel::argumentsMaybeChanged(
    const QString &encounterId, const QString &patientId,
    const std::optional<DictationDraftOpenBinding> &binding)
{
    if (!m_mounted || m_unavailable)
        return;
    if (encounterId == m_encounterId && patientId == this->patientId() && binding == m_binding)
        return;
    spawn(initialize());
}

// True while the person and the workspace owner recorded by start() are still in place. During an
// identity transition it is false even if the same person may come out of it.
bool DictationEncounterWorkspaceModel::isCurrent() const
{
    if (!m_mounted || m_unavailable || !m_identity || IdentityRegistry::current() == nullptr)
        return false;
    if (AuthService::isIdentityTransitionActive() || !AuthService::isCurrentIdentity(*m_identity))
        return false;
    const ClinicalWorkspaceBindingPtr published = AuthService::clinicalWorkspaceBinding();
    return m_workspaceBinding && m_workspaceBinding->sameOwner(published.get());
}

// The flag is shared by all copies of a Call, so setting it once reaches the requests the old
// controller makes later. A Call opened without a user id never passes.
bool DictationEncounterWorkspaceModel::mayRelease(const Call &call)
{
    // A live stream credential would outlive the page otherwise: while the
    // runtime is released its calls may still go out, but only for the
    // person who opened it.
    return *call.releasing && call.userId && IdentityRegistry::current() != nullptr
           && AuthService::userId() == call.userId;
}

// The first test needs the page, the second only the Call, so a release can finish after the page
// is gone.
bool DictationEncounterWorkspaceModel::mayRun(const QPointer<DictationEncounterWorkspaceModel> &self,
                                              const Call &call)
{
    return (self && self->callCurrent(call)) || mayRelease(call);
}

// The setters store a new argument before initialize() raises the generation. Comparing the
// arguments as well covers the time between, when argumentsChanged() handlers run.
bool DictationEncounterWorkspaceModel::callCurrent(const Call &call) const
{
    return isCurrent() && call.generation == m_generation && call.encounterId == m_encounterId
           && call.patientId == patientId() && call.binding == m_binding;
}

void DictationEncounterWorkspaceModel::setLoading(bool loading, bool failed)
{
    if (m_loading == loading && m_failed == failed)
        return;
    m_loading = loading;
    m_failed = failed;
    emit stateChanged();
}

void DictationEncounterWorkspaceModel::retry()
{
    if (!m_mounted || m_unavailable)
        return;
    spawn(initialize());
}

// The members are emptied before the first await, so a second call finds nothing to release twice.
// The flag must be set before the controller is disposed, because its closing requests belong to a
// generation that may already be over.
QCoro::Task<void> DictationEncounterWorkspaceModel::disposeRuntime()
{
    std::shared_ptr<DictationLifecycleController> controller = std::exchange(m_controller, nullptr);
    std::shared_ptr<DictationStreamTransport> transport = std::exchange(m_transport, nullptr);
    if (std::shared_ptr<bool> releasing = std::exchange(m_controllerReleasing, nullptr))
        *releasing = true;
    // Sent while the local pointer still holds the controller, so QML can let go of it before it
    // is disposed.
    if (controller)
        emit stateChanged();
    co_await releaseRuntime(std::move(controller), std::move(transport));
}

void DictationEncounterWorkspaceModel::recordActivity()
{
    if (m_container)
        m_container->read(authSessionManagerProvider)->recordActivity();
}

// The page may vanish or move on at any await, so the Call is checked before sending, at the start
// of each attempt and once the answer is in. Everything needed later is copied into the closures
// rather than read from the page.
QCoro::Task<nlohmann::ordered_json>
DictationEncounterWorkspaceModel::runRequest(QPointer<DictationEncounterWorkspaceModel> self, Call call,
                                             DictationRequest request)
{
    if (!mayRun(self, call))
        throw SessionExpiredException();
    const AuthorizedClient client = *call.container->read(authorizedClientProvider);
    // Named first: temporaries inside a co_await expression are not safe
    // with this compiler.
    AttemptBody<nlohmann::ordered_json> guarded = [self, call, request](AuthorizedAttempt attempt) {
        return guardedAttempt(self, call, request, std::move(attempt));
    };
    std::function<void()> onActivity = [self] {
        if (self)
            self->recordActivity();
    };
    std::function<QCoro::Task<nlohmann::ordered_json>()> send = [client, guarded]() {
        return client.run<nlohmann::ordered_json>(guarded);
    };
    nlohmann::ordered_json result =
        co_await runDictationRequestWithActivity(std::move(onActivity), std::move(send));
    // An answer for a superseded run is dropped here, even though the server has handled the
    // request.
    if (!mayRun(self, call))
        throw SessionExpiredException();
    co_return result;
}

QCoro::Task<nlohmann::ordered_json>
DictationEncounterWorkspaceModel::guardedAttempt(QPointer<DictationEncounterWorkspaceModel> self, Call call,
                                                 DictationRequest request, AuthorizedAttempt attempt)
{
    if (!mayRun(self, call))
        throw SessionExpiredException();
    co_return co_await request(std::move(attempt));
}

// The runner stays tied to this one Call. After the next initialize(), requests from the older
// controller end in SessionExpiredException unless its release has begun for the same user.
DictationRequestRunner DictationEncounterWorkspaceModel::requestRunner(const Call &call)
{
    QPointer<DictationEncounterWorkspaceModel> self(this);
    return [self, call](DictationRequest request) { return runRequest(self, call, std::move(request)); };
}

// Runs may overlap, and the latest wins. If run 4 is waiting in prepare() when the encounter
// changes, run 5 raises m_generation; run 4 then finds 4 != 5 and releases what it built without
// touching the page.
QCoro::Task<void> DictationEncounterWorkspaceModel::initialize()
{
    QPointer<DictationEncounterWorkspaceModel> self(this);
    Call call;
    call.generation = ++m_generation;
    call.encounterId = m_encounterId;
    call.patientId = patientId();
    call.binding = m_binding;
    call.userId = m_identity ? m_identity->userId() : std::nullopt;
    call.container = m_container;
    if (m_mounted)
        setLoading(true, false);
    co_await disposeRuntime();
    // The page may have been destroyed during the await, so self is tested before any member is
    // used.
    if (!self || !self->callCurrent(call))
        co_return;

    ProviderContainer &container = *self->m_container;
    bool formatterEnabled = true;
    bool noticeEnabled = true;
    // Without a loaded profile there is no user id to read preferences for, and both switches stay
    // on.
    const UserProfileValue profile = container.read(userProfileProvider)->state();
    if (profile.hasData() && profile.value()->has_value()) {
        const qint64 userId = (*profile.value())->id;
        // A failed read keeps this switch and every later one on.
        try {
            formatterEnabled = co_await readPreference(container, dictationFormatterEnabledProvider, userId);
            noticeEnabled =
                co_await readPreference(container, dictationSpeechRecognitionNoticeEnabledProvider, userId);
        } catch (...) {
        }
    }
    // Nothing has been built yet, so a superseded run can simply end.
    if (!self || !self->callCurrent(call))
        co_return;

    auto transport = std::make_shared<WebSocketDictationStreamTransport>();
    std::shared_ptr<DictationWorkspaceDependencies> dependencies =
        container.read(dictationWorkspaceDependenciesProvider);
    DictationLifecycleController::Args args;
    args.api = dependencies->createApi(self->requestRunner(call));
    args.audioFactory = dependencies->audioFactory;
    args.draftBinding = call.binding;
    args.encounterId = call.encounterId;
    args.formatterEnabled = formatterEnabled;
    args.patientId = call.patientId;
    args.speechRecognitionNoticeEnabled = noticeEnabled;
    // A raw pointer: the shared pointer above must be kept until the controller has been disposed.
    args.transport = transport.get();
    auto controller = std::make_shared<DictationLifecycleController>(std::move(args));

    // Carries the outcome out of the catch block, where the release could not be awaited.
    bool prepared = true;
    try {
        co_await controller->prepare();
    } catch (...) {
        prepared = false;
    }
    // This runtime was never published, so disposeRuntime() knows nothing of it and the releasing
    // flag is set by hand. A failing release is swallowed so that the page still reaches its
    // failed state.
    if (!prepared) {
        *call.releasing = true;
        try {
            co_await releaseRuntime(std::move(controller), std::move(transport));
        } catch (...) {
        }
        if (self && self->callCurrent(call))
            self->setLoading(false, true);
        co_return;
    }
    // Prepared, but for a run that is over: it is released here and never shown.
    if (!self || !self->callCurrent(call)) {
        *call.releasing = true;
        co_await releaseRuntime(std::move(controller), std::move(transport));
        co_return;
    }
    // Controller, flag and transport belong together and are published without an await between
    // them. The loading flags are set directly, so one stateChanged() announces the whole change.
    self->m_controller = std::move(controller);
    self->m_controllerReleasing = call.releasing;
    self->m_transport = std::move(transport);
    self->m_loading = false;
    self->m_failed = false;
    emit self->stateChanged();
}

// Ignored while the recorded owner is still current. Otherwise the page is closed for good:
// retry() and argument changes do nothing from here on, and the raised generation makes a run in
// progress discard its result.
void DictationEncounterWorkspaceModel::ownerChanged()
{
    if (!m_mounted || m_unavailable || isCurrent())
        return;
    m_unavailable = true;
    ++m_generation;
    emit stateChanged();
    spawn(disposeRuntime());
}

// Refuses with false when the page has lost its owner, is leaving or has not started; otherwise
// the lock's own answer passes through, empty included.
QCoro::Task<std::optional<bool>> DictationEncounterWorkspaceModel::lockNoteTypeBeforeCapture()
{
    if (!isCurrent() || m_leaving || !m_container)
        co_return false;
    co_return co_await ensureNoteTypeLockedForEncounter(*m_container, m_encounterId);
}

void DictationEncounterWorkspaceModel::leave()
{
    spawn(leaveNow());
}

// For a page that has lost its owner: nothing is saved, and the pop carries no result, unlike the
// true that leaveNow() passes.
void DictationEncounterWorkspaceModel::leaveUnchecked()
{
    if (!m_unavailable)
        return;
    if (AppNavigator *navigator = appNavigatorKey())
        navigator->pop();
}

// Refusals come first and leave a message; only then is the page marked as leaving. After a failed
// load there is no controller, so the page pops without a save.
QCoro::Task<void> DictationEncounterWorkspaceModel::leaveNow()
{
    if (m_leaving)
        co_return;
    if (m_loading && !m_unavailable) {
        m_leaveMessage = leaveRefused;
        emit stateChanged();
        co_return;
    }
    if (m_controller && !canSaveDictationAndLeave(m_controller->state())) {
        m_leaveMessage = leaveRefused;
        emit stateChanged();
        co_return;
    }
    // The owner check fails but ownerChanged() has not closed the page, as can happen during an
    // identity transition. The request is dropped without a message.
    if (!isCurrent() && !m_unavailable)
        co_return;
    QPointer<DictationEncounterWorkspaceModel> self(this);
    const quint64 generation = m_generation;
    // Set before the first await: a second press then returns at the top, and
    // lockNoteTypeBeforeCapture() refuses a new capture during the save.
    m_leaving = true;
    m_leaveMessage.reset();
    emit stateChanged();
    emit focusReleaseRequested();

    bool failed = false;
    try {
        // The local copy keeps the controller alive should the runtime be released while the save
        // is waiting.
        if (std::shared_ptr<DictationLifecycleController> controller = m_controller)
            co_await saveDictationBeforeLeave(*controller);
        // If the arguments or the owner changed during the save, the generation has moved on and
        // this older request must not pop the page.
        if (self && self->m_generation == generation && (self->m_unavailable || self->isCurrent())) {
            self->m_canPop = true;
            if (AppNavigator *navigator = appNavigatorKey())
                navigator->pop(true);
        }
    } catch (...) {
        failed = true;
    }
    if (!self)
        co_return;
    if (failed && self->m_mounted && self->m_generation == generation)
        self->m_leaveMessage = leaveSaveFailed;
    // Cleared even when the generation has changed; otherwise every later attempt to leave would
    // return at the top.
    if (self->m_mounted) {
        self->m_leaving = false;
        emit self->stateChanged();
    }
}

// The signed note must be the one this page has open, in the controller and, if given, in the
// binding. The id has to be a real string: a number 42 would convert to "42" but is refused.
QCoro::Task<void> DictationEncounterWorkspaceModel::signedNow(QVariantMap result)
{
    const QVariant note = result.value(QStringLiteral("note"));
    const QVariant id = note.metaType() == QMetaType::fromType<QVariantMap>()
                            ? note.toMap().value(QStringLiteral("id"))
                            : QVariant();
    const bool isText = id.metaType() == QMetaType::fromType<QString>();
    const QString noteId = id.toString();
    if (!isCurrent() || !isText || !m_controller || m_controller->state().noteId != noteId
        || (m_binding && m_binding->noteId() != noteId))
        throw std::logic_error("Dictation sign-off context changed");
    m_canPop = true;
    // The handler takes precedence over the QML callback. No member is used after the await, since
    // the handler may have closed the page.
    if (m_signedHandler) {
        co_await m_signedHandler(std::move(result));
        co_return;
    }
    if (m_signedCallback.isCallable()) {
        QJSEngine *engine = qjsEngine(this);
        const QJSValue answer = m_signedCallback.call({engine ? engine->toScriptValue(result) : QJSValue()});
        if (answer.isError())
            throw std::runtime_error("Dictation sign-off could not be handed over");
        // The callback refuses by returning a non-empty string, which becomes the error's text.
        // Undefined or an empty string counts as accepted.
        if (answer.isString() && !answer.toString().isEmpty())
            throw std::runtime_error(answer.toString().toStdString());
    }
}

// The hooks hold the page weakly and may outlive it. The lambdas that return tasks are not
// coroutines themselves: a coroutine lambda reads its captures from the closure, which may be gone
// when it resumes, while loadPreferences() and lockThrough() keep copies in their own frames.
DictationCardHooks DictationEncounterWorkspaceModel::cardHooks()
{
    QPointer<DictationEncounterWorkspaceModel> self(this);
    DictationCardHooks hooks;
    hooks.loadSignaturePreferences = [self]() -> QCoro::Task<ClinicianSignaturePreferences> {
        if (!self || !self->m_container)
            throw std::logic_error("Dictation page is closed");
        std::shared_ptr<ClinicianSignaturePreferencesApi> api =
            self->m_container->read(clinicianSignaturePreferencesProvider);
        return loadPreferences(std::move(api));
    };
    hooks.beforeCapture = [self]() -> QCoro::Task<std::optional<bool>> { return lockThrough(self); };
    hooks.onSigned = [self](QVariantMap result) -> QCoro::Task<void> {
        if (!self)
            throw std::logic_error("Dictation sign-off context changed");
        return self->signedNow(std::move(result));
    };
    hooks.onActivity = [self] {
        if (self)
            self->recordActivity();
    };
    return hooks;
}

} // namespace np
