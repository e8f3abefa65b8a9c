#pragma once

#include "app/encounters/clinical_note_context_page.h"
#include "app/identity/auth_identity_binding.h"
#include "app/identity/clinical_workspace_binding.h"
#include "app/net/http_client.h"
#include "app/net/pending_abort_trigger.h"

#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>

namespace np {

class IdentityRegistry;
class ProviderContainer;

// Reads the pages of GET /api/v2/encounters/{encounterId}/note-context for
// one open encounter, and only while everything it was opened for still
// holds: the signed-in identity captured when it was made, the clinical
// owner of the asking screen, and the screen itself. Every request goes
// through the session's authorised client for the clinical origin, on a
// pinned client of its own, closed when the request ends; closing the
// gateway aborts what still runs.
//
// Failures reach the caller as CanonicalWorkspaceException (status 0 for a
// transport failure or time-out, 422 for a page that breaks the document's
// rules or is too large, 401 for a session that could not be renewed) or,
// once the gateway stopped being current, as CanonicalWorkspaceSuperseded.
class SessionClinicalNoteContextGateway final
    : public std::enable_shared_from_this<SessionClinicalNoteContextGateway> {
public:
    static constexpr std::chrono::milliseconds timeout = std::chrono::seconds(20);
    static constexpr qint64 maxResponseBytes = 2'097'152;

    // Sends nothing. Throws std::invalid_argument for an origin the clinical
    // origin rule refuses, or a patient, encounter or organisation id that is
    // not an identifier. `container` must outlive the gateway; `isCurrent`
    // is the asking screen's own test.
    static std::shared_ptr<SessionClinicalNoteContextGateway>
    create(ProviderContainer &container, const QUrl &baseUri, QString patientId, QString encounterId,
           std::function<bool()> isCurrent, ClinicalWorkspaceBindingPtr owner,
           std::optional<QString> organizationId = std::nullopt);
    ~SessionClinicalNoteContextGateway();
    SessionClinicalNoteContextGateway(const SessionClinicalNoteContextGateway &) = delete;
    SessionClinicalNoteContextGateway &operator=(const SessionClinicalNoteContextGateway &) = delete;

    // The first page without a cursor, a later one with the cursor the page
    // before named. A cursor of the wrong form is refused with status 400
    // before anything is sent. The page must be of this gateway's patient,
    // encounter and organisation (403 "CANONICAL_WORKSPACE_CONTEXT_CHANGED"
    // otherwise); a gateway made without an organisation takes the first
    // page's.
    QCoro::Task<ClinicalNoteContextPage> read(std::optional<QString> cursor = std::nullopt);

    // Not closed; the screen still current; no identity transition running;
    // the captured identity still signed in; the published clinical binding
    // of the same owner; and that owner the signed-in user.
    bool isCurrent() const;
    // Idempotent: aborts and closes everything still running.
    void close();

    bool isClosed() const { return m_closed; }
    const QString &patientId() const { return m_patientId; }
    const QString &encounterId() const { return m_encounterId; }
    const std::optional<QString> &organizationId() const { return m_organizationId; }
    // Requests whose client, or abort trigger, has not been let go yet.
    std::size_t runningClientCount() const { return m_clients.size(); }
    std::size_t pendingTriggerCount() const { return m_triggers.size(); }
    // The type name only.
    QString toString() const;

private:
    class RunningRequest;

    SessionClinicalNoteContextGateway(ProviderContainer &container, const QUrl &baseUri, QString patientId,
                                      QString encounterId, std::function<bool()> isCurrent,
                                      ClinicalWorkspaceBindingPtr owner,
                                      std::optional<QString> organizationId);

    void assertCurrent() const;
    QCoro::Task<ClinicalNoteContextPage> request(std::optional<QString> cursor);

    ProviderContainer *m_container;
    std::shared_ptr<IdentityRegistry> m_identity;
    QString m_origin;
    QString m_patientId;
    QString m_encounterId;
    std::optional<QString> m_organizationId;
    std::function<bool()> m_screenIsCurrent;
    ClinicalWorkspaceBindingPtr m_owner;
    AuthIdentityBinding m_binding;
    std::set<HttpClientPtr> m_clients;
    PendingAbortTrigger::Set m_triggers;
    bool m_closed = false;
};

} // namespace np
