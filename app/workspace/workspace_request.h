#pragma once

// The steps every request of CanonicalWorkspaceApi shares. Only the client's
// own sources include this.

#include "app/diagnostics/diagnostic_request_trace.h"
#include "app/net/api_client.h"
#include "app/net/api_request.h"
#include "app/net/canonical_workspace_exception.h"
#include "app/net/http_abort_trigger.h"
#include "app/net/http_transport_exception.h"
#include "app/workspace/workspace_api.h"
#include "foundation/format_exception.h"
#include "foundation/json_document.h"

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

    static const AuthorizedAttempt &attempt(const CanonicalWorkspaceApi &api);
    static std::chrono::milliseconds timeout(const CanonicalWorkspaceApi &api) { return api.m_timeout; }

    // Sends a streamed request on this scope's trigger: no redirects, the
    // call's cap, the head and the body each under the time-out.
    QCoro::Task<HttpResponse> send(std::shared_ptr<CanonicalWorkspaceApi> api,
                                   CanonicalStreamedCall call) const;

    // Where an error body carries its code when "code" is absent or null.
    enum class ErrorForm { codeInError, codeIsError };
    // The server's code of an error body that is a JSON object: "code", or
    // else "error"."code" or the value of "error", taken only when it is
    // text that `accepted` takes.
    static std::optional<QString> errorCode(const QByteArray &body, ErrorForm form,
                                            const std::function<bool(const QString &)> &accepted);
    // A draft error's: "code", else "error"."code", in the form
    // ^[A-Z][A-Z0-9_]{0,63}$.
    static std::optional<QString> draftErrorCode(const QByteArray &body);

    // The guarded streamed request of addendum targets and coding: the
    // answer of status 200 (any other is that status, without a code) as
    // one JSON object of at most the call's cap, given to `read`. Closing
    // (401) and the binding are checked before and after every wait and
    // again before a failure is reported, so that a request cut short
    // reports that cause; then a format failure becomes `formatStatus`
    // with `formatCode`, a time-out or a transport failure status 0.
    template<typename T>
    static QCoro::Task<T> guardedRead(std::shared_ptr<CanonicalWorkspaceApi> api,
                                      ClinicalWorkspaceBindingPtr binding, CanonicalStreamedCall call,
                                      std::function<T(Json &&)> read, int formatStatus, QString formatCode);

private:
    std::weak_ptr<CanonicalWorkspaceApi> m_api;
    std::shared_ptr<HttpAbortTrigger> m_trigger;
    QMetaObject::Connection m_listening;
    std::optional<CanonicalExportCancellation> m_cancellation;
    CanonicalExportCancellation::ListenerId m_cancelListener = 0;
};

template<typename T>
QCoro::Task<T> CanonicalWorkspaceRequestScope::guardedRead(std::shared_ptr<CanonicalWorkspaceApi> api,
                                                           ClinicalWorkspaceBindingPtr binding,
                                                           CanonicalStreamedCall call,
                                                           std::function<T(Json &&)> read, int formatStatus,
                                                           QString formatCode)
{
    using Scope = CanonicalWorkspaceRequestScope;
    const Scope scope(api, binding);
    std::exception_ptr failure;
    std::optional<T> result;
    try {
        checkOpen(*api, binding);
        const qint64 cap = call.cap;
        call.check = [api, binding] { Scope::checkOpen(*api, binding); };
        auto sending = scope.send(api, std::move(call));
        const HttpResponse response = co_await std::move(sending);
        checkOpen(*api, binding);
        if (response.status != 200)
            throw CanonicalWorkspaceException(response.status);
        result.emplace(read(
            parseJsonDocument(response.body, JsonDocumentLimits{.maxBytes = cap, .root = JsonRoot::Object})));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        checkOpen(*api, binding);
        try {
            std::rethrow_exception(failure);
        } catch (const FormatException &) {
            throw CanonicalWorkspaceException(formatStatus, formatCode);
        } catch (const HttpTransportException &) {
            throw CanonicalWorkspaceException(0);
        }
    }
    T value = std::move(*result);
    co_return value;
}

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
