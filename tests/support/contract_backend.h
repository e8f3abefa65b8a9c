#pragma once

#include "tests/support/contract_fault.h"
#include "tests/support/contract_reply.h"
#include "tests/support/contract_request.h"
#include "tests/support/test_certificates.h"

#include "foundation/timer.h"

#include <QAbstractHttpServer>
#include <QPointer>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QSslServer;

namespace np::test {

// The backend of the contract tests: HTTPS on 127.0.0.1, on the test's own
// event loop. Routes are registered by tests and by each subsystem's contract
// (installXxxContract functions); faults can be injected per route and every
// request that got through TLS is recorded.
class ContractBackend : public QAbstractHttpServer {
    Q_OBJECT
public:
    using Handler = std::function<ContractReply(const ContractRequest &)>;

    struct Options {
        quint16 port = 0;
        // None: a fresh self-signed certificate.
        std::optional<ServerIdentity> identity;
    };

    ContractBackend();
    explicit ContractBackend(Options options);
    ~ContractBackend() override;

    quint16 port() const { return m_port; }
    QUrl origin() const;
    QUrl url(const QString &pathAndQuery) const;
    const ServerIdentity &identity() const { return m_identity; }

    // Path patterns match segment by segment; "{name}" matches any one
    // non-empty segment. A later registration of the same route replaces it.
    void route(const QByteArray &method, const QString &pattern, Handler handler);
    void injectFault(const QByteArray &method, const QString &pattern, ContractFault fault);
    void clearFaults();
    // Only the faults injected for this method and pattern.
    void clearFaults(const QByteArray &method, const QString &pattern);
    // Every route answers 401 to a bearer token the gate refuses, as a real
    // backend does once the session behind the token has ended.
    void setBearerGate(std::function<bool(const QString &token)> refuses);

    const QList<ContractRequest> &requests() const { return m_requests; }
    // TCP connections accepted, whether or not TLS then succeeded.
    int connectionCount() const { return m_connections; }

    int heldCount() const;
    // Answers every held request as its route would, or with `reply`.
    void releaseHeld();
    void releaseHeld(const ContractReply &reply);
    // Answers, as their route would, only the held requests of this method
    // and pattern; how many there were.
    int releaseHeld(const QByteArray &method, const QString &pattern);

    // Run the event loop until the condition holds; false when the deadline
    // passed first. The deadline only bounds a broken test.
    bool waitForRequests(int count, std::chrono::milliseconds deadline = std::chrono::seconds(10));
    bool waitForHeld(int count, std::chrono::milliseconds deadline = std::chrono::seconds(10));
    bool waitForConnections(int count, std::chrono::milliseconds deadline = std::chrono::seconds(10));

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

private:
    struct Route {
        QByteArray method;
        QStringList segments;
        Handler handler;
    };
    struct Fault {
        QByteArray method;
        QStringList segments;
        ContractFault fault;
    };
    struct Held {
        QPointer<QTcpSocket> socket;
        ContractRequest request;
    };

    ContractReply answerFor(ContractRequest &request);
    std::optional<ContractFault> takeFault(const ContractRequest &request);
    void play(const ContractFault &fault, ContractRequest request, QPointer<QTcpSocket> socket);
    bool spinUntil(const std::function<bool()> &condition, std::chrono::milliseconds deadline);

    ServerIdentity m_identity;
    QSslServer *m_server = nullptr;
    quint16 m_port = 0;
    std::vector<Route> m_routes;
    std::vector<Fault> m_faults;
    std::vector<Held> m_held;
    // Delays running on a test's timers; kept until the backend goes.
    std::vector<std::unique_ptr<Timer>> m_delays;
    std::function<bool(const QString &)> m_bearerRefused;
    QList<ContractRequest> m_requests;
    int m_connections = 0;
};

} // namespace np::test
