/*
 * Loads a patient's earlier notes page by page and keeps them only while the identity they were
 * asked for stays current. The public calls decide whether a load is due; load() reads a page
 * through the gateway, repeats transient failures, has checkAgainstLoaded compare the page with
 * what is held, and lets accept() store it. Since anything may happen while a read is awaited,
 * each load remembers m_generation and gives up when it has moved. closed is final: it empties the
 * notes and closes the gateway, whereas failed can be retried.
 */
#include "app/encounters/clinical_note_context_controller.h"

#include "app/encounters/session_clinical_note_context_gateway.h"
#include "app/identity/identity_registry.h"
#include "app/net/canonical_workspace_exception.h"
#include "app/net/canonical_workspace_superseded.h"
#include "foundation/timer_factory.h"

#include <exception>
#include <utility>

namespace np {
namespace {

// Counts reads in all, the first included, so there are at most two waits between them.
constexpr int kAttempts = 3;

// Statuses after which the same request may succeed later. 422, which checkAgainstLoaded throws,
// is not among them, so a page that does not fit is not simply read again.
bool isTransient(int status)
{
    return status == 0 || status == 408 || status == 425 || status == 429 || status >= 500;
}

enum class FailureKind { superseded, closing, transient, other };

// Rethrows the stored exception to sort it by type. superseded and closing end the controller,
// transient is worth another read, and other leads to failed with the loaded pages dropped.
FailureKind kindOf(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const CanonicalWorkspaceSuperseded &) {
        return FailureKind::superseded;
    } catch (const CanonicalWorkspaceException &workspace) {
        const int status = workspace.status();
        if (status == 401 || status == 403 || status == 404)
            return FailureKind::closing;
        return isTransient(status) ? FailureKind::transient : FailureKind::other;
    } catch (...) {
        return FailureKind::other;
    }
}

} // namespace

std::shared_ptr<ClinicalNoteContextController>
ClinicalNoteContextController::create(std::shared_ptr<SessionClinicalNoteContextGateway> gateway,
                                      std::shared_ptr<IdentityRegistry> identity)
{
    std::shared_ptr<ClinicalNoteContextController> controller(
        new ClinicalNoteContextController(std::move(gateway), std::move(identity)));
    // The controller owns the registry and the registry's connection owns the lambda, so a strong
    // pointer in it would form a cycle and keep all of them alive. Connecting is done here and not
    // in the constructor because a weak pointer needs the finished shared one.
    const std::weak_ptr<ClinicalNoteContextController> weak = controller;
    controller->m_listening = QObject::connect(controller->m_identity.get(),
                                               &IdentityRegistry::clinicalWorkspaceBindingChanged, [weak] {
                                                   if (const auto alive = weak.lock())
                                                       alive->identityChanged();
                                               });
    return controller;
}

ClinicalNoteContextController::ClinicalNoteContextController(
    std::shared_ptr<SessionClinicalNoteContextGateway> gateway, std::shared_ptr<IdentityRegistry> identity)
    : m_gateway(std::move(gateway))
    , m_identity(std::move(identity))
{
}

ClinicalNoteContextController::~ClinicalNoteContextController()
{
    QObject::disconnect(m_listening);
    m_gateway->close();
}

bool ClinicalNoteContextController::isCurrent() const
{
    return !m_disposed && m_state != ClinicalContextState::closed && m_gateway->isCurrent();
}

QCoro::Task<void> ClinicalNoteContextController::ensureLoaded()
{
    // Only the very first load starts here; after a failure the caller has to use retry(). The
    // empty coroutine gives callers a finished task to await.
    if (m_state != ClinicalContextState::idle)
        return []() -> QCoro::Task<void> { co_return; }();
    // A QCoro task runs at once up to its first suspension, so the state is already loading when
    // this returns and a second call does nothing.
    return load();
}

QCoro::Task<void> ClinicalNoteContextController::loadEarlier()
{
    // No cursor means that nothing has been loaded yet or that the last page had no successor.
    if (!m_nextCursor || m_state == ClinicalContextState::loading)
        return []() -> QCoro::Task<void> { co_return; }();
    return load();
}

