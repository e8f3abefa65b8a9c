#pragma once

#include "app/identity/auth_identity_binding.h"
#include "app/identity/clinical_workspace_binding.h"
#include "app/net/http_client.h"
#include "app/net/pending_abort_trigger.h"
#include "app/session/authorized_client.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <optional>

namespace np {

class IdentityRegistry;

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

// How every backend request of ambient note generation is made: through the
// session's authorised client (a refused token earns the one refresh and
// second attempt), on one pinned connection for the owner's whole life, no
// redirects, at most 64 KiB of reply, and one 20-second deadline over the
// call as a whole (the refresh and second attempt included). It is bound to
// the identity and clinical workspace binding of its creation; a request
// whose owner changed ends as CanonicalWorkspaceSuperseded, whatever the
// server said, and no attempt goes out for an owner that is gone.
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

    // Requests go to the origin of `client`, for its session, on a connection
    // of the core's own. Throws std::invalid_argument "A supported clinical
    // API origin is required" for an origin the clinical origin rule refuses.
    // The client's container must outlive the core.
    static std::shared_ptr<AmbientRequestCore> create(const AuthorizedClient &client);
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
    class AttemptGate;

    explicit AmbientRequestCore(const AuthorizedClient &client);

    // Before an attempt goes out and once its answer is in: the owner is
    // still current and the call's deadline has not passed.
    void checkAttempt(std::chrono::milliseconds started) const;
    // The server's answer by the call's status rules: the reply object of a
    // success status, else the failure the status and code stand for.
    Json readReply(const Request &request, const HttpResponse &response,
                   std::chrono::milliseconds started) const;
    // The diagnostic reference, while it may still be sent.
    std::optional<QByteArray> sendableReference(const std::optional<AmbientDiagnosticTag> &tag) const;

    std::shared_ptr<IdentityRegistry> m_auth;
    AuthIdentityBinding m_identity;
    ClinicalWorkspaceBindingPtr m_binding;
    HttpClientPtr m_connection;
    AuthorizedClient m_client;
    PendingAbortTrigger::Set m_triggers;
    bool m_closed = false;
};

} // namespace np
