/*
 * Keeps the list of active transient notes for one signed-in scope and drops notes as their
 * deadlines pass. The provider makes a notifier and calls start(), which queues the first
 * refresh(). A read waits for the service, checks with isCurrent() that its answer still counts,
 * then publishes the list, shows the error or ends the session. Publishing filters out expired
 * notes and sets one timer for the next deadline, which publishes again. A changed scope brings a
 * new notifier, while a new token within the same scope only reads the list again.
 */
#include "app/transient/transient_note_list.h"

#include "app/identity/account_persona.h"
#include "app/identity/auth_state.h"
#include "app/identity/auth_state_notifier.h"
#include "app/identity/identity_registry.h"
#include "app/net/api_exception.h"
#include "app/net/http_transport_exception.h"
#include "app/session/auth_session_manager.h"
#include "app/transient/transient_api_exception.h"
#include "app/transient/transient_api_service.h"
#include "app/transient/transient_note_replies.h"
#include "foundation/clock.h"
#include "foundation/microtask.h"
#include "foundation/provider_container.h"
#include "foundation/spawn.h"
#include "foundation/timer_factory.h"

#include <QHashFunctions>

#include <chrono>
#include <exception>
#include <utility>

namespace np {

namespace {

QCoro::Task<QList<TransientNoteSummary>> loadTransientNoteSummaries(ProviderContainer &container)
{
    // The container is used only before the wait. The service stays in the coroutine's frame, so
    // it lives until the answer is in.
    const std::shared_ptr<TransientApiService> service = container.read(transientApiServiceProvider);
    QCoro::Task<TransientSessionListResponse> listing = service->listSessions();
    const TransientSessionListResponse response = co_await std::move(listing);
    co_return response.sessions;
}

// Rethrowing is how the type inside an exception_ptr is reached. No value means that the failure
// is of neither API type and has no status to judge by.
std::optional<int> transientListFailureStatus(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const TransientApiException &failure) {
        return int(failure.statusCode());
    } catch (const ApiException &failure) {
        return failure.statusCode();
    } catch (...) {
        return std::nullopt;
    }
}

enum class ListFailure { reauthenticate, outage, other };

// Transport failures are sorted by their kind, everything else by its HTTP status. The error must
// not be null, since rethrowing a null pointer is undefined; run() calls this only after a
// failure.
ListFailure classify(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const HttpTransportException &failure) {
        switch (failure.kind()) {
        case HttpTransportException::Kind::Network:
        case HttpTransportException::Kind::Timeout:
        case HttpTransportException::Kind::Aborted:
        case HttpTransportException::Kind::ClientClosed:
            return ListFailure::outage;
        default:
            // A refused certificate, an oversized answer or a redirect
            // away is not an outage that waiting cures.
            return ListFailure::other;
        }
    } catch (...) {
        const std::optional<int> status = transientListFailureStatus(error);
        if (!status)
            return ListFailure::other;
        // The group decides what run() does: the first signs the user out, the second brings back
        // a list read earlier, and the rest show the error. For example, 503 is an outage and 404
        // is not.
        switch (*status) {
        case 401:
        case 403:
            return ListFailure::reauthenticate;
        case 408:
        case 425:
        case 429:
        case 500:
        case 502:
        case 503:
        case 504:
            return ListFailure::outage;
        default:
            return ListFailure::other;
        }
    }
}

std::optional<QDateTime> deadlineOf(const TransientNoteSummary &summary)
{
    return summary.effectiveExpiresAt ? summary.effectiveExpiresAt : summary.expiresAt;
}

bool hasAccessToken(const IdentityRegistry &identity)
{
    // A token that is present but empty counts as none.
    return identity.accessToken() && !identity.accessToken()->isEmpty();
}

} // namespace

QList<TransientNoteSummary> transientNotesUnexpiredAt(const QList<TransientNoteSummary> &summaries,
                                                      const QDateTime &now)
{
    qsizetype firstExpired = 0;
    while (firstExpired < summaries.size() && !summaries[firstExpired].isExpiredAt(now))
        ++firstExpired;
    // Nothing expired: the rows a screen shows keep sharing their list.
    if (firstExpired == summaries.size())
        return summaries;
    QList<TransientNoteSummary> kept;
    // At least one note has expired at this point, so one place fewer is enough. With the second
    // of three notes expired, the first is copied as the leading run and the loop adds the third.
    kept.reserve(summaries.size() - 1);
    kept.append(summaries.first(firstExpired));
    for (qsizetype i = firstExpired + 1; i < summaries.size(); ++i) {
        if (!summaries[i].isExpiredAt(now))
            kept.append(summaries[i]);
    }
    return kept;
}

