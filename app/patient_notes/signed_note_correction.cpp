/*
 * Marks a signed note entered in error with a single request and accepts the answer only if it
 * repeats the identity that was sent. The executor at the end hands a call to runCorrection, which
 * creates the client and lets the authorized client run correctOnce; that builds the API object on
 * the attempt and awaits markEnteredInError. The workspace is checked before sending and again
 * after the answer. Failures while sending or reading become a status exception, while a workspace
 * that is no longer current surfaces as std::logic_error.
 */
#include "app/patient_notes/signed_note_correction.h"

#include "app/net/clinical_api_origin.h"
#include "app/net/http_transport_exception.h"
#include "app/net/pinned_http_client.h"
#include "app/workspace/billing_evidence.h"
#include "foundation/format_exception.h"
#include "foundation/identifiers.h"
#include "foundation/json_document.h"
#include "foundation/provider_container.h"

#include <exception>
#include <optional>
#include <stdexcept>
#include <utility>

using namespace Qt::StringLiterals;

namespace np {
namespace {

using Json = nlohmann::ordered_json;
using billing_rules::hasExactKeys;
using billing_rules::isText;

constexpr char kUnavailable[] = "Patient notes workspace is unavailable.";
constexpr std::string_view kEnteredInError = "entered_in_error";
const QString kSignPath = u"/api/v2/pipeline/sign"_s;

// Whether the server recorded exactly the correction that was asked for.
bool confirmsCorrection(const Json &reply, const QString &encounterId, const QString &noteId)
{
    // The key check must come first: indexing a const JSON object with a missing key is undefined
    // behaviour, and the short circuit prevents it.
    if (!hasExactKeys(reply, {"encounterId", "note", "composition", "correction", "reason"})
        || !isText(reply["encounterId"], encounterId.toStdString()))
        return false;
    const Json &note = reply["note"];
    // Comparing with a JSON boolean is strict, so the number 1 or the text "true" does not count
    // as immutable.
    if (!hasExactKeys(note, {"id", "status", "immutable"}) || !isText(note["id"], noteId.toStdString())
        || !isText(note["status"], kEnteredInError) || note["immutable"] != Json(true))
        return false;
    // Only the shape matters here: the correction's contents are not inspected, and "reason" has
    // to be present but is not compared with the one sent.
    if (!reply["correction"].is_object())
        return false;
    // Null is accepted for the composition; otherwise it must carry the same entered-in-error
    // status as the note, while its id may hold anything.
    const Json &composition = reply["composition"];
    return composition.is_null()
           || (hasExactKeys(composition, {"id", "status"}) && isText(composition["status"], kEnteredInError));
}

// Any status but 200 is passed on as it came, so even a 204 is a failure. The ids returned are the
// requested ones, which the answer has by then been shown to match.
PatientSignedNoteCorrectionResult readAnswer(const HttpResponse &response, const QString &encounterId,
                                             const QString &noteId)
{
    if (response.status != 200)
        throw PatientSignedNoteCorrectionException(response.status);
    const Json reply = parseJsonDocument(
        response.body, JsonDocumentLimits{.maxBytes = PatientSignedNoteCorrectionApi::responseCap,
                                          .root = JsonRoot::Object});
    if (!confirmsCorrection(reply, encounterId, noteId))
        throw PatientSignedNoteCorrectionException(422);
    return {encounterId, noteId};
}

// Five of the six parameters are QString, so two swapped arguments still compile; keep the order
// in step with the caller.
ApiRequest correctionRequest(const QString &contentFingerprint, const QString &encounterId,
                             const QString &noteId, qint64 noteVersion, const QString &reason,
                             const QString &revisionId)
{
    // A brace list made up solely of pairs that start with a string becomes a JSON object, so
    // "expectedSource" is a nested object, not an array.
    const Json body{{"noteId", noteId.toStdString()},
                    {"reason", reason.toStdString()},
                    {"expectedSource",
                     {{"noteVersion", noteVersion},
                      {"revisionId", revisionId.toStdString()},
                      {"contentFingerprint", contentFingerprint.toStdString()}}}};
    ApiPath path(kSignPath);
    path.id(encounterId, u"encounter").literal(u"enter-in-error");
    ApiRequest request = ApiRequest::post(path, body);
    // Redirects stay on: the client follows only same-origin ones, at most
    // five, because the request carries the token.
    request.withHeader("Accept", "application/json")
        .withTimeout(PatientSignedNoteCorrectionApi::timeout)
        .withBodyCap(PatientSignedNoteCorrectionApi::responseCap);
    return request;
}

// What a failure between sending and reading the answer means to the caller.
[[noreturn]] void rethrowClassified(const std::exception_ptr &failure)
{
    // Rethrowing lets the handlers sort the failure by type. The correction's own exception needs
    // its handler ahead of the catch-all: a 409 from readAnswer stays 409 instead of turning into
    // 0.
    try {
        std::rethrow_exception(failure);
    } catch (const PatientSignedNoteCorrectionException &) {
        throw;
    } catch (const FormatException &) {
        throw PatientSignedNoteCorrectionException(422);
    } catch (const HttpTransportException &transport) {
        // An answer over the cap was received, just not usable.
        throw PatientSignedNoteCorrectionException(
            transport.kind() == HttpTransportException::Kind::BodyTooLarge ? 422 : 0);
    } catch (...) {
        throw PatientSignedNoteCorrectionException(0);
    }
}

void requireCurrent(const PatientSignedNoteCorrectionCall &call)
{
    // The order matters: the pointer is tested before it is used, and the function before it is
    // called, since calling an empty std::function throws std::bad_function_call.
    if (!call.arguments || !call.arguments->isCurrent() || !call.sourceStillCurrent
        || !call.sourceStillCurrent())
        throw std::logic_error(kUnavailable);
}

QCoro::Task<PatientSignedNoteCorrectionResult> correctOnce(AuthorizedAttempt attempt,
                                                           PatientSignedNoteCorrectionCall call)
{
    // Runs before the API exists, so a stale call ends without a request.
    requireCurrent(call);
    // Closed however the attempt ends.
    PatientSignedNoteCorrectionApi api(std::move(attempt));
    // This reference stays valid across the co_await because call is a by-value parameter and
    // lives in the coroutine frame.
    const CanonicalDraftWorkspace &workspace = call.workspace;
    QCoro::Task<PatientSignedNoteCorrectionResult> marking =
        api.markEnteredInError(workspace.contentFingerprint(), workspace.encounterId(), workspace.noteId(),
                               workspace.noteVersion(), call.reason, workspace.revisionId());
    const PatientSignedNoteCorrectionResult result = co_await std::move(marking);
    // The server has recorded the correction by now; a workspace that moved
    // on meanwhile reloads instead of showing it.
    requireCurrent(call);
    co_return result;
}

QCoro::Task<PatientSignedNoteCorrectionResult> runCorrection(ProviderContainer *container,
                                                             PatientSignedNoteCorrectionCall call)
{
    // Dropping the path leaves scheme and authority, without even a trailing slash.
    const QString origin = clinicalApiOrigin(call.baseUri).adjusted(QUrl::RemovePath).toString();
    const HttpClientPtr client = PinnedHttpClient::create();
    const AuthorizedClient authorized = container->read(authorizedClientProvider)->withOrigin(origin, client);
    // The lambda is no coroutine itself: it passes correctOnce a copy of call, so the running task
    // never refers back to the capture.
    AttemptBody<PatientSignedNoteCorrectionResult> body = [call](AuthorizedAttempt attempt) {
        return correctOnce(std::move(attempt), call);
    };

    std::exception_ptr failure;
    std::optional<PatientSignedNoteCorrectionResult> result;
    try {
        // A refused token is the correction's own answer: the clinician
        // confirmed this one request, which is never sent twice.
        QCoro::Task<PatientSignedNoteCorrectionResult> running =
            authorized.run<PatientSignedNoteCorrectionResult>(std::move(body), AuthorizedClient::Retry::none);
        result = co_await std::move(running);
    } catch (...) {
        // Kept rather than rethrown here, so that success and failure both reach the close below.
        failure = std::current_exception();
    }
    // Also when the guard ended the call before the API was made.
    client->close();
    // Passed on unclassified, so the std::logic_error from requireCurrent reaches the caller as it
    // is.
    if (failure)
        std::rethrow_exception(failure);
    const PatientSignedNoteCorrectionResult corrected = *result;
    co_return corrected;
}

} // namespace

PatientSignedNoteCorrectionException::PatientSignedNoteCorrectionException(int status)
    : m_status(status)
    , m_text("Signed note correction failed with status " + std::to_string(status))
{
}

const char *PatientSignedNoteCorrectionException::what() const noexcept
{
    return m_text.c_str();
}

PatientSignedNoteCorrectionApi::PatientSignedNoteCorrectionApi(AuthorizedAttempt attempt)
    : m_attempt(std::move(attempt))
{
    // Called for its exception alone; the result is dropped. It reads m_attempt because the
    // parameter has already been moved from. If this constructor throws, the destructor does not
    // run, and runCorrection's own close ends the client.
    clinicalApiOrigin(m_attempt.api().origin());
    if (!m_attempt.api().client())
        throw std::invalid_argument("The correction needs a client of its own");
}

PatientSignedNoteCorrectionApi::~PatientSignedNoteCorrectionApi()
{
    close();
}

void PatientSignedNoteCorrectionApi::close()
{
    if (const HttpClientPtr &client = m_attempt.api().client())
        client->close();
}

// The strings are taken by value so that they outlast the suspension. As this is a coroutine, a
// refusal is thrown when the task is awaited, not at the call.
QCoro::Task<PatientSignedNoteCorrectionResult>
PatientSignedNoteCorrectionApi::markEnteredInError(QString contentFingerprint, QString encounterId,
                                                   QString noteId, qint64 noteVersion, QString reason,
                                                   QString revisionId)
{
    const QString trimmedReason = reason.trimmed();
    // Blankness is judged on the trimmed reason, but length on the reason as given, in UTF-16
    // units: 1000 letters plus a trailing space make 1001 and are refused.
    if (!isValidIdentifier(encounterId) || !isValidIdentifier(noteId) || noteVersion <= 0
        || !isValidIdentifier(revisionId) || !isSha256Hex(contentFingerprint) || trimmedReason.isEmpty()
        || reason.size() > maxReasonLength)
        throw PatientSignedNoteCorrectionException(400);

    ApiRequest request =
        correctionRequest(contentFingerprint, encounterId, noteId, noteVersion, trimmedReason, revisionId);

    std::exception_ptr failure;
    std::optional<PatientSignedNoteCorrectionResult> result;
    try {
        QCoro::Task<HttpResponse> sending = m_attempt.send(std::move(request));
        const HttpResponse response = co_await std::move(sending);
        // Read inside the try so that a FormatException from parsing is classified too, as 422.
        result = readAnswer(response, encounterId, noteId);
    } catch (...) {
        failure = std::current_exception();
    }
    // rethrowClassified never returns, so result holds a value below.
    if (failure)
        rethrowClassified(failure);
    const PatientSignedNoteCorrectionResult corrected = *result;
    co_return corrected;
}

const Provider<PatientSignedNoteCorrectionExecutor> patientSignedNoteCorrectionExecutorProvider([](Ref &) {
    return std::make_shared<PatientSignedNoteCorrectionExecutor>(
        [](ProviderContainer &container, PatientSignedNoteCorrectionCall call) {
            return runCorrection(&container, std::move(call));
        });
});

} // namespace np
