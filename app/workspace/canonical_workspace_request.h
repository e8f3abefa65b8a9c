#pragma once

// The steps every request of CanonicalWorkspaceApi shares. Only the client's
// own sources include this.

#include "app/diagnostics/diagnostic_request_trace.h"
#include "app/net/api_client.h"
#include "app/net/api_request.h"
#include "app/net/http_abort_trigger.h"
#include "app/net/http_transport_exception.h"
#include "app/workspace/canonical_workspace_api.h"
#include "foundation/one_shot.h"
#include "foundation/spawn.h"

#include <QByteArray>
#include <QMetaObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <nlohmann/json.hpp>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace np {

// Waits for `task` at most `limit` on the project's timers, and no longer
// than until `trigger` fires: a time-out raises HttpTransportException
// Timeout, the trigger Aborted. The task runs on to its end either way;
// what it yields afterwards is dropped.
template<typename T>
QCoro::Task<T> waitBounded(QCoro::Task<T> task, std::chrono::milliseconds limit,
                           std::shared_ptr<HttpAbortTrigger> trigger)
{
    if (trigger->isAborted())
        throw HttpTransportException(HttpTransportException::Kind::Aborted);
    auto outcome = std::make_shared<detail::BoundedOutcome<T>>();
    const HttpAbortTrigger::ListenerId listener =
        trigger->addListener([outcome] { outcome->done.complete(); });
    spawn(detail::settle<T>(outcome, std::move(task)));
    auto waiting = outcome->done.wait(limit);
    const bool ended = co_await std::move(waiting);
    trigger->removeListener(listener);
    if (!ended)
        throw HttpTransportException(HttpTransportException::Kind::Timeout);
    if (outcome->error)
        std::rethrow_exception(outcome->error);
    if (!outcome->value)
        throw HttpTransportException(HttpTransportException::Kind::Aborted);
    T value = std::move(*outcome->value);
    co_return value;
}

// What one streamed request sends and how its answer is read.
struct CanonicalStreamedCall {
    ApiRequest request;
    qint64 cap = 0;
    // Before the head and before every piece of the body; what it throws
    // ends the transfer and reaches the caller.
    std::function<void()> check;
    // Exports: the received bytes are confidential.
    bool sensitive = false;
};

// One streamed request of a client, from its start to its end: its abort
// trigger sits in the client's pending set, and the published binding (and
// for exports the cancellation) is listened to; a change that no longer
// matches the caller's binding, closing the client or cancelling completes
// the trigger. The destructor completes the trigger and removes it, the
// listeners with it, on every path.
class CanonicalWorkspaceRequestScope {
public:
    using Json = nlohmann::ordered_json;

    CanonicalWorkspaceRequestScope(const std::shared_ptr<CanonicalWorkspaceApi> &api,
                                   ClinicalWorkspaceBindingPtr binding,
                                   std::optional<CanonicalExportCancellation> cancellation = std::nullopt);
    ~CanonicalWorkspaceRequestScope();
    CanonicalWorkspaceRequestScope(const CanonicalWorkspaceRequestScope &) = delete;
    CanonicalWorkspaceRequestScope &operator=(const CanonicalWorkspaceRequestScope &) = delete;

    const std::shared_ptr<HttpAbortTrigger> &trigger() const { return m_trigger; }

    // "/api/v2/notes/{noteId}/workspace", followed by `suffix`; status 400
    // for a note id that is no identifier.
    static QString workspacePath(const QString &noteId, const QString &suffix = {});
    // The published binding still matches the caller's: else superseded.
    static void checkBinding(const CanonicalWorkspaceApi &api, const ClinicalWorkspaceBindingPtr &binding);
    // Closed: status 401; then the binding.
    static void checkOpen(const CanonicalWorkspaceApi &api, const ClinicalWorkspaceBindingPtr &binding);
    // Closed or cancelled: superseded; then the binding.
    static void checkExport(const CanonicalWorkspaceApi &api, const ClinicalWorkspaceBindingPtr &binding,
                            const CanonicalExportCancellation &cancellation);

    static ApiClient apiClient(const CanonicalWorkspaceApi &api);
    static std::chrono::milliseconds timeout(const CanonicalWorkspaceApi &api) { return api.m_timeout; }

    // The token without a bound of its own (the draft calls) or bounded by
    // the time-out and the trigger.
    static QCoro::Task<QString> token(std::shared_ptr<CanonicalWorkspaceApi> api);
    QCoro::Task<QString> boundedToken(std::shared_ptr<CanonicalWorkspaceApi> api) const;

    // Sends a streamed request on this scope's trigger: no redirects, the
    // call's cap, the head and the body each under the time-out.
    QCoro::Task<HttpResponse> send(std::shared_ptr<CanonicalWorkspaceApi> api, CanonicalStreamedCall call,
                                   QString accessToken) const;

    // The server's code of a draft error body: "code", else "error"."code".
    static std::optional<QString> draftErrorCode(const QByteArray &body);

private:
    std::weak_ptr<CanonicalWorkspaceApi> m_api;
    std::shared_ptr<HttpAbortTrigger> m_trigger;
    QMetaObject::Connection m_listening;
    std::optional<CanonicalExportCancellation> m_cancellation;
    CanonicalExportCancellation::ListenerId m_cancelListener = 0;
};

// Runs one call under a diagnostics trace of `operation`: the call reads
// the active reference when it sends, and the outcome is recorded (never
// waited for) while the trace is still active.
void recordWorkspaceOutcome(const DiagnosticRequestTrace &trace, const std::exception_ptr &failure);

template<typename T>
QCoro::Task<T>
observeWorkspaceCall(QString operation,
                     std::function<QCoro::Task<T>(std::shared_ptr<const DiagnosticRequestTrace>)> call)
{
    const auto trace =
        std::make_shared<const DiagnosticRequestTrace>(DiagnosticRequestTrace::begin(operation));
    std::exception_ptr failure;
    std::optional<T> result;
    try {
        auto running = call(trace);
        result.emplace(co_await std::move(running));
    } catch (...) {
        failure = std::current_exception();
    }
    recordWorkspaceOutcome(*trace, failure);
    if (failure)
        std::rethrow_exception(failure);
    T value = std::move(*result);
    co_return value;
}

} // namespace np
