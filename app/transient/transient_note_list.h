#pragma once

#include "app/transient/transient_note_summary.h"
#include "foundation/async_value.h"
#include "foundation/provider.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QString>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

namespace np {

class AuthState;
class IdentityRegistry;
class ProviderContainer;
class Timer;

// Whose transient notes a list holds: a list read for one user, server
// session, persona and persona version is never shown to another.
struct TransientNoteListScope {
    QString userId;
    QString sessionId;
    qint64 personaVersion = 1;
    QString persona; // "hcp" or "admin"

    bool operator==(const TransientNoteListScope &) const = default;
};

std::size_t qHash(const TransientNoteListScope &scope, std::size_t seed = 0) noexcept;

// The scope of a signed-in clinician or administrator with a token in hand,
// outside a persona switch; none for anyone else (a patient, a pending
// account, a session the server has not bound to a persona yet).
std::optional<TransientNoteListScope> transientNoteListScopeFor(const AuthState &state,
                                                                const IdentityRegistry &identity);

using TransientNoteListState = AsyncValue<QList<TransientNoteSummary>>;

// The summaries that have not expired at `now` by their own server clocks,
// in their order; the very list given when none has.
QList<TransientNoteSummary> transientNotesUnexpiredAt(const QList<TransientNoteSummary> &summaries,
                                                      const QDateTime &now);
// How long until the soonest deadline still ahead (the effective one where
// given), each judged by its note's server clock; none when no note has one.
// On a tie the earlier note's.
std::optional<std::chrono::milliseconds>
timeToNextTransientNoteExpiry(const QList<TransientNoteSummary> &summaries, const QDateTime &now);

// The signed-in clinician's active transient notes: loading, the list, or
// why it could not be read. A published list never holds a note whose
// deadline has passed by the server's clock, and each note leaves the list
// at the moment its deadline passes. A short outage keeps the list shown;
// a refused authorisation empties it and signs out; any change of the
// local identity empties it for good.
//
// One notifier serves one scope; its provider makes a new one when the
// scope changes.
class TransientNoteListNotifier : public QObject,
                                  public std::enable_shared_from_this<TransientNoteListNotifier> {
    Q_OBJECT

public:
    TransientNoteListNotifier(ProviderContainer &container, std::optional<TransientNoteListScope> scope,
                              std::shared_ptr<IdentityRegistry> identity, QObject *parent = nullptr);
    ~TransientNoteListNotifier() override;

    const TransientNoteListState &state() const { return m_state; }
    const std::optional<TransientNoteListScope> &scope() const { return m_scope; }
    bool isDisposed() const { return m_disposed; }
    bool isInvalidated() const { return m_invalidated; }
    // Whether a timer waits for the next deadline (for tests and diagnostics).
    bool expiryTimerActive() const;

    // Reads the list again and returns once the attempt has ended; never
    // raises: every outcome ends in the state. With `preserveCurrentData` a
    // shown list stays on screen while it is read again.
    QCoro::Task<void> refresh(bool preserveCurrentData = false);

    // Ends the notifier: nothing it still waits for touches the state.
    void dispose();

    // Called by the provider once it is made: checks for an identity change
    // already past and starts the first read.
    void start();

signals:
    void stateChanged();

private:
    static QCoro::Task<void> run(std::shared_ptr<TransientNoteListNotifier> self, bool preserveCurrentData);

    bool isCurrent(quint64 generation) const;
    void setState(TransientNoteListState next);
    void publish(const QList<TransientNoteSummary> &summaries);
    void scheduleNextExpiry();
    void cancelExpiryTimer();
    void invalidate();
    QDateTime now() const;

    ProviderContainer *m_container;
    std::optional<TransientNoteListScope> m_scope;
    std::shared_ptr<IdentityRegistry> m_identity;
    qint64 m_invalidationCount;
    QMetaObject::Connection m_authInvalidationSubscription;
    std::unique_ptr<Timer> m_expiryTimer;
    quint64 m_requestGeneration = 0;
    bool m_disposed = false;
    bool m_invalidated = false;
    TransientNoteListState m_state = TransientNoteListState::loading();
};

// The list's scope, followed from the signed-in state: made again (and the
// list with it) whenever the scope changes.
extern const Provider<std::optional<TransientNoteListScope>> transientNoteListScopeProvider;

// The time the list judges deadlines by; the device clock unless a test
// replaces it.
using TransientNoteNow = std::function<QDateTime()>;
extern const Provider<TransientNoteNow> transientNoteNowProvider;

// Made when first watched and released when nothing watches it; a new
// notifier for every new scope. A token renewal for the same scope reads the
// list again without showing loading.
extern const Provider<TransientNoteListNotifier> transientNoteListProvider;

} // namespace np