QCoro::Task<void> ClinicalNoteContextController::retry()
{
    if (m_state != ClinicalContextState::failed)
        return []() -> QCoro::Task<void> { co_return; }();
    // The kept cursor decides what is read: the same page after transient failures, the first page
    // when the failure cleared everything.
    return load();
}

QCoro::Task<void> ClinicalNoteContextController::load()
{
    // The frame keeps the controller alive until the load has ended; a load
    // that outlives dispose() only finds it disposed.
    const auto self = shared_from_this();
    if (self->m_state == ClinicalContextState::loading)
        co_return;
    if (!self->isCurrent()) {
        self->invalidate();
        co_return;
    }
    // invalidate() and dispose() raise the number as well: a load that holds 4 and wakes to find 5
    // knows that its answer is no longer wanted.
    const quint64 generation = ++self->m_generation;
    // Copied, because m_nextCursor may be cleared during the wait while each attempt has to ask
    // for the same page.
    const std::optional<QString> cursor = self->m_nextCursor;
    self->m_state = ClinicalContextState::loading;
    self->notify();

    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        std::exception_ptr failure;
        std::optional<ClinicalNoteContextPage> page;
        try {
            page = co_await self->m_gateway->read(cursor);
        } catch (...) {
            // C++ allows no co_await inside a catch handler, so the failure is stored and dealt
            // with after it, where the retry can sleep.
            failure = std::current_exception();
        }
        if (!failure) {
            // Asked for somebody or something that is gone: the page is dropped.
            if (!self->isCurrent() || self->m_generation != generation) {
                // If only the generation moved, whoever moved it has already settled the state,
                // and this load just ends.
                if (!self->m_gateway->isCurrent())
                    self->invalidate();
                co_return;
            }
            try {
                self->checkAgainstLoaded(*page, cursor);
            } catch (...) {
                // A page that does not fit takes the same path as a failed read, so one place
                // decides what follows.
                failure = std::current_exception();
            }
            if (!failure) {
                self->accept(*page, cursor);
                co_return;
            }
        }

        if (self->m_disposed || self->m_state == ClinicalContextState::closed || !self->m_gateway->isCurrent()
            || self->m_generation != generation) {
            self->invalidate();
            co_return;
        }
        const FailureKind kind = kindOf(failure);
        if (kind == FailureKind::superseded || kind == FailureKind::closing) {
            self->invalidate();
            co_return;
        }
        // With three attempts, a failure at attempt 0 waits firstRetryDelay and one at attempt 1
        // waits secondRetryDelay; at attempt 2 the test 2 + 1 < 3 fails and the load ends as
        // failed.
        if (kind == FailureKind::transient && attempt + 1 < kAttempts) {
            const std::chrono::milliseconds delay = attempt == 0 ? firstRetryDelay : secondRetryDelay;
            co_await TimerFactory::current().sleep(delay);
            // The sleep is another suspension, so everything checked before it has to be checked
            // again.
            if (!self->m_disposed && self->m_state != ClinicalContextState::closed
                && self->m_gateway->isCurrent() && self->m_generation == generation)
                continue;
            if (!self->m_gateway->isCurrent())
                self->invalidate();
            co_return;
        }
        // Pages already loaded survive a server that stayed unreachable, so
        // a retry asks for the same page; anything else may have been built
        // on a page that cannot be trusted, and a retry starts from the top.
        if (kind != FailureKind::transient)
            self->clear();
        self->m_state = ClinicalContextState::failed;
        self->notify();
        co_return;
    }
}

