/*
 * Loads, saves and signs draft workspaces over HTTP and lists addendum targets, tying a request to
 * the workspace binding it began under. Draft calls run through observedDraft and draftExchange,
 * which check the client and binding before sending and again on the answer, then translate
 * failures into CanonicalWorkspaceException statuses. Streamed calls use
 * CanonicalWorkspaceRequestScope, which registers an abort trigger in m_pending; it fires when the
 * client closes, the binding no longer matches or the export is cancelled. Status 0 stands for a
 * transport failure, which for a signature means an unknown outcome.
 */
#include "app/workspace/workspace_api.h"

#include "app/identity/identity_registry.h"
#include "app/net/canonical_workspace_exception.h"
#include "app/net/canonical_workspace_superseded.h"
#include "app/net/clinical_api_origin.h"
#include "app/workspace/workspace_request.h"
#include "foundation/format_exception.h"
#include "foundation/json_document.h"

#include <QRegularExpression>
#include <QStringDecoder>

#include <utility>

using namespace Qt::StringLiterals;

namespace np {
namespace {

using Json = nlohmann::ordered_json;

const QString kNotesPath = u"/api/v2/notes/"_s;
const QString kWorkspaceSuffix = u"/workspace"_s;
const QString kSignSuffix = u"/sign"_s;
const QString kAddendumTargetsSuffix = u"/addendum-targets"_s;
const QString kWorkspaceInvalid = u"CANONICAL_WORKSPACE_RESPONSE_INVALID"_s;
const QString kSignOffInvalid = u"CANONICAL_SIGN_OFF_RESPONSE_INVALID"_s;
const QString kAddendumTargetsInvalid = u"CANONICAL_ADDENDUM_TARGETS_INVALID"_s;
const QString kReopen = u"reopen"_s;
const QString kAutosave = u"autosave"_s;
const QString kSign = u"sign"_s;

// The permitted characters need no escaping, so an accepted text can go straight into a path. The
// closing \z refuses a trailing newline, which $ would let through.
bool isIdentifier(const QString &text, int maxLength)
{
    static const QRegularExpression pattern(u"\\A[A-Za-z0-9_-]+\\z"_s);
    return !text.isEmpty() && text.size() <= maxLength && pattern.match(text).hasMatch();
}

// The body text by the charset its content type names; JSON without one is
// UTF-8.
QByteArray utf8Body(const HttpResponse &response)
{
    const QByteArray contentType = response.header("content-type").value_or(QByteArray());
    for (const QByteArray &parameter : contentType.split(';')) {
        const QByteArray trimmed = parameter.trimmed();
        if (!trimmed.toLower().startsWith("charset="))
            continue;
        QByteArray charset = trimmed.mid(8).trimmed();
        // A quoted value loses its quotes: charset="ISO-8859-1" is looked up as ISO-8859-1.
        if (charset.startsWith('"') && charset.endsWith('"') && charset.size() >= 2)
            charset = charset.mid(1, charset.size() - 2);
        if (charset.compare("utf-8", Qt::CaseInsensitive) == 0)
            break;
        QStringDecoder decoder(charset.constData());
        if (!decoder.isValid())
            throw FormatException(u"Unsupported charset"_s);
        const QString text = decoder.decode(response.body);
        if (decoder.hasError())
            throw FormatException(u"Invalid body text"_s);
        // The JSON parsing that follows expects UTF-8, so text in other charsets is decoded and
        // encoded anew.
        return text.toUtf8();
    }
    return response.body;
}

Json objectOf(QByteArrayView bytes, qsizetype cap)
{
    return parseJsonDocument(bytes, JsonDocumentLimits{.maxBytes = cap, .root = JsonRoot::Object});
}

enum class DraftKind { load, apply, sign };

// Holds its parts by value, so it can travel into a coroutine that outlives the caller.
// signRequest is set for a signature only; body is empty for a load.
struct DraftCall {
    DraftKind kind;
    QString noteId;
    ClinicalWorkspaceBindingPtr binding;
    QByteArray body;
    std::optional<CanonicalSignRequest> signRequest;
};

CanonicalDraftWorkspace readDraftAnswer(const HttpResponse &response, const DraftCall &call)
{
    const int expected = call.kind == DraftKind::sign ? 201 : 200;
    if (response.status != expected) {
        // A signature answered with, say, 200 instead of 201 may still have been recorded, so it
        // is reported as 503 with the sign-off code rather than as a plain status.
        if (call.kind == DraftKind::sign && response.status >= 200 && response.status <= 299)
            throw CanonicalWorkspaceException(503, kSignOffInvalid);
        throw CanonicalWorkspaceException(response.status,
                                          CanonicalWorkspaceRequestScope::draftErrorCode(response.body));
    }
    const QByteArray text = utf8Body(response);
    // The cap passed is the text's own length, so this parse adds no size limit.
    CanonicalDraftWorkspace document = CanonicalDraftWorkspace::fromJson(objectOf(text, text.size()));
    // The FormatException becomes 422 for a load or save and 503 for a signature in draftExchange.
    if (document.noteId() != call.noteId)
        throw FormatException(u"Draft workspace of another note"_s);
    if (call.signRequest && !call.signRequest->matchesSigned(document))
        throw CanonicalWorkspaceException(503, kSignOffInvalid);
    return document;
}

// One draft request: the client's ordinary send (redirects followed within
// the origin, no cap), bounded as a whole by the time-out.
QCoro::Task<CanonicalDraftWorkspace> draftExchange(std::shared_ptr<CanonicalWorkspaceApi> api, DraftCall call,
                                                   std::shared_ptr<const DiagnosticRequestTrace> trace)
{
    using Scope = CanonicalWorkspaceRequestScope;
    std::exception_ptr failure;
    std::optional<CanonicalDraftWorkspace> result;
    try {
        // A sign request is made for one note and is never sent for another.
        if (call.signRequest && call.signRequest->noteId() != call.noteId)
            throw CanonicalWorkspaceException(400);
        // An unusable note id ends here with a 400, before anything is sent.
        const QString path =
            Scope::workspacePath(call.noteId, call.kind == DraftKind::sign ? kSignSuffix : QString());
        Scope::checkOpen(*api, call.binding);

        ApiRequest request;
        request.method = call.kind == DraftKind::load    ? QByteArray("GET")
                         : call.kind == DraftKind::apply ? QByteArray("PATCH")
                                                         : QByteArray("POST");
        request.path = path;
        request.body = call.body;
        request.withHeader("Accept", "application/json")
            .withHeader("Cache-Control", "no-store")
            .withTimeout(Scope::timeout(*api));
        // trace must not be null here; observeWorkspaceCall supplies it through the function given
        // by observedDraft.
        if (const std::optional<QString> reference = trace->activeReference())
            request.withHeader("X-Diagnostic-Ref", reference->toLatin1());
        auto sending = Scope::attempt(*api).send(std::move(request));
        const HttpResponse response = co_await std::move(sending);
        // While the request was under way the client may have closed or the binding changed; the
        // answer is then discarded before it is parsed.
        Scope::checkOpen(*api, call.binding);
        result.emplace(readDraftAnswer(response, call));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const CanonicalWorkspaceException &) {
            throw;
        } catch (const FormatException &) {
            // A signature whose answer cannot be read may have taken effect, so it gets the 503
            // rather than a 422.
            if (call.kind == DraftKind::sign)
                throw CanonicalWorkspaceException(503, kSignOffInvalid);
            throw CanonicalWorkspaceException(422, kWorkspaceInvalid);
        } catch (const HttpTransportException &transport) {
            // An answer past the body cap did arrive: nothing is wrong with
            // the connection, and sending again would only fetch it again.
            // A signature's outcome stays unknown, as after a lost connection.
            if (transport.kind() == HttpTransportException::Kind::BodyTooLarge
                && call.kind != DraftKind::sign)
                throw CanonicalWorkspaceException(
                    422, QString::fromLatin1(CanonicalWorkspaceException::responseTooLargeCode));
            throw CanonicalWorkspaceException(0);
        }
    }
    // result is set whenever no failure was caught, because emplace is the last step of the try
    // block.
    CanonicalDraftWorkspace document = std::move(*result);
    co_return document;
}

QCoro::Task<CanonicalDraftWorkspace> observedDraft(std::shared_ptr<CanonicalWorkspaceApi> api,
                                                   QString operation, DraftCall call)
{
    std::function<QCoro::Task<CanonicalDraftWorkspace>(std::shared_ptr<const DiagnosticRequestTrace>)> run =
        [api, call](std::shared_ptr<const DiagnosticRequestTrace> trace) {
            // api and call are copied into the coroutine's own parameters, so the exchange keeps
            // the client alive and does not depend on this lambda's lifetime.
            return draftExchange(api, call, std::move(trace));
        };
    return observeWorkspaceCall<CanonicalDraftWorkspace>(std::move(operation), std::move(run));
}

QCoro::Task<CanonicalAddendumTargetsPage> addendumTargets(std::shared_ptr<CanonicalWorkspaceApi> api,
                                                          QString noteId, ClinicalWorkspaceBindingPtr binding,
                                                          std::optional<QString> cursor)
{
    using Scope = CanonicalWorkspaceRequestScope;
    if (cursor && !isIdentifier(*cursor, int(CanonicalAddendumTargetsPage::maxCursorLength)))
        throw CanonicalWorkspaceException(400);
    const QString path = Scope::workspacePath(noteId, kAddendumTargetsSuffix);

    CanonicalStreamedCall call;
    call.request.method = "GET";
    call.request.path = path;
    if (cursor)
        call.request.withQuery(u"cursor"_s, *cursor);
    call.request.withoutContentType()
        .withHeader("Accept", "application/json")
        .withHeader("Cache-Control", "no-store");
    call.cap = CanonicalWorkspaceApi::addendumTargetsCap;
    // noteId is captured by value because the callback is moved into the read and called from
    // there.
    std::function<CanonicalAddendumTargetsPage(Json &&)> read = [noteId](Json &&document) {
        CanonicalAddendumTargetsPage page = CanonicalAddendumTargetsPage::fromJson(document);
        if (page.noteId() != noteId)
            throw FormatException(u"Addendum targets of another note"_s);
        return page;
    };
    auto reading = Scope::guardedRead<CanonicalAddendumTargetsPage>(
        std::move(api), std::move(binding), std::move(call), std::move(read), 422, kAddendumTargetsInvalid);
    CanonicalAddendumTargetsPage page = co_await std::move(reading);
    co_return page;
}

} // namespace

