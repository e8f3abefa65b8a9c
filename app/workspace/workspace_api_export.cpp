/*
 * Sends the note export, exchange export, exchange read and exchange retry requests of
 * CanonicalWorkspaceApi. Each public method fills an ExportCall with its body, cap, success
 * status, preconditions and reader, and hands it to observedExport, which runs the exportExchange
 * template under a diagnostics trace. That template makes one POST, checks closing, cancellation
 * and binding before, during and after it, and turns the answer into a typed result. Received
 * bytes and parsed strings are wiped along the way, and format and transport failures become
 * workspace exceptions.
 */
#include "app/workspace/workspace_api.h"

#include "app/net/canonical_workspace_exception.h"
#include "app/net/canonical_workspace_superseded.h"
#include "app/workspace/workspace_request.h"
#include "foundation/format_exception.h"
#include "foundation/json_document.h"
#include "foundation/json_wipe.h"
#include "foundation/secure_buffer.h"

#include <QRegularExpression>

#include <type_traits>
#include <utility>

using namespace Qt::StringLiterals;

namespace np {
namespace {

using Json = nlohmann::ordered_json;
using Scope = CanonicalWorkspaceRequestScope;

const QString kExportsSuffix = u"/exports"_s;
const QString kExchangeSuffix = u"/exchange"_s;
const QString kRetrySuffix = u"/exchange/retry"_s;
const QString kExportInvalid = u"CANONICAL_EXPORT_RESPONSE_INVALID"_s;
const QString kExportOperation = u"export"_s;
const QString kWrongContentType = u"Export answer is not JSON"_s;

// The codes an export answer may carry; any other is dropped.
const QStringList kAcceptedCodes{
    u"NOTE_PDF_TEXT_UNSUPPORTED"_s,           u"NOTE_EXPORT_SIZE_UNSUPPORTED"_s,
    u"CANONICAL_EXPORT_WORKSPACE_CHANGED"_s,  u"CANONICAL_EXCHANGE_CHANGED"_s,
    u"CANONICAL_EXCHANGE_SIGNING_REQUIRED"_s, u"CANONICAL_EXCHANGE_INTEGRITY_FAILED"_s,
    u"LEGAL_ACCEPTANCE_REQUIRED"_s,
};

bool isJobId(const QString &text)
{
    // \A and \z match only the true ends of the text, so a trailing newline is refused too.
    // "job_7-a" passes; an empty id, one with a space and one of 101 characters fail.
    static const QRegularExpression pattern(u"\\A[A-Za-z0-9_-]{1,100}\\z"_s);
    return pattern.match(text).hasMatch();
}

// "code", or the value of "error" itself, when it is an accepted code.
std::optional<QString> exportErrorCode(const QByteArray &body)
{
    return Scope::errorCode(body, Scope::ErrorForm::codeIsError,
                            [](const QString &code) { return kAcceptedCodes.contains(code); });
}

void requireJsonContentType(const HttpResponse &response)
{
    const QByteArray contentType = response.header("content-type").value_or(QByteArray());
    // Parameters are cut off first, so "application/json; charset=utf-8" passes. A missing header
    // gives one empty piece and fails; the comparison is case-sensitive.
    if (contentType.split(';').first().trimmed() != "application/json")
        throw FormatException(kWrongContentType);
}

// Zeroes what the client received as soon as it is no longer needed, on
// every path.
class WipedBody {
public:
    // Keeps a reference, so the array must outlive this guard: exportExchange declares it outside
    // the try block that holds the guard.
    explicit WipedBody(QByteArray &bytes)
        : m_bytes(bytes)
    {
    }
    ~WipedBody()
    {
        // The overwrite must come before clear(), which only lets go of the storage.
        wipeBytes(m_bytes);
        m_bytes.clear();
    }
    WipedBody(const WipedBody &) = delete;
    WipedBody &operator=(const WipedBody &) = delete;

private:
    QByteArray &m_bytes;
};

// One export or exchange request.
template<typename T>
struct ExportCall {
    CanonicalExportSnapshot snapshot;
    QString suffix;
    Json body;
    // Limits both the transfer and the JSON parser, in bytes.
    qint64 cap = 0;
    // Any other status counts as a failure, even another 2xx: a retry expects 202, so a 200 is
    // thrown as status 200.
    int successStatus = 200;
    ClinicalWorkspaceBindingPtr binding;
    CanonicalExportCancellation cancellation;
    // Builds the result from the parsed object; a FormatException it throws reaches the caller as
    // status 422.
    std::function<T(const Json &)> read;
    // The member's preconditions failed: status 400 before anything is sent.
    bool refused = false;
};

// A result can already exist when the call fails, because the last check comes after reading. Only
// a note export is disposed of; for other types the branch is dropped at compile time.
template<typename T>
void disposeIfExport(std::optional<T> &result)
{
    if constexpr (std::is_same_v<T, CanonicalNoteExport>) {
        if (result)
            result->dispose();
    }
}

// The arguments are taken by value so that they live in the coroutine frame while the request is
// under way.
template<typename T>
QCoro::Task<T> exportExchange(std::shared_ptr<CanonicalWorkspaceApi> api, ExportCall<T> call,
                              std::shared_ptr<const DiagnosticRequestTrace> trace)
{
    if (call.refused)
        throw CanonicalWorkspaceException(400);
    // Built before the scope, so a bad note id fails with status 400 before an abort trigger is
    // registered.
    const QString path = Scope::workspacePath(call.snapshot.noteId(), call.suffix);
    // Must live until the coroutine ends: closing the client, cancelling or a binding change
    // aborts the transfer through it.
    const Scope scope(api, call.binding, call.cancellation);
    // The failure is stored rather than handled in place, so that wiping, disposal and a fresh
    // check come before it is translated.
    std::exception_ptr failure;
    std::optional<T> result;
    QByteArray received;
    try {
        Scope::checkExport(*api, call.binding, call.cancellation);

        CanonicalStreamedCall streamed;
        streamed.request.method = "POST";
        streamed.request.path = path;
        streamed.request.body = QByteArray::fromStdString(call.body.dump());
        streamed.request.withoutContentType()
            .withHeader("Accept", "application/json")
            .withHeader("Content-Type", "application/json")
            .withHeader("Cache-Control", "no-store");
        // Without an active reference the header is left out, not sent empty.
        if (const std::optional<QString> reference = trace->activeReference())
            streamed.request.withHeader("X-Diagnostic-Ref", reference->toLatin1());
        streamed.cap = call.cap;
        streamed.sensitive = true;
        // Owns copies of what it tests, so it does not depend on this frame's variables during the
        // transfer.
        streamed.check = [api, binding = call.binding, cancellation = call.cancellation] {
            Scope::checkExport(*api, binding, cancellation);
        };
        auto sending = scope.send(api, std::move(streamed));
        HttpResponse response = co_await std::move(sending);
        // Moving the body out leaves one array to wipe, while the status and headers stay readable
        // in the response.
        received = std::move(response.body);
        const WipedBody wiped(received);
        Scope::checkExport(*api, call.binding, call.cancellation);
        // The status is tested before the content type, so an error answer keeps its own status
        // whatever type it has.
        if (response.status != call.successStatus)
            throw CanonicalWorkspaceException(response.status, exportErrorCode(received));
        requireJsonContentType(response);
        Json document =
            parseJsonDocument(received, JsonDocumentLimits{.maxBytes = call.cap, .root = JsonRoot::Object});
        // The document holds its own strings, so the raw bytes can go before the reader runs.
        wipeBytes(received);
        try {
            result.emplace(call.read(document));
        } catch (...) {
            // A reader that throws must not leave the parsed strings in memory either.
            wipeJsonStrings(document);
            throw;
        }
        wipeJsonStrings(document);
        // The binding may have changed or the export been cancelled by now; the finished result is
        // then disposed of below instead of returned.
        Scope::checkExport(*api, call.binding, call.cancellation);
    } catch (...) {
        failure = std::current_exception();
    }
    wipeBytes(received);
    if (failure) {
        disposeIfExport(result);
        // Comes before the translation: an aborted transfer fails as a transport error, but the
        // caller must learn that it was superseded, not see status 0.
        Scope::checkExport(*api, call.binding, call.cancellation);
        // Format failures become 422 with a fixed code and transport failures become 0. Others
        // pass unchanged, such as a 409 with its accepted code.
        try {
            std::rethrow_exception(failure);
        } catch (const FormatException &) {
            throw CanonicalWorkspaceException(422, kExportInvalid);
        } catch (const HttpTransportException &) {
            throw CanonicalWorkspaceException(0);
        }
    }
    T value = std::move(*result);
    co_return value;
}

template<typename T>
QCoro::Task<T> observedExport(std::shared_ptr<CanonicalWorkspaceApi> api, ExportCall<T> call)
{
    // Each run passes a copy of the call to the coroutine, which therefore does not rely on this
    // lambda's captures staying alive.
    std::function<QCoro::Task<T>(std::shared_ptr<const DiagnosticRequestTrace>)> run =
        [api, call](std::shared_ptr<const DiagnosticRequestTrace> trace) {
            return exportExchange<T>(api, call, std::move(trace));
        };
    return observeWorkspaceCall<T>(kExportOperation, std::move(run));
}

Json workspaceBody(const CanonicalExportSnapshot &snapshot)
{
    Json body;
    body["workspace"] = snapshot.workspace();
    return body;
}

} // namespace

QCoro::Task<CanonicalNoteExport> CanonicalWorkspaceApi::exportNote(CanonicalExportSnapshot snapshot,
                                                                   CanonicalExportFormat format,
                                                                   ClinicalWorkspaceBindingPtr binding,
                                                                   CanonicalExportCancellation cancellation,
                                                                   bool includeIdentifiers)
{
    // For a preview the key is absent rather than false, even when the caller passed true.
    const bool sendsIdentifiers =
        format == CanonicalExportFormat::pdf || format == CanonicalExportFormat::txt;
    Json body;
    body["format"] = exportFormatName(format).toStdString();
    body["workspace"] = snapshot.workspace();
    if (sendsIdentifiers)
        body["includeIdentifiers"] = includeIdentifiers;
    // The reader gets the same choice that was sent, or no value when none was sent.
    const std::optional<bool> identifiers =
        sendsIdentifiers ? std::optional<bool>(includeIdentifiers) : std::nullopt;
    // The values follow the field order of ExportCall; the empty last one is the reader, set
    // below.
    ExportCall<CanonicalNoteExport> call{snapshot, kExportsSuffix,     std::move(body),         exportCap,
                                         200,      std::move(binding), std::move(cancellation), {}};
    // Exchange formats need an artifact, so they go through the exportExchange member instead.
    call.refused = isExchangeFormat(format);
    call.read = [snapshot, format, identifiers](const Json &document) {
        return CanonicalNoteExport::fromJson(document, snapshot, format, std::nullopt, identifiers);
    };
    // Sharing ownership keeps the client alive until the request ends, even if the caller lets go
    // of it.
    return observedExport(shared_from_this(), std::move(call));
}

// Shares its name with the free template above, which it reaches through observedExport.
QCoro::Task<CanonicalNoteExport>
CanonicalWorkspaceApi::exportExchange(CanonicalExportSnapshot snapshot, CanonicalExportFormat format,
                                      CanonicalExchangeArtifact artifact, ClinicalWorkspaceBindingPtr binding,
                                      CanonicalExportCancellation cancellation)
{
    Json body;
    body["format"] = exportFormatName(format).toStdString();
    body["workspace"] = snapshot.workspace();
    body["artifact"] = artifact.fields();
    ExportCall<CanonicalNoteExport> call{snapshot, kExportsSuffix,     std::move(body),         exportCap,
                                         200,      std::move(binding), std::move(cancellation), {}};
    // An unsigned note is refused with status 400, and so is a format such as pdf.
    call.refused = !snapshot.isSigned() || !isExchangeFormat(format);
    call.read = [snapshot, format, artifact](const Json &document) {
        return CanonicalNoteExport::fromJson(document, snapshot, format, artifact);
    };
    return observedExport(shared_from_this(), std::move(call));
}

QCoro::Task<CanonicalNoteExchange>
CanonicalWorkspaceApi::readExchange(CanonicalExportSnapshot snapshot, ClinicalWorkspaceBindingPtr binding,
                                    CanonicalExportCancellation cancellation)
{
    ExportCall<CanonicalNoteExchange> call{snapshot, kExchangeSuffix,    workspaceBody(snapshot), exchangeCap,
                                           200,      std::move(binding), std::move(cancellation), {}};
    call.refused = !snapshot.isSigned();
    // The snapshot is captured so that the answer is read against the same workspace that was
    // sent.
    call.read = [snapshot](const Json &document) {
        return CanonicalNoteExchange::fromJson(document, snapshot);
    };
    return observedExport(shared_from_this(), std::move(call));
}

QCoro::Task<CanonicalExchangeRetryReceipt>
CanonicalWorkspaceApi::retryExchange(CanonicalExportSnapshot snapshot, CanonicalExportFormat kind,
                                     QString failedJobId, ClinicalWorkspaceBindingPtr binding,
                                     CanonicalExportCancellation cancellation)
{
    Json body = workspaceBody(snapshot);
    body["kind"] = exportFormatName(kind).toStdString();
    body["failedJobId"] = failedJobId.toStdString();
    ExportCall<CanonicalExchangeRetryReceipt> call{
        snapshot, kRetrySuffix,       std::move(body),         exchangeCap,
        202,      std::move(binding), std::move(cancellation), {}};
    // The three tests are joined by "or": a signed note with an exchange format is still refused
    // for the job id "job 1", because of the space.
    call.refused = !snapshot.isSigned() || !isExchangeFormat(kind) || !isJobId(failedJobId);
    // The reader gets the snapshot and kind but not the failed job's id, which goes only into the
    // body.
    call.read = [snapshot, kind](const Json &document) {
        return CanonicalExchangeRetryReceipt::fromJson(document, snapshot, kind);
    };
    return observedExport(shared_from_this(), std::move(call));
}

} // namespace np