// Throws before anything is stored, so a refused page leaves the loaded notes untouched. An anchor
// not yet set accepts any value, which lets the first page define them.
void ClinicalNoteContextController::checkAgainstLoaded(const ClinicalNoteContextPage &page,
                                                       const std::optional<QString> &cursor) const
{
    const bool sameAnchors = (!m_asOf || page.asOf() == *m_asOf)
                             && (!m_patientId || page.patientId() == *m_patientId)
                             && (!m_encounterId || page.encounterId() == *m_encounterId)
                             && (!m_organizationId || page.organizationId() == *m_organizationId);
    if (!sameAnchors)
        throw CanonicalWorkspaceException(422);
    for (const PreviousClinicalNote &note : page.notes()) {
        if (m_noteIds.contains(note.noteId()))
            throw CanonicalWorkspaceException(422);
    }
    // Notes run from newest to oldest across pages. If the last one held is from 10:00, a page
    // that begins at 10:05 is refused, and one that begins at 10:00 is accepted.
    if (!m_notes.isEmpty() && !page.notes().isEmpty()
        && page.notes().first().documentedAt() > m_notes.last().documentedAt())
        throw CanonicalWorkspaceException(422);
    // A cursor seen before would page in a circle.
    if (const auto &next = page.nextCursor(); next && (next == cursor || m_usedCursors.contains(*next)))
        throw CanonicalWorkspaceException(422);
}

void ClinicalNoteContextController::accept(const ClinicalNoteContextPage &page,
                                           const std::optional<QString> &cursor)
{
    // The first page fixes the anchors, and they hold until clear().
    if (!m_asOf)
        m_asOf = page.asOf();
    if (!m_patientId)
        m_patientId = page.patientId();
    if (!m_encounterId)
        m_encounterId = page.encounterId();
    if (!m_organizationId)
        m_organizationId = page.organizationId();
    for (const PreviousClinicalNote &note : page.notes()) {
        m_notes.append(note);
        m_noteIds.insert(note.noteId());
    }
    // Recorded only once the page is accepted, which is why checkAgainstLoaded compares the next
    // cursor with the current one separately.
    if (cursor)
        m_usedCursors.insert(*cursor);
    m_nextCursor = page.nextCursor();
    m_state = ClinicalContextState::ready;
    notify();
}

void ClinicalNoteContextController::invalidate()
{
    if (m_disposed || m_state == ClinicalContextState::closed)
        return;
    // The generation moves first so that a waiting load gives up, and the notes are cleared before
    // notify(), so listeners find the controller closed and empty.
    ++m_generation;
    clear();
    m_state = ClinicalContextState::closed;
    m_gateway->close();
    notify();
}

void ClinicalNoteContextController::identityChanged()
{
    // The registry also signals changes that leave this gateway's identity current; those keep the
    // notes.
    if (!m_gateway->isCurrent())
        invalidate();
}

void ClinicalNoteContextController::dispose()
{
    if (m_disposed)
        return;
    ++m_generation;
    // Set before the gateway is closed and the notes are cleared, so notify() stays silent and a
    // later invalidate() returns at once.
    m_disposed = true;
    QObject::disconnect(m_listening);
    m_gateway->close();
    clear();
    QObject::disconnect(this, &ClinicalNoteContextController::changed, nullptr, nullptr);
}

// Leaves m_state and m_generation alone; the caller sets the state that goes with the empty list.
void ClinicalNoteContextController::clear()
{
    m_notes.clear();
    m_noteIds.clear();
    m_usedCursors.clear();
    m_nextCursor.reset();
    m_asOf.reset();
    m_patientId.reset();
    m_encounterId.reset();
    m_organizationId.reset();
}

void ClinicalNoteContextController::notify()
{
    if (!m_disposed)
        emit changed();
}

const Provider<ClinicalNoteContextFactory> clinicalNoteContextFactoryProvider([](Ref &ref) {
    // The factory keeps this pointer, so it must not be called after the container is gone.
    ProviderContainer *const container = &ref.container();
    return ClinicalNoteContextFactory(
        [container](const QUrl &baseUri, const QString &encounterId, std::function<bool()> isCurrent,
                    const std::optional<QString> &organizationId, ClinicalWorkspaceBindingPtr owner,
                    const QString &patientId) {
            // The gateway takes the patient before the encounter, the factory the other way round.
            // Both are QString, so a swap would compile without complaint.
            auto gateway = SessionClinicalNoteContextGateway::create(*container, baseUri, patientId,
                                                                     encounterId, std::move(isCurrent),
                                                                     std::move(owner), organizationId);
            return ClinicalNoteContextController::create(std::move(gateway),
                                                         container->read(identityRegistryProvider));
        });
});

} // namespace np