// ---- the client -------------------------------------------------------------

std::shared_ptr<CanonicalWorkspaceApi> CanonicalWorkspaceApi::create(AuthorizedAttempt attempt,
                                                                     std::shared_ptr<IdentityRegistry> auth,
                                                                     std::chrono::milliseconds timeout)
{
    // Called for its check alone: the result is dropped, and an origin it refuses by throwing
    // leaves no client behind.
    clinicalApiOrigin(QUrl(attempt.api().origin()));
    // Calls use shared_from_this, so a client has to be owned by a shared_ptr.
    return std::shared_ptr<CanonicalWorkspaceApi>(
        new CanonicalWorkspaceApi(std::move(attempt), std::move(auth), timeout));
}

CanonicalWorkspaceApi::CanonicalWorkspaceApi(AuthorizedAttempt attempt,
                                             std::shared_ptr<IdentityRegistry> auth,
                                             std::chrono::milliseconds timeout)
    : m_attempt(std::move(attempt))
    , m_auth(std::move(auth))
    , m_timeout(timeout)
{
}

CanonicalWorkspaceApi::~CanonicalWorkspaceApi()
{
    close();
}

void CanonicalWorkspaceApi::close()
{
    // A second call does nothing, which lets the destructor close a client that was already closed
    // explicitly.
    if (m_closed)
        return;
    // Set before any abort, so code run by a trigger already finds the client closed. Draft
    // requests carry no trigger: close does not abort them, and checkOpen turns their answer into
    // a 401 instead.
    m_closed = true;
    // Taken out first: a trigger's request may end, and leave the set, inside abort().
    const auto pending = std::exchange(m_pending, {});
    for (const auto &trigger : pending) {
        if (!trigger->isAborted())
            trigger->abort();
    }
}

