/*
 * Builds the list of ambient work a signed-in clinician has left unfinished. listAttempts loads
 * one page of open encounters, probes them in small batches, keeps those whose attempt is still
 * open and sorts them by last update. Each probe asks two readers side by side: one for the
 * operation on the server, one for a recording in this device's journal. Each step is fetched
 * through a provider, and errors turn into a lower completeness instead of reaching the caller.
 * Because sign-in can change during any wait, the identity captured at the start is tested again
 * after waits, and a change discards the whole result.
 */
#include "app/ambient/open_ambient_attempts.h"

#include "app/ambient/ambient_capture_draft.h"
#include "app/ambient/ambient_recovery_journal.h"
#include "app/ambient/session_ambient_operation_gateway.h"
#include "app/identity/auth_state_notifier.h"
#include "app/identity/identity_registry.h"
#include "app/net/canonical_workspace_superseded.h"
#include "app/session/authorized_client.h"
#include "foundation/provider_container.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <utility>
#include <vector>

namespace np {

namespace {

// A longer page is cut to this length, and the cut alone marks the snapshot limited.
constexpr qsizetype kPageLimit = 24;
// Encounters probed side by side; a full page of 24 therefore takes six batches.
constexpr qsizetype kProbesAtOnce = 4;

QString captureKind()
{
    return QStringLiteral("capture");
}

// The id is fixed, so a journal read finds at most one active capture for an encounter.
QString activeCaptureId()
{
    return QStringLiteral("active");
}

// The identity test of every step: the identity captured at its start is
// still signed in, no identity transition runs, and the clinical binding of
// that start still has the published binding's owner.
class OwnerCheck {
public:
    // The identity is read through m_registry, not through the parameter, which has been moved
    // from by then. This relies on m_registry being declared before m_identity, since members are
    // initialized in declaration order.
    OwnerCheck(std::shared_ptr<IdentityRegistry> registry, ClinicalWorkspaceBindingPtr owner)
        : m_registry(std::move(registry))
        , m_identity(m_registry->captureIdentityBinding())
        , m_owner(std::move(owner))
    {
    }

