#pragma once

#include "app/identity/auth_identity_binding.h"
#include "app/identity/clinical_workspace_binding.h"
#include "app/net/http_client.h"
#include "app/net/pending_abort_trigger.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <optional>

namespace np {

class IdentityRegistry;
class ProviderContainer;

// The diagnostic reference a request carries, with the identity and
// reporting epochs it was chosen under: once either moved on, or reporting
// is no longer allowed, it is not sent.
struct AmbientDiagnosticTag {
    QString reference;
    qint64 identityEpoch = 0;
    qint64 reportingEpoch = 0;
};

// Whether full reporting is allowed now, by the same consent that issues
// diagnostic references and records events.
bool ambientReportingAllowed();

// How every backend request of ambient note generation is made: inside the
// session guard with the bearer token it supplies, on one pinned client for
// the owner's whole life, no redirects, at most 64 KiB of reply, and one
// 20-second deadline over the guarded run as a whole (the guard's refresh
// and second attempt included). It is bound to the identity and clinical
// workspace binding of its creation; a request whose owner changed ends as
// CanonicalWorkspaceSuperseded, whatever the server said.
class AmbientRequestCore final : public std::enable_shared_from_this<AmbientRequestCore> {
public:
    using Json = nlohmann::ordered_json;

    static constexpr std::chrono::milliseconds deadline = std::chrono::seconds(20);
    static constexpr qint64 maxReplyBytes = 65'536;

    struct Request {
        // Absolute path under the origin, with its query when it has one.
        QString path;
        // POST with this JSON text; GET without.
        std::optional<QByteArray> body;
        // Statuses that succeed for a POST; a GET succeeds only with 200.
        QList<int> successStatuses{200};
        std::optional<AmbientDiagnosticTag> diagnostic;
    };

    // Throws std::invalid_argument "A supported clinical API origin is
    // required" for an origin the clinical origin rule refuses. `container`
    // must outlive the core.
    static std::shared_ptr<AmbientRequestCore> create(ProviderContainer &container, const QUrl &origin);
    ~AmbientRequestCore();
    AmbientRequestCore(const AmbientRequestCore &) = delete;
    AmbientRequestCore &operator=(const AmbientRequestCore &) = delete;

    // The reply object of a success status. Failures: CanonicalWorkspaceSuperseded,
    // CanonicalWorkspaceException 0 (transport, abort, deadline), 401 (the
    // session expired under the call), the status and code the server
    // answered, and FormatException for a success reply that is not one
    // JSON object of at most 64 KiB (the caller maps it with its own code).
    QCoro::Task<Json> send(Request request);

    // Not closed, no identity transition running, the captured identity
    // still signed in, the captured binding clinical with the owner of the
    // binding published now, and that owner the signed-in user.
    bool isCurrent() const;
    void assertCurrent() const;
    // Idempotent: aborts what runs and closes the client.
    void close();
    bool isClosed() const { return m_closed; }
    // The user of the captured binding (empty without one).
    QString boundUserId() const;
    // The abort trigger of a request made outside send (the object-store
    // PUT), fired by close like those of send; keep it while the request runs.
    std::unique_ptr<PendingAbortTrigger> trackRequest()
    {
        return std::make_unique<PendingAbortTrigger>(m_triggers);
    }
    std::size_t pendingRequestCount() const { return m_triggers.size(); }

private:
    AmbientRequestCore(ProviderContainer &container, const QUrl &origin);

    QCoro::Task<Json> attempt(Request request, QString accessToken, std::chrono::milliseconds started,
                              std::shared_ptr<HttpAbortTrigger> trigger);
    QCoro::Task<Json> guardedRun(Request request, std::chrono::milliseconds started,
                                 std::shared_ptr<HttpAbortTrigger> trigger);

    ProviderContainer *m_container;
    std::shared_ptr<IdentityRegistry> m_auth;
    QString m_origin;
    AuthIdentityBinding m_identity;
    ClinicalWorkspaceBindingPtr m_binding;
    HttpClientPtr m_client;
    PendingAbortTrigger::Set m_triggers;
    bool m_closed = false;
};

} // namespace np