std::optional<std::chrono::milliseconds>
timeToNextTransientNoteExpiry(const QList<TransientNoteSummary> &summaries, const QDateTime &now)
{
    std::optional<qint64> soonest;
    for (const TransientNoteSummary &summary : summaries) {
        const std::optional<QDateTime> deadline = deadlineOf(summary);
        if (!deadline)
            continue;
        // Measured on the note's own server clock, so notes from different replies compare as
        // durations, not as times of day. Deadlines already passed are skipped, as they would
        // otherwise win as the smallest value. With notes at -1, 5 and 2 minutes the result is
        // 120000 ms.
        const qint64 left = summary.currentServerTimeAt(now).msecsTo(*deadline);
        if (left > 0 && (!soonest || left < *soonest))
            soonest = left;
    }
    if (!soonest)
        return std::nullopt;
    return std::chrono::milliseconds(*soonest);
}

std::size_t qHash(const TransientNoteListScope &scope, std::size_t seed) noexcept
{
    // Covers the same four fields as the equality operator. A field hashed but not compared would
    // let equal scopes hash differently.
    return qHashMulti(seed, scope.userId, scope.sessionId, scope.personaVersion, scope.persona);
}

std::optional<TransientNoteListScope> transientNoteListScopeFor(const AuthState &state,
                                                                const IdentityRegistry &identity)
{
    // A persona switch gives no scope, so the list is not read while the persona is changing.
    if (!state.isAuthenticated() || !hasAccessToken(identity) || state.isPersonaSwitching())
        return std::nullopt;
    const QString userId = state.user() ? state.user()->id.trimmed() : QString();
    // The placeholder id is treated like a missing user, so no list is tied to it.
    if (userId.isEmpty() || userId == u"unknown-user")
        return std::nullopt;
    const std::optional<AccountPersonaState> &persona = state.personaState();
    if (!persona)
        return std::nullopt;
    QString personaName;
    if (persona->activePersona == AccountPersona::hcp)
        personaName = QStringLiteral("hcp");
    else if (persona->activePersona == AccountPersona::admin)
        personaName = QStringLiteral("admin");
    else
        return std::nullopt;
    // Both ids are compared trimmed, so a change in surrounding blanks alone does not make a new
    // scope.
    const QString sessionId = persona->npSessionId.trimmed();
    if (sessionId.isEmpty() || persona->personaVersion < 1)
        return std::nullopt;
    return TransientNoteListScope{userId, sessionId, persona->personaVersion, personaName};
}

// Remembers the identity's invalidation count, so that start() and isCurrent() can tell whether
// the identity has changed since. The count is read through m_identity, which must therefore stay
// declared before m_invalidationCount. Without a scope the state begins as an empty list, not as
// loading.
TransientNoteListNotifier::TransientNoteListNotifier(ProviderContainer &container,
                                                     std::optional<TransientNoteListScope> scope,
                                                     std::shared_ptr<IdentityRegistry> identity,
                                                     QObject *parent)
    : QObject(parent)
    , m_container(&container)
    , m_scope(std::move(scope))
    , m_identity(std::move(identity))
    , m_invalidationCount(m_identity->localAuthInvalidationCount())
{
    m_state = m_scope ? TransientNoteListState::loading()
                      : TransientNoteListState::data(QList<TransientNoteSummary>());
    m_authInvalidationSubscription = connect(m_identity.get(), &IdentityRegistry::localAuthInvalidation, this,
                                             [this](qint64) { invalidate(); });
}

TransientNoteListNotifier::~TransientNoteListNotifier()
{
    dispose();
}

void TransientNoteListNotifier::start()
{
    // Compares the counts as well as listening to the signal, because a change made before the
    // connection existed would send no signal here.
    if (m_identity->localAuthInvalidationCount() != m_invalidationCount) {
        invalidate();
        return;
    }
    if (!m_scope)
        return;
    // On a later turn: the read goes through other providers, which may not
    // be made while this one is. A screen that asked for a read in the
    // meantime already has one.
    scheduleMicrotask([weak = weak_from_this()] {
        // Generation 0 means that no read has begun and nothing has ended the notifier. The weak
        // pointer keeps the queued task from holding a released notifier alive.
        if (const auto self = weak.lock(); self && self->m_requestGeneration == 0)
            spawn(self->refresh());
    });
}