QCoro::Task<CanonicalDraftWorkspace> CanonicalWorkspaceApi::load(QString noteId,
                                                                 ClinicalWorkspaceBindingPtr binding)
{
    // The operation name goes to observeWorkspaceCall; it is not part of the request sent.
    return observedDraft(shared_from_this(), kReopen,
                         DraftCall{DraftKind::load, std::move(noteId), std::move(binding), {}, std::nullopt});
}

QCoro::Task<CanonicalDraftWorkspace> CanonicalWorkspaceApi::apply(QString noteId,
                                                                  CanonicalDraftOperation operation,
                                                                  ClinicalWorkspaceBindingPtr binding)
{
    return observedDraft(
        shared_from_this(), kAutosave,
        DraftCall{DraftKind::apply, std::move(noteId), std::move(binding), operation.body(), std::nullopt});
}

QCoro::Task<CanonicalDraftWorkspace> CanonicalWorkspaceApi::sign(QString noteId, CanonicalSignRequest request,
                                                                 ClinicalWorkspaceBindingPtr binding)
{
    // Taken before request is moved into the call. The request travels along so that
    // readDraftAnswer can compare the signed answer with it.
    QByteArray body = request.body();
    return observedDraft(shared_from_this(), kSign,
                         DraftCall{DraftKind::sign, std::move(noteId), std::move(binding), std::move(body),
                                   std::move(request)});
}

