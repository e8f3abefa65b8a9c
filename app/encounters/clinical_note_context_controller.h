#pragma once

#include "app/encounters/clinical_note_context_page.h"
#include "app/identity/clinical_workspace_binding.h"
#include "foundation/provider.h"

#include <QDateTime>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace np {

class IdentityRegistry;
class SessionClinicalNoteContextGateway;

// The patient's earlier signed notes beside the encounter being documented,
// loaded page by page, newest first, under one snapshot instant. Transient
// failures are tried again twice; a page that contradicts the pages before it
// throws away what was loaded (a retry starts again from the first page);
// a lost session, a refusal, a missing encounter or another identity closes
// the context for good.
//
// Nothing here raises to the caller. The loads are coroutines to await, or
// to start with spawn() where nobody waits for them.
class ClinicalNoteContextController : public QObject,
                                      public std::enable_shared_from_this<ClinicalNoteContextController> {
    Q_OBJECT
    Q_PROPERTY(ClinicalContextState state READ state NOTIFY changed)
    Q_PROPERTY(int noteCount READ noteCount NOTIFY changed)
    Q_PROPERTY(bool hasEarlierNotes READ hasEarlierNotes NOTIFY changed)
    Q_PROPERTY(bool current READ isCurrent NOTIFY changed)

public:
    enum class ClinicalContextState { idle, loading, ready, failed, closed };
    Q_ENUM(ClinicalContextState)

    static constexpr std::chrono::milliseconds firstRetryDelay = std::chrono::milliseconds(250);
    static constexpr std::chrono::milliseconds secondRetryDelay = std::chrono::milliseconds(750);

    // Follows the published clinical binding of `identity` until disposed.
    static std::shared_ptr<ClinicalNoteContextController>
    create(std::shared_ptr<SessionClinicalNoteContextGateway> gateway,
           std::shared_ptr<IdentityRegistry> identity);
    ~ClinicalNoteContextController() override;

    // The first page, once: only from idle.
    QCoro::Task<void> ensureLoaded();
    // The next older page, when there is one and nothing is loading.
    QCoro::Task<void> loadEarlier();
    // After a failure only: the page that failed, or the first page again
    // when what was loaded had to be thrown away.
    QCoro::Task<void> retry();
    // Closes the context for good (for the identity, persona or draft session
    // that ended); nothing once disposed or closed.
    void invalidate();
    // Idempotent. Nothing is announced afterwards.
    void dispose();

    ClinicalContextState state() const { return m_state; }
    const std::optional<QString> &nextCursor() const { return m_nextCursor; }
    const std::optional<QDateTime> &asOf() const { return m_asOf; }
    // A copy: the caller may keep it.
    QList<PreviousClinicalNote> notes() const { return m_notes; }
    int noteCount() const { return int(m_notes.size()); }
    bool hasEarlierNotes() const { return m_nextCursor.has_value(); }
    // Neither disposed nor closed, and the gateway still current.
    bool isCurrent() const;
    bool isDisposed() const { return m_disposed; }
    const std::shared_ptr<SessionClinicalNoteContextGateway> &gateway() const { return m_gateway; }

signals:
    // Every change of state or content.
    void changed();

private:
    ClinicalNoteContextController(std::shared_ptr<SessionClinicalNoteContextGateway> gateway,
                                  std::shared_ptr<IdentityRegistry> identity);

    QCoro::Task<void> load();
    // Throws CanonicalWorkspaceException 422 when the page contradicts what is loaded.
    void checkAgainstLoaded(const ClinicalNoteContextPage &page, const std::optional<QString> &cursor) const;
    void accept(const ClinicalNoteContextPage &page, const std::optional<QString> &cursor);
    void identityChanged();
    void clear();
    void notify();

    std::shared_ptr<SessionClinicalNoteContextGateway> m_gateway;
    std::shared_ptr<IdentityRegistry> m_identity;
    QMetaObject::Connection m_listening;
    QList<PreviousClinicalNote> m_notes;
    QSet<QString> m_noteIds;
    QSet<QString> m_usedCursors;
    ClinicalContextState m_state = ClinicalContextState::idle;
    std::optional<QString> m_nextCursor;
    // What the first accepted page fixed: every later page must agree.
    std::optional<QDateTime> m_asOf;
    std::optional<QString> m_patientId;
    std::optional<QString> m_encounterId;
    std::optional<QString> m_organizationId;
    quint64 m_generation = 0;
    bool m_disposed = false;
};

using ClinicalContextState = ClinicalNoteContextController::ClinicalContextState;

// Makes the note context of one open encounter: baseUri (the API origin),
// encounterId, isCurrent (the asking screen's currency test), the
// organisation when known, the owner (the screen's clinical binding) and
// patientId. Throws std::invalid_argument as the gateway does.
using ClinicalNoteContextFactory = std::function<std::shared_ptr<ClinicalNoteContextController>(
    const QUrl &baseUri, const QString &encounterId, std::function<bool()> isCurrent,
    const std::optional<QString> &organizationId, ClinicalWorkspaceBindingPtr owner,
    const QString &patientId)>;

// A factory whose gateways run under the session guard of the provider's container.
extern const Provider<ClinicalNoteContextFactory> clinicalNoteContextFactoryProvider;

} // namespace np