    bool holds() const { return m_registry->isClinicalOwnerCurrent(m_identity, m_owner); }
    // Called after a wait and before its result is used. Inside a probe the exception ends in
    // guarded() as a failed step; in listAttempts it makes the whole snapshot unavailable.
    void require() const
    {
        if (!holds())
            throw CanonicalWorkspaceSuperseded();
    }

private:
    std::shared_ptr<IdentityRegistry> m_registry;
    AuthIdentityBinding m_identity;
    ClinicalWorkspaceBindingPtr m_owner;
};

// Null stands for both no binding and a binding that is not clinical, so callers need a single
// test.
ClinicalWorkspaceBindingPtr publishedClinicalBinding(const IdentityRegistry &registry)
{
    ClinicalWorkspaceBindingPtr binding = registry.clinicalWorkspaceBinding();
    if (!binding || !binding->isClinical())
        return nullptr;
    return binding;
}

// Opens a gateway for this one encounter, asks it once and closes it whatever the outcome. Throws
// when no clinical binding is published or the identity changed; a probe run through guarded()
// sees that as a failed read.
QCoro::Task<std::optional<AmbientNoteOperation>> readCurrentOperation(ProviderContainer *container,
                                                                      Encounter encounter)
{
    const std::shared_ptr<IdentityRegistry> registry = container->read(identityRegistryProvider);
    // Captured before the client is obtained, so that require() below notices a binding that was
    // replaced in between.
    const OwnerCheck owner(registry, registry->clinicalWorkspaceBinding());
    const std::shared_ptr<AuthorizedClient> client = container->read(authorizedClientProvider);
    if (!publishedClinicalBinding(*registry))
        throw CanonicalWorkspaceSuperseded();
    owner.require();
    const std::shared_ptr<SessionAmbientOperationGateway> gateway =
        SessionAmbientOperationGateway::create(*client, encounter.id);
    std::optional<AmbientNoteOperation> operation;
    // The exception is held back rather than left to escape, so that close() runs after a failure
    // as well as after a success.
    std::exception_ptr failure;
    try {
        QCoro::Task<std::optional<AmbientNoteOperation>> reading = gateway->current();
        operation = co_await std::move(reading);
    } catch (...) {
        failure = std::current_exception();
    }
    // One call per gateway: its pinned client must not outlive the read.
    gateway->close();
    if (failure)
        std::rethrow_exception(failure);
    co_return operation;
}

// Answers true when the journal holds a capture entry that AmbientCaptureDraft accepts, false when
// it holds none. An entry whose parsing throws gives no answer at all, and the probe then counts
// as incomplete.
QCoro::Task<bool> readCapturePending(ProviderContainer *container, Encounter encounter)
{
    const std::shared_ptr<IdentityRegistry> registry = container->read(identityRegistryProvider);
    const ClinicalWorkspaceBindingPtr binding = publishedClinicalBinding(*registry);
    if (!binding)
        throw CanonicalWorkspaceSuperseded();
    const OwnerCheck owner(registry, binding);
    owner.require();
    // The callback holds its own copy of the owner check, so the journal can repeat the test
    // without referring to this function's local.
    const AmbientRecoveryJournal journal(
        encounter.id, [owner] { return owner.holds(); }, binding, encounter.patientId);
    QCoro::Task<std::optional<nlohmann::ordered_json>> reading =
        journal.read(captureKind(), activeCaptureId());
    const std::optional<nlohmann::ordered_json> entry = co_await std::move(reading);
    // The identity may have changed while the journal was read; its entry must not be judged for a
    // different owner.
    owner.require();
    // A damaged entry must not pass for a recording that can be resumed.
    if (entry)
        AmbientCaptureDraft::fromJson(*entry);
    co_return entry.has_value();
}

// Outcome of a step run by guarded(). The value means something only when ok is true; otherwise it
// is a default T, which is why T must be default constructible.
template<typename T>
struct Guarded {
    bool ok = false;
    T value{};
};

// Runs one step so that its failure only marks it failed: one encounter that
// cannot be read must not hide the others.
template<typename T>
QCoro::Task<Guarded<T>> guarded(std::function<QCoro::Task<T>(Encounter)> step, Encounter encounter)
{
    // The step and the encounter are taken by value, so both live in the coroutine frame and stay
    // valid across the wait even if the caller's copies are gone.
    Guarded<T> result;
    try {
        // The call itself is inside the try as well, because a step can throw before it has
        // returned a task.
        QCoro::Task<T> running = step(std::move(encounter));
        result.value = co_await std::move(running);
        result.ok = true;
    } catch (...) {
        result = Guarded<T>{};
    }
    co_return result;
}

// Combines the two readers into one result without letting a failure of one erase the other's
// answer. If the operation reader fails while a capture is found, complete is false,
// localCapturePending is true and operation is empty: the encounter is still listed, in a limited
// snapshot.
QCoro::Task<AmbientAttemptProbeResult> probeEncounter(ProviderContainer *container, Encounter encounter)
{
    const std::shared_ptr<AmbientAttemptCaptureReader> captureReader =
        container->read(ambientAttemptCaptureReaderProvider);
    const std::shared_ptr<AmbientAttemptOperationReader> operationReader =
        container->read(ambientAttemptOperationReaderProvider);
    // Both start before either is awaited, so they run side by side.
    QCoro::Task<Guarded<bool>> capture = guarded<bool>(*captureReader, encounter);
    QCoro::Task<Guarded<std::optional<AmbientNoteOperation>>> operation =
        guarded<std::optional<AmbientNoteOperation>>(*operationReader, encounter);
    // A failed reader comes back as ok == false instead of an exception, so the second task is
    // still awaited.
    const Guarded<bool> captured = co_await std::move(capture);
    const Guarded<std::optional<AmbientNoteOperation>> read = co_await std::move(operation);
    AmbientAttemptProbeResult result;
    result.complete = captured.ok && read.ok;
    result.localCapturePending = captured.ok && captured.value;
    if (read.ok)
        result.operation = read.value;
    co_return result;
}

// Work that needs attention counts as unfinished although the server may not be running it. The
// switch has no default, which lets a compiler warn when a new status is not sorted into either
// group.
bool isUnfinished(AmbientOperationStatus status)
{
    switch (status) {
    case AmbientOperationStatus::queued:
    case AmbientOperationStatus::running:
    case AmbientOperationStatus::retryWait:
    case AmbientOperationStatus::needsAttention:
        return true;
    case AmbientOperationStatus::succeeded:
    case AmbientOperationStatus::cancelled:
        break;
    }
    return false;
}

// The server's operation decides whenever there is one. With a succeeded operation and
// localCapturePending true the attempt is closed; the local recording counts only while no
// operation is known.
bool isOpenAttempt(const AmbientAttemptProbeResult &probe)
{
    if (probe.operation)
        return isUnfinished(probe.operation->status());
    return probe.localCapturePending;
}

// Who may see a list at all: a signed-in clinician whose published clinical
// binding is their own, outside any identity transition.
bool mayList(const AuthState &state, const IdentityRegistry &registry,
             const ClinicalWorkspaceBindingPtr &binding)
{
    // The user is tested here because the next condition reads its id.
    if (!state.isAuthenticated() || !state.token() || state.token()->isEmpty() || !state.user())
        return false;
    if (!binding || !binding->isClinical() || state.user()->id != binding->userId())
        return false;
    return !registry.isIdentityTransitionActive();
}

// Returns the unavailable snapshot when listing is not allowed or anything in the try block
// throws. Attempts are collected in a local list and enter the snapshot only at the end, so a
// half-built list is not returned.
QCoro::Task<OpenAmbientAttemptsSnapshot> listAttempts(ProviderContainer *container)
{
    const std::shared_ptr<IdentityRegistry> registry = container->read(identityRegistryProvider);
    const AuthState state = container->read(authStateProvider)->state();
    const ClinicalWorkspaceBindingPtr binding = registry->clinicalWorkspaceBinding();
    OpenAmbientAttemptsSnapshot snapshot = OpenAmbientAttemptsSnapshot::unavailable();
    if (!mayList(state, *registry, binding))
        co_return snapshot;
    try {
        const OwnerCheck owner(registry, binding);
        const std::shared_ptr<OpenEncounterPageLoader> loader =
            container->read(openEncounterPageLoaderProvider);
        QCoro::Task<OpenEncounters> loading = (*loader)();
        OpenEncounters page = co_await std::move(loading);
        owner.require();
        auto completeness = page.hasMore ? OpenAmbientAttemptsCompleteness::limited
                                         : OpenAmbientAttemptsCompleteness::complete;
        // With 30 encounters delivered, 24 are kept and the result is limited even if hasMore was
        // false.
        if (page.encounters.size() > kPageLimit) {
            page.encounters.resize(kPageLimit);
            completeness = OpenAmbientAttemptsCompleteness::limited;
        }
        const std::shared_ptr<AmbientAttemptProbe> probe = container->read(ambientAttemptProbeProvider);
        QList<OpenAmbientAttempt> attempts;
        // Ten encounters run as indexes 0 to 3, 4 to 7 and 8 to 9; std::min cuts the last end from
        // 12 to 10. A batch is awaited completely before the next one starts.
        for (qsizetype start = 0; start < page.encounters.size(); start += kProbesAtOnce) {
            owner.require();
            const qsizetype end = std::min(start + kProbesAtOnce, page.encounters.size());
            std::vector<QCoro::Task<Guarded<AmbientAttemptProbeResult>>> running;
            for (qsizetype index = start; index < end; ++index)
                running.push_back(guarded<AmbientAttemptProbeResult>(*probe, page.encounters.at(index)));
            std::vector<Guarded<AmbientAttemptProbeResult>> results;
            // Awaited in starting order, not in order of completion, so results[k] belongs to
            // encounter start + k.
            for (auto &task : running) {
                Guarded<AmbientAttemptProbeResult> result = co_await std::move(task);
                results.push_back(std::move(result));
            }
            // A change of identity during the batch throws here, which also drops the attempts
            // gathered from earlier batches.
            owner.require();
            for (qsizetype index = start; index < end; ++index) {
                const Guarded<AmbientAttemptProbeResult> &result = results.at(std::size_t(index - start));
                // Independent of the next test: an incomplete probe lowers the completeness and
                // can still contribute an open attempt.
                if (!result.ok || !result.value.complete)
                    completeness = OpenAmbientAttemptsCompleteness::limited;
                if (result.ok && isOpenAttempt(result.value))
                    attempts.append(OpenAmbientAttempt{page.encounters.at(index), result.value.operation});
            }
        }
        // Stable, so encounters with the same updatedAt keep the order of the page.
        std::stable_sort(attempts.begin(), attempts.end(),
                         [](const OpenAmbientAttempt &left, const OpenAmbientAttempt &right) {
                             return left.encounter.updatedAt > right.encounter.updatedAt;
                         });
        snapshot.attempts = std::move(attempts);
        snapshot.completeness = completeness;
    } catch (...) {
        snapshot = OpenAmbientAttemptsSnapshot::unavailable();
    }
    co_return snapshot;
}

} // namespace

QString toString(OpenAmbientAttemptsCompleteness completeness)
{
    switch (completeness) {
    case OpenAmbientAttemptsCompleteness::complete:
        return QStringLiteral("complete");
    case OpenAmbientAttemptsCompleteness::limited:
        return QStringLiteral("limited");
    case OpenAmbientAttemptsCompleteness::unavailable:
        break;
    }
    return QStringLiteral("unavailable");
}

// The function keeps a plain pointer to the container, so it may be called only while that
// container exists. The same holds for the providers below.
const Provider<OpenEncounterPageLoader> openEncounterPageLoaderProvider([](Ref &ref) {
    ProviderContainer *container = &ref.container();
    return OpenEncounterPageLoader([container] { return fetchOpenEncounters(*container); });
});

const Provider<AmbientAttemptOperationReader> ambientAttemptOperationReaderProvider([](Ref &ref) {
    ProviderContainer *container = &ref.container();
    return AmbientAttemptOperationReader(
        [container](Encounter encounter) { return readCurrentOperation(container, std::move(encounter)); });
});

const Provider<AmbientAttemptCaptureReader> ambientAttemptCaptureReaderProvider([](Ref &ref) {
    ProviderContainer *container = &ref.container();
    return AmbientAttemptCaptureReader(
        [container](Encounter encounter) { return readCapturePending(container, std::move(encounter)); });
});

// probeEncounter looks up both readers at each call, not when this provider is built.
const Provider<AmbientAttemptProbe> ambientAttemptProbeProvider([](Ref &ref) {
    ProviderContainer *container = &ref.container();
    return AmbientAttemptProbe(
        [container](Encounter encounter) { return probeEncounter(container, std::move(encounter)); });
});

// Starts the first load at once and reloads on a change of sign-in state. The listener holds the
// notifier weakly, so listening does not keep it alive; once it is gone the callback does nothing.
const Provider<OpenAmbientAttemptsNotifier> openAmbientAttemptsProvider([](Ref &ref) {
    ProviderContainer *container = &ref.container();
    auto notifier = OpenAmbientAttemptsNotifier::start([container] { return listAttempts(container); });
    ref.listen(authStateProvider, [weak = std::weak_ptr<OpenAmbientAttemptsNotifier>(notifier)](
                                      const AuthState &previous, const AuthState &next) {
        // An equal state would only repeat the same requests.
        if (previous == next)
            return;
        if (auto self = weak.lock())
            self->reload();
    });
    return notifier;
});

} // namespace np