QCoro::Task<CanonicalAddendumTargetsPage>
CanonicalWorkspaceApi::loadAddendumTargets(QString noteId, ClinicalWorkspaceBindingPtr binding,
                                           std::optional<QString> cursor)
{
    return addendumTargets(shared_from_this(), std::move(noteId), std::move(binding), std::move(cursor));
}

// ---- shared steps -----------------------------------------------------------

CanonicalWorkspaceRequestScope::CanonicalWorkspaceRequestScope(
    const std::shared_ptr<CanonicalWorkspaceApi> &api, ClinicalWorkspaceBindingPtr binding,
    std::optional<CanonicalExportCancellation> cancellation)
    : m_api(api)
    , m_trigger(std::make_shared<HttpAbortTrigger>())
    , m_cancellation(std::move(cancellation))
{
    api->m_pending.insert(m_trigger);
    // Held weakly so that the listener does not keep the client alive.
    const std::weak_ptr<CanonicalWorkspaceApi> weak = api;
    m_listening =
        QObject::connect(api->m_auth.get(), &IdentityRegistry::clinicalWorkspaceBindingChanged,
                         [weak, trigger = m_trigger, binding] {
                             const auto alive = weak.lock();
                             // A change to a binding that still matches leaves the request
                             // running; a null binding aborts it at the first change.
                             if (!alive || alive->m_closed || !binding
                                 || !binding->matches(alive->m_auth->clinicalWorkspaceBinding().get()))
                                 trigger->abort();
                         });
    if (m_cancellation)
        m_cancelListener = m_cancellation->addListener([trigger = m_trigger] { trigger->abort(); });
    // An earlier close() has already emptied m_pending, so a scope opened after it must abort
    // itself.
    if (api->m_closed)
        m_trigger->abort();
}

CanonicalWorkspaceRequestScope::~CanonicalWorkspaceRequestScope()
{
    // A scope left early, for instance by an exception, stops its transfer here.
    if (!m_trigger->isAborted())
        m_trigger->abort();
    QObject::disconnect(m_listening);
    if (m_cancellation)
        m_cancellation->removeListener(m_cancelListener);
    // The client may be gone before the scope, hence the weak pointer.
    if (const auto api = m_api.lock())
        api->m_pending.erase(m_trigger);
}

QString CanonicalWorkspaceRequestScope::workspacePath(const QString &noteId, const QString &suffix)
{
    // Example: n_1 with /sign gives /api/v2/notes/n_1/workspace/sign, while a/b is refused with
    // 400, as are an empty id and one over 100 characters.
    if (!isIdentifier(noteId, 100))
        throw CanonicalWorkspaceException(400);
    return kNotesPath + noteId + kWorkspaceSuffix + suffix;
}

void CanonicalWorkspaceRequestScope::checkBinding(const CanonicalWorkspaceApi &api,
                                                  const ClinicalWorkspaceBindingPtr &binding)
{
    if (!binding || !binding->matches(api.m_auth->clinicalWorkspaceBinding().get()))
        throw CanonicalWorkspaceSuperseded();
}

void CanonicalWorkspaceRequestScope::checkOpen(const CanonicalWorkspaceApi &api,
                                               const ClinicalWorkspaceBindingPtr &binding)
{
    // Closing is tested first, so a closed client answers 401 even when the binding has changed as
    // well.
    if (api.m_closed)
        throw CanonicalWorkspaceException(401);
    checkBinding(api, binding);
}

void CanonicalWorkspaceRequestScope::checkExport(const CanonicalWorkspaceApi &api,
                                                 const ClinicalWorkspaceBindingPtr &binding,
                                                 const CanonicalExportCancellation &cancellation)
{
    // For an export, a closed client is reported as superseded, not as the 401 of checkOpen.
    if (api.m_closed || cancellation.isCancelled())
        throw CanonicalWorkspaceSuperseded();
    checkBinding(api, binding);
}

const AuthorizedAttempt &CanonicalWorkspaceRequestScope::attempt(const CanonicalWorkspaceApi &api)
{
    return api.m_attempt;
}