bool TransientNoteListNotifier::expiryTimerActive() const
{
    return m_expiryTimer && m_expiryTimer->isActive();
}

// Hands a shared pointer to a static coroutine, so the notifier stays alive in its frame until the
// read ends. The notifier must already be owned by a shared_ptr.
QCoro::Task<void> TransientNoteListNotifier::refresh(bool preserveCurrentData)
{
    return run(shared_from_this(), preserveCurrentData);
}

QCoro::Task<void> TransientNoteListNotifier::run(std::shared_ptr<TransientNoteListNotifier> self,
                                                 bool preserveCurrentData)
{
    if (self->m_disposed || self->m_invalidated)
        co_return;
    if (!self->m_scope) {
        self->setState(TransientNoteListState::data(QList<TransientNoteSummary>()));
        co_return;
    }
    // A newer read makes older ones stale: if a second refresh takes generation 2 while the first
    // waits, the first answer fails isCurrent() and is dropped.
    const quint64 generation = ++self->m_requestGeneration;
    // Taken before loading replaces the state, so an outage can bring the list back even when the
    // caller did not ask to keep it on screen.
    std::optional<QList<TransientNoteSummary>> previous;
    if (self->m_state.hasData())
        previous = self->m_state.value();
    if (!preserveCurrentData || !previous)
        self->setState(TransientNoteListState::loading());

    // The failure is stored, not handled in the catch block, so a late failure passes the same
    // isCurrent() check as a late success.
    std::exception_ptr failure;
    QList<TransientNoteSummary> summaries;
    try {
        auto loading = loadTransientNoteSummaries(*self->m_container);
        summaries = co_await std::move(loading);
    } catch (...) {
        failure = std::current_exception();
    }
    // Checked before anything else: a notifier disposed meanwhile may have
    // lost its container.
    if (!self->isCurrent(generation))
        co_return;
    if (!failure) {
        self->publish(summaries);
        co_return;
    }
    switch (classify(failure)) {
    case ListFailure::reauthenticate: {
        // These tokens are no longer honoured: nothing of the list stays,
        // and the session ends once, whoever else is asking.
        ++self->m_requestGeneration;
        self->cancelExpiryTimer();
        // The list is emptied before the sign-out begins, so the notes do not stay in the state
        // while it runs.
        self->setState(TransientNoteListState::data(QList<TransientNoteSummary>()));
        const std::shared_ptr<AuthSessionManager> session =
            self->m_container->read(authSessionManagerProvider);
        // Started without waiting, so refresh() does not depend on how long the sign-out takes.
        spawn(session->forceLogout());
        co_return;
    }
    case ListFailure::outage:
        if (previous) {
            // Publishing again, not just restoring the state, drops notes that expired during the
            // failed read and sets the timer anew.
            self->publish(*previous);
            co_return;
        }
        break;
    case ListFailure::other:
        break;
    }
    // Reached by an outage with no earlier list, and by other failures even when there was one.
    self->setState(TransientNoteListState::error(failure));
}

// May run twice, from the provider's release and again from the destructor; the flag makes the
// second call do nothing. The state is left as it is and no signal is sent.
void TransientNoteListNotifier::dispose()
{
    if (m_disposed)
        return;
    m_disposed = true;
    ++m_requestGeneration;
    cancelExpiryTimer();
    disconnect(m_authInvalidationSubscription);
}

// The order matters: the notifier's own flags come first and the container last, because a
// disposed notifier must not touch the container. The scope is read afresh, which catches a change
// that has not yet replaced this notifier.
bool TransientNoteListNotifier::isCurrent(quint64 generation) const
{
    if (m_disposed || m_invalidated)
        return false;
    if (m_identity->localAuthInvalidationCount() != m_invalidationCount || !hasAccessToken(*m_identity))
        return false;
    if (generation != m_requestGeneration)
        return false;
    return *m_container->read(transientNoteListScopeProvider) == m_scope;
}

void TransientNoteListNotifier::setState(TransientNoteListState next)
{
    // The new state is in place before the signal, so a slot that calls state() sees it.
    m_state = std::move(next);
    emit stateChanged();
}

QDateTime TransientNoteListNotifier::now() const
{
    return (*m_container->read(transientNoteNowProvider))();
}

