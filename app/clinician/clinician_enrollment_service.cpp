/*
 * Sends the clinician setup requests through the authorized client and turns the answers into
 * enrollments. The public calls only build a request; send adds the time-out, size cap, abort
 * trigger and streaming hooks. The status is judged as soon as the head arrives and the size as
 * chunks come in, then readAnswer checks the complete response and failureOf reduces what went
 * wrong to one kind. m_disposed is tested before, during and after the transfer, so a call cut off
 * by dispose ends as a session failure.
 */
#include "app/clinician/clinician_enrollment_service.h"

#include "app/net/http_transport_exception.h"
#include "app/net/pending_abort_trigger.h"
#include "app/session/session_expired_exception.h"
#include "foundation/format_exception.h"
#include "foundation/json_document.h"

#include <exception>
#include <optional>
#include <utility>

using namespace Qt::StringLiterals;

namespace np {

namespace {

using Json = nlohmann::ordered_json;
using Kind = ClinicianEnrollmentFailureKind;

const QString kCollectionPath = u"/api/v2/clinician-enrollments"_s;
const QString kTooLarge = u"Account response is too large."_s;
const QString kNotAnObject = u"Invalid account response."_s;
const QString kUnexpected = u"Invalid account setup response."_s;

// The statuses whose meaning does not depend on the body.
std::optional<Kind> kindForStatus(int status)
{
    // A status without a case, such as 500, is left to readAnswer, which accepts only 200 and
    // otherwise throws.
    switch (status) {
    case 401:
        return Kind::session;
    case 403:
        return Kind::restricted;
    case 408:
    case 429:
    case 502:
    case 503:
    case 504:
        return Kind::temporary;
    default:
        return std::nullopt;
    }
}

Json purposeDocument()
{
    return Json{{"schemaVersion", "clinician-enrollment-v1"}, {"purpose", "clinician_registration"}};
}

ClinicianEnrollment readAnswer(const HttpResponse &response)
{
    // The order matters: status first, then size, then parsing, so a 401 with an unreadable body
    // is still a session failure.
    if (const auto kind = kindForStatus(response.status))
        throw ClinicianEnrollmentFailure(*kind);
    if (response.body.size() > ClinicianEnrollmentService::maxResponseBytes)
        throw FormatException(kTooLarge);
    const auto document = tryParseJsonDocument(
        response.body, JsonDocumentLimits{.maxBytes = ClinicianEnrollmentService::maxResponseBytes,
                                          .root = JsonRoot::Object});
    if (!document || !document->is_object())
        throw FormatException(kNotAnObject);
    // A 409 with requiredStep "phone" throws the failure carrying phone. With an unknown name, or
    // none, it falls through to the last throw, which failureOf turns into kind invalid.
    if (response.status == 400 || response.status == 409) {
        const auto step = document->find("requiredStep");
        if (step != document->end() && step->is_string()) {
            if (const auto known = requiredStepFromWire(QString::fromStdString(step->get<std::string>())))
                throw ClinicianEnrollmentFailure(Kind::requiredStep, known);
        }
    }
    if (response.status == 200) {
        const auto success = document->find("success");
        const auto enrollment = document->find("enrollment");
        // success must be the boolean true: the string "true" or the number 1 is refused. The type
        // is tested before get<bool>(), which would throw on another type.
        if (success != document->end() && success->is_boolean() && success->get<bool>()
            && enrollment != document->end() && enrollment->is_object())
            return ClinicianEnrollment::fromJson(*enrollment);
    }
    throw FormatException(kUnexpected);
}

// What a call's failure is to the caller. A disposed service answers for
// nobody, whatever else went wrong.
ClinicianEnrollmentFailure failureOf(const std::exception_ptr &error, bool disposed)
{
    // Tested before the exception is looked at, because the abort made by dispose would otherwise
    // be reported as temporary.
    if (disposed)
        return ClinicianEnrollmentFailure(Kind::session);
    try {
        std::rethrow_exception(error);
    } catch (const ClinicianEnrollmentFailure &failure) {
        return failure;
    } catch (const SessionExpiredException &) {
        return ClinicianEnrollmentFailure(Kind::session);
    } catch (const HttpTransportException &) {
        // Time-outs, dropped and refused connections, aborted requests.
        return ClinicianEnrollmentFailure(Kind::temporary);
    } catch (...) {
        return ClinicianEnrollmentFailure(Kind::invalid);
    }
}

} // namespace

ClinicianEnrollmentApi::~ClinicianEnrollmentApi() = default;

std::shared_ptr<ClinicianEnrollmentService> ClinicianEnrollmentService::create(AuthorizedClient client)
{
    // send calls shared_from_this, which needs an owning shared_ptr, so the service is handed out
    // in one from the start.
    return std::shared_ptr<ClinicianEnrollmentService>(new ClinicianEnrollmentService(std::move(client)));
}

ClinicianEnrollmentService::ClinicianEnrollmentService(AuthorizedClient client)
    : m_client(std::move(client))
{
}

ClinicianEnrollmentService::~ClinicianEnrollmentService()
{
    PendingAbortTrigger::abortAll(m_pending);
}

void ClinicianEnrollmentService::dispose()
{
    if (m_disposed)
        return;
    // Set before the abort, so that a send woken by it already sees the service as disposed.
    m_disposed = true;
    PendingAbortTrigger::abortAll(m_pending);
}

QCoro::Task<ClinicianEnrollment> ClinicianEnrollmentService::get()
{
    ApiRequest request = ApiRequest::get(ApiPath(kCollectionPath).literal(u"me")).withoutContentType();
    return send(std::move(request));
}

QCoro::Task<ClinicianEnrollment>
ClinicianEnrollmentService::registerDetails(ClinicianProfessionalDetails details)
{
    // Refused details never leave the device; the refusal reaches the caller
    // through the task like every other failure.
    const Json body = details.toRegistrationJson();
    // The body has been built by now, so details that toRegistrationJson refuses with an exception
    // never reach send.
    ApiRequest request = ApiRequest::post(ApiPath(kCollectionPath), body);
    const ClinicianEnrollment enrollment = co_await send(std::move(request));
    co_return enrollment;
}

QCoro::Task<ClinicianEnrollment> ClinicianEnrollmentService::resume()
{
    return send(ApiRequest::post(ApiPath(kCollectionPath).literal(u"resume"), purposeDocument()));
}

QCoro::Task<ClinicianEnrollment> ClinicianEnrollmentService::retry()
{
    return send(ApiRequest::post(ApiPath(kCollectionPath).literal(u"retry"), purposeDocument()));
}

QCoro::Task<ClinicianEnrollment> ClinicianEnrollmentService::send(ApiRequest request)
{
    // Held until the coroutine ends, so the service and its m_pending outlive the wait even if the
    // caller drops its own pointer.
    const auto self = shared_from_this();
    if (self->m_disposed)
        throw ClinicianEnrollmentFailure(Kind::session);
    // Declared after self and therefore destroyed before it, while m_pending still exists.
    const PendingAbortTrigger pending(self->m_pending);
    // The hooks hold the service weakly, so a callback kept by the client does not prolong its
    // life. A service already gone counts as disposed.
    const std::weak_ptr<ClinicianEnrollmentService> weak = self;

    HttpStreaming streaming;
    // A status that decides alone ends the transfer before its body is read.
    streaming.onHead = [weak](const HttpResponseHead &head) {
        const auto alive = weak.lock();
        if (!alive || alive->m_disposed)
            throw ClinicianEnrollmentFailure(Kind::session);
        if (const auto kind = kindForStatus(head.status))
            throw ClinicianEnrollmentFailure(*kind);
    };
    // Refused before decoding, and before the client's own cap would call it
    // a transport failure.
    streaming.onChunk = [](QByteArrayView chunk, qint64 kept) {
        // A chunk that fills the body to exactly maxResponseBytes passes; one byte more throws.
        // readAnswer applies the same limit to the whole body.
        if (kept + chunk.size() > maxResponseBytes)
            throw FormatException(kTooLarge);
    };
    request.withHeader("Accept", "application/json")
        .withTimeout(timeout)
        .withBodyCap(maxResponseBytes)
        .withAbortTrigger(pending.trigger())
        .withStreaming(std::move(streaming));

    ResponseReader<ClinicianEnrollment> read = [weak](const HttpResponse &response) {
        // Checked again here because dispose may have run between the head and the end of the
        // body.
        const auto alive = weak.lock();
        if (!alive || alive->m_disposed)
            throw ClinicianEnrollmentFailure(Kind::session);
        return readAnswer(response);
    };

    std::exception_ptr error;
    std::optional<ClinicianEnrollment> result;
    try {
        result =
            co_await self->m_client.send(std::move(request), std::move(read), AuthorizedClient::Retry::none);
    } catch (...) {
        error = std::current_exception();
    }
    // m_disposed is read after the wait, so a dispose during the transfer decides the kind
    // whatever exception came back.
    if (error)
        throw failureOf(error, self->m_disposed);
    // An answer that arrived in full is still dropped if the service was disposed meanwhile.
    if (self->m_disposed)
        throw ClinicianEnrollmentFailure(Kind::session);
    const ClinicianEnrollment enrollment = std::move(*result);
    co_return enrollment;
}

const Provider<ClinicianEnrollmentApi> clinicianEnrollmentApiProvider(
    [](Ref &ref) {
        const auto service = ClinicianEnrollmentService::create(*ref.read(authorizedClientProvider));
        // The callback shares ownership, so the service exists until the provider is disposed, and
        // dispose then aborts the calls still pending.
        ref.onDispose([service] { service->dispose(); });
        return service;
    },
    ProviderLifetime::autoDispose);

} // namespace np