QCoro::Task<HttpResponse> CanonicalWorkspaceRequestScope::send(std::shared_ptr<CanonicalWorkspaceApi> api,
                                                               CanonicalStreamedCall call) const
{
    // The callbacks own copies of the trigger, check and cap, so they need neither this scope nor
    // call while the body streams in. check is invoked without a test for emptiness and must be
    // set.
    const std::shared_ptr<HttpAbortTrigger> trigger = m_trigger;
    const qint64 cap = call.cap;
    const std::function<void()> check = call.check;
    HttpStreaming streaming;
    // Head and body each get the client's time-out, where a draft request has one for the whole
    // exchange.
    streaming.headTimeout = api->m_timeout;
    streaming.bodyTimeout = api->m_timeout;
    streaming.onHead = [trigger, check](const HttpResponseHead &) {
        // An answer that arrives after the request was given up is not read.
        if (trigger->isAborted())
            throw HttpTransportException(HttpTransportException::Kind::Aborted);
        check();
    };
    streaming.onChunk = [check, cap](QByteArrayView chunk, qint64 kept) {
        // Repeated for each chunk, so a check that throws ends the transfer midway.
        check();
        // With a cap of 100 and 90 bytes kept, a chunk of 10 passes and one of 11 is refused.
        if (kept + chunk.size() > cap)
            throw FormatException(u"Response is too large"_s);
    };
    ApiRequest request = std::move(call.request);
    request.withoutRedirects().withAbortTrigger(trigger).withBodyCap(cap).withStreaming(std::move(streaming));
    if (call.sensitive)
        request.withSensitiveBody();
    auto sending = api->m_attempt.send(std::move(request));
    HttpResponse response = co_await std::move(sending);
    co_return response;
}

std::optional<QString>
CanonicalWorkspaceRequestScope::errorCode(const QByteArray &body, ErrorForm form,
                                          const std::function<bool(const QString &)> &accepted)
{
    const std::optional<Json> document =
        tryParseJsonDocument(body, JsonDocumentLimits{.maxBytes = body.size(), .root = JsonRoot::Any});
    if (!document || !document->is_object())
        return std::nullopt;
    const Json *code = nullptr;
    // A top-level code wins over error unless it is null. A code that is not a string, such as 5,
    // ends the search without a result; error is not tried.
    if (const auto it = document->find("code"); it != document->end() && !it->is_null()) {
        code = &*it;
    } else if (const auto error = document->find("error"); error != document->end()) {
        // codeInError reads {"error":{"code":"X"}} and codeIsError reads {"error":"X"}; the other
        // shape gives nothing.
        if (form == ErrorForm::codeInError && error->is_object()) {
            if (const auto inner = error->find("code"); inner != error->end())
                code = &*inner;
        } else if (form == ErrorForm::codeIsError) {
            code = &*error;
        }
    }
    if (!code || !code->is_string())
        return std::nullopt;
    const QString text = QString::fromStdString(code->get<std::string>());
    // Text the caller's rule rejects is dropped, so it does not end up in an exception as a code.
    if (!accepted(text))
        return std::nullopt;
    return text;
}

std::optional<QString> CanonicalWorkspaceRequestScope::draftErrorCode(const QByteArray &body)
{
    // One capital letter and up to 63 more capitals, digits or underscores: NOTE_LOCKED passes,
    // note_locked does not.
    static const QRegularExpression pattern(u"\\A[A-Z][A-Z0-9_]{0,63}\\z"_s);
    return errorCode(body, ErrorForm::codeInError,
                     [](const QString &code) { return pattern.match(code).hasMatch(); });
}

void recordWorkspaceOutcome(const DiagnosticRequestTrace &trace, const std::exception_ptr &failure)
{
    if (!trace.active())
        return;
    if (!failure) {
        trace.recordDetached(trace.succeeded());
        return;
    }
    // Rethrown only to sort it by type; the handlers below do not pass it on.
    try {
        std::rethrow_exception(failure);
    } catch (const CanonicalWorkspaceException &error) {
        // Statuses from 1 to 499 are recorded neither as failed nor as succeeded, and the same
        // goes for a superseded call. The 503 of an unconfirmed signature counts as a server
        // failure.
        if (error.status() == 0)
            trace.recordDetached(trace.failed(u"request"_s, u"transport"_s, u"transport_unavailable"_s));
        else if (error.status() >= 500)
            trace.recordDetached(trace.failed(u"request"_s, u"server"_s, u"server_rejected"_s));
    } catch (const CanonicalWorkspaceSuperseded &) {
    } catch (...) {
        trace.recordDetached(trace.failed(u"request"_s, u"unexpected"_s, u"handled_error"_s));
    }
}

} // namespace np