void TransientNoteListNotifier::publish(const QList<TransientNoteSummary> &summaries)
{
    if (m_disposed || m_invalidated)
        return;
    setState(TransientNoteListState::data(transientNotesUnexpiredAt(summaries, now())));
    scheduleNextExpiry();
}

void TransientNoteListNotifier::scheduleNextExpiry()
{
    cancelExpiryTimer();
    // Needs a state that holds data, which publish() sets just before calling this.
    const std::optional<std::chrono::milliseconds> left =
        timeToNextTransientNoteExpiry(*m_state.value(), now());
    if (!left)
        return;
    // The callback holds a plain this, so the timer must not outlive the notifier; dispose()
    // resets it. Each firing publishes again and so sets the next timer: with notes due in 2 and 5
    // minutes, the first fires after 2 and the next about 3 later. If a reload has replaced the
    // data meanwhile, the firing does nothing.
    m_expiryTimer = TimerFactory::current().startSingleShot(*left, [this] {
        if (m_state.hasData())
            publish(*m_state.value());
    });
}

void TransientNoteListNotifier::cancelExpiryTimer()
{
    m_expiryTimer.reset();
}

// Final, like dispose(), but it also empties the list and tells listeners. Later reads return at
// once, and reads under way fail isCurrent().
void TransientNoteListNotifier::invalidate()
{
    if (m_disposed || m_invalidated)
        return;
    m_invalidated = true;
    ++m_requestGeneration;
    cancelExpiryTimer();
    setState(TransientNoteListState::data(QList<TransientNoteSummary>()));
}

const Provider<std::optional<TransientNoteListScope>> transientNoteListScopeProvider(
    [](Ref &ref) {
        const std::shared_ptr<IdentityRegistry> identity = ref.watch(identityRegistryProvider);
        // The signed-in state is read, not watched: watching would make the scope again on every
        // change, even a token renewal that leaves it equal. The listener below compares scopes
        // first.
        const std::optional<TransientNoteListScope> scope =
            transientNoteListScopeFor(ref.read(authStateProvider)->state(), *identity);
        ProviderContainer *container = &ref.container();
        // A change of the signed-in state that changes the scope makes this
        // value again, and with it every list that depends on it.
        ref.listen(authStateProvider, [container, identity, scope](const AuthState &, const AuthState &next) {
            if (transientNoteListScopeFor(next, *identity) != scope)
                container->invalidate(transientNoteListScopeProvider);
        });
        return std::make_shared<std::optional<TransientNoteListScope>>(scope);
    },
    ProviderLifetime::autoDispose);

const Provider<TransientNoteNow> transientNoteNowProvider([](Ref &) {
    // The clock is looked up on each call, so a clock replaced later takes effect without making
    // this value again.
    return std::make_shared<TransientNoteNow>([] { return Clock::current().now(); });
});

const Provider<TransientNoteListNotifier> transientNoteListProvider(
    [](Ref &ref) {
        // Watched, so a new scope makes a new notifier instead of changing the scope of this one.
        const std::optional<TransientNoteListScope> scope = *ref.watch(transientNoteListScopeProvider);
        const std::shared_ptr<IdentityRegistry> identity = ref.read(identityRegistryProvider);
        auto notifier = std::make_shared<TransientNoteListNotifier>(ref.container(), scope, identity);
        // The callbacks below hold only this weak pointer, so they do not keep the notifier alive.
        const std::weak_ptr<TransientNoteListNotifier> weak = notifier;
        ref.onDispose([weak] {
            if (const auto self = weak.lock())
                self->dispose();
        });
        // A renewed token for the same user, session, persona and persona
        // version reads the list again behind the one shown.
        ref.listen(authStateProvider, [weak, identity](const AuthState &previous, const AuthState &next) {
            const auto self = weak.lock();
            if (!self || !self->scope())
                return;
            // A token that went missing or empty is no renewal, and a read without one would be
            // pointless.
            if (previous.token() == next.token() || !next.token() || next.token()->isEmpty())
                return;
            // Both sides must match this notifier's scope. If only the new state differs, the
            // scope provider replaces the notifier; if only the old one does, this is a change of
            // scope and not a renewal.
            if (transientNoteListScopeFor(previous, *identity) != self->scope()
                || transientNoteListScopeFor(next, *identity) != self->scope())
                return;
            spawn(self->refresh(true));
        });
        // Called only once a shared_ptr owns the notifier, because weak_from_this() in start()
        // would be empty during construction.
        notifier->start();
        return notifier;
    },
    ProviderLifetime::autoDispose);

} // namespace np
