/*
 * Fetches, creates and deletes encounters over the REST API. Each call pairs a function that
 * builds the request with one that reads the response, and the service hands both to the
 * authorized client together with its retry setting. The readers check status and shape before
 * Encounter::fromJson sees the data, and they throw when the reply does not fit. Deletion is
 * stricter: the identity that asked must still be current before sending and again when the reply
 * is read. The free functions at the end run the same calls with the client from a provider
 * container.
 */
#include "app/encounters/encounter_service.h"

#include "app/encounters/rest_envelope.h"
#include "app/identity/auth_service.h"
#include "app/net/api_exception.h"
#include "foundation/format_exception.h"
#include "foundation/identifiers.h"
#include "foundation/iso_instant.h"
#include "foundation/json_document.h"
#include "foundation/provider_container.h"

#include <QRegularExpression>

#include <stdexcept>

namespace np {
namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

constexpr auto kTimeout = 15s;
constexpr auto kGetTimeout = 10s;
// Sent as the limit and expected back in the pagination, so the request and the check change
// together.
constexpr int kPageLimit = 24;
constexpr qsizetype kDeleteBodyLimit = 65536;

ApiPath encountersPath()
{
    return ApiPath(QStringLiteral("/api/v2/encounters"));
}

ApiPath encounterPath(const QString &encounterId)
{
    return encountersPath().id(encounterId, u"encounter id");
}

[[noreturn]] void invalidOpenEncounters()
{
    throw FormatException(QStringLiteral("Open encounter response is invalid"));
}

bool isInteger(const Json &value)
{
    return value.is_number_integer();
}

ApiRequest openEncountersRequest()
{
    ApiRequest request = ApiRequest::get(encountersPath());
    request.withQuery(QStringLiteral("status"), QStringLiteral("open"))
        .withQuery(QStringLiteral("page"), QStringLiteral("1"))
        .withQuery(QStringLiteral("limit"), QString::number(kPageLimit))
        .withTimeout(kTimeout);
    return request;
}

// The server's page must be exactly the first page of at most 24 open or
// in-progress encounters; anything else could hide encounters from the list.
OpenEncounters openEncountersFrom(const HttpResponse &response)
{
    // A 401 is passed on with its own code, which keeps a lost session apart from a failed fetch.
    if (response.status != 200) {
        throw RestEnvelope::failure(response, QStringLiteral("Failed to fetch open encounters"),
                                    response.status == 401 ? QStringLiteral("UNAUTHORIZED")
                                                           : QStringLiteral("OPEN_ENCOUNTERS_FETCH_FAILED"));
    }
    // value() throws on anything but an object, hence the is_object test first. Comparing with
    // Json(true) lets a missing flag, the text "true" or the number 1 fail as an invalid response,
    // without a type error from the library.
    const Json body = response.json();
    if (!body.is_object() || body.value("success", Json()) != Json(true))
        invalidOpenEncounters();
    const Json data = body.value("data", Json());
    const Json pagination = body.value("pagination", Json());
    if (!data.is_array() || !pagination.is_object())
        invalidOpenEncounters();
    const Json page = pagination.value("page", Json());
    const Json limit = pagination.value("limit", Json());
    const Json totalPages = pagination.value("totalPages", Json());
    // The integer tests stand before get<qint64>() because that call throws the library's own
    // exception for a non-number. The limit is compared as a JSON number, so 24 and 24.0 both
    // match.
    if (!isInteger(page) || page.get<qint64>() != 1 || !limit.is_number() || limit != Json(kPageLimit)
        || !isInteger(totalPages) || totalPages.get<qint64>() < 0)
        invalidOpenEncounters();
    // Zero pages together with entries is a contradiction, so neither figure can be relied on.
    if (totalPages.get<qint64>() == 0 && !data.empty())
        invalidOpenEncounters();
    if (data.size() > std::size_t(kPageLimit))
        invalidOpenEncounters();
    OpenEncounters result;
    for (const Json &element : data) {
        if (!element.is_object())
            invalidOpenEncounters();
        Encounter encounter = Encounter::fromJson(element);
        // One entry with another status refuses the whole response; dropping it would silently
        // shorten the list. An entry without a status has already become "open" in
        // Encounter::fromJson and passes.
        if (encounter.status != QLatin1String("open") && encounter.status != QLatin1String("in-progress"))
            invalidOpenEncounters();
        result.encounters.append(std::move(encounter));
    }
    // Further pages are reported, not fetched: totalPages 1 gives false, 2 gives true.
    result.hasMore = totalPages.get<qint64>() > 1;
    return result;
}

// The date goes out with its time of day, whereas Encounter::toJson writes just the calendar date.
ApiRequest createRequest(const QDateTime &date, const QString &patientId, const QString &primaryProviderId)
{
    const Json body = {{"patientId", patientId.toStdString()},
                       {"primaryProviderId", primaryProviderId.toStdString()},
                       {"date", formatLenientDateTime(date).toStdString()},
                       {"type", "office_visit"},
                       {"status", "open"}};
    return ApiRequest::post(encountersPath(), body).withTimeout(kTimeout);
}

Encounter createdFrom(const HttpResponse &response)
{
    // Creation must answer 201; even a 200 is treated as a failure.
    if (response.status != 201)
        throw RestEnvelope::failure(response, QStringLiteral("Failed to create encounter"),
                                    QStringLiteral("ENCOUNTER_CREATE_FAILED"));
    const Json body = RestEnvelope::object(response);
    const Json data = body.value("data", Json());
    // Two kinds of bad reply are kept apart: data of the wrong type is a format error, while a
    // missing success flag or missing data falls through to the error below, which quotes the
    // response.
    if (body.value("success", Json()) == Json(true) && !data.is_null()) {
        if (!data.is_object())
            throw FormatException(QStringLiteral("Encounter data must be an object"));
        return Encounter::fromJson(data);
    }
    throw RestEnvelope::plainError(QStringLiteral("Invalid response format: ") + response.text());
}

// No value means that there is no encounter to show: a 404, or a 200 whose success flag is not
// true or whose data is null. Other statuses throw, so a server failure is not mistaken for a
// missing encounter.
std::optional<Encounter> encounterFrom(const HttpResponse &response)
{
    if (response.status == 404)
        return std::nullopt;
    if (response.status != 200)
        throw RestEnvelope::plainError(QStringLiteral("Failed to get encounter: ")
                                       + QString::number(response.status));
    const Json body = RestEnvelope::object(response);
    const Json data = body.value("data", Json());
    if (body.value("success", Json()) != Json(true) || data.is_null())
        return std::nullopt;
    if (!data.is_object())
        throw FormatException(QStringLiteral("Encounter data must be an object"));
    return Encounter::fromJson(data);
}

// The path becomes /api/v2/encounters/patient/ followed by the patient id.
ApiRequest patientEncountersRequest(const QString &patientId)
{
    ApiRequest request = ApiRequest::get(encountersPath().literal(u"patient").id(patientId, u"patient id"));
    request.withQuery(QStringLiteral("status"), QStringLiteral("open"))
        .withQuery(QStringLiteral("limit"), QStringLiteral("3"))
        .withTimeout(kTimeout);
    return request;
}

QList<Encounter> patientEncountersFrom(const HttpResponse &response)
{
    if (response.status != 200) {
        const Json body = response.json();
        // The server's own message is preferred. Without one, a status of 500 reads "Failed to
        // fetch encounters: 500".
        throw RestEnvelope::plainError(
            RestEnvelope::textIn(body, "message")
                .value_or(QStringLiteral("Failed to fetch encounters: ") + QString::number(response.status)));
    }
    // An answer that holds no readable list is a failure, never "no open
    // encounters": a chart that says so sends the clinician to start a new
    // encounter beside the open one.
    const Json body = RestEnvelope::object(response);
    const Json data = body.value("data", Json());
    if (body.value("success", Json()) != Json(true) || !data.is_array())
        throw FormatException(QStringLiteral("Patient encounter response is invalid"));
    QList<Encounter> encounters;
    // One entry that is not an object fails the whole list, for the same reason: a shortened list
    // could hide an open encounter.
    for (const Json &element : data) {
        if (!element.is_object())
            throw FormatException(QStringLiteral("Encounter data must be an object"));
        encounters.append(Encounter::fromJson(element));
    }
    return encounters;
}

// A deletion the caller cannot confirm under the identity that asked for it
// must not be reported as done for whoever is signed in now.
void requireSameIdentity(const AuthIdentityBinding &binding)
{
    // Both tests are needed: while a change of identity is under way the call is refused even if
    // the binding still compares as current. The error carries the same status and code as a lost
    // session.
    if (AuthService::isIdentityTransitionActive() || !AuthService::isCurrentIdentity(binding))
        throw ApiException(401, QStringLiteral("Clinical session changed"), std::nullopt,
                           QStringLiteral("UNAUTHORIZED"));
}

// No value stands for a reply too large, unreadable or not a JSON object, and the callers treat
// these alike. The size is tested before parsing: 65536 bytes are still read, 65537 are not.
std::optional<Json> deleteReplyBody(const HttpResponse &response)
{
    if (response.body.size() > kDeleteBodyLimit)
        return std::nullopt;
    try {
        Json body = parseJsonDocument(response.body, kDeleteBodyLimit);
        if (body.is_object())
            return body;
    } catch (const FormatException &) {
        // An unreadable answer confirms nothing; the fallback code stands.
    }
    return std::nullopt;
}

// Looks for a code at the top level, then inside "error", but goes there just when the first is
// missing or null. A top-level code of 42 therefore gives the fallback at once.
QString deleteFailureCode(const std::optional<Json> &body)
{
    // One capital letter and up to 63 more characters, so 64 at most. "ENCOUNTER_NOT_FOUND" is
    // kept and "not_found" becomes the fallback.
    static const QRegularExpression pattern(QStringLiteral("^[A-Z][A-Z0-9_]{0,63}\\z"));
    const QString fallback = QStringLiteral("ENCOUNTER_DELETE_FAILED");
    if (!body)
        return fallback;
    Json code = body->value("code", Json());
    if (code.is_null()) {
        const Json error = body->value("error", Json());
        if (error.is_object())
            code = error.value("code", Json());
    }
    if (!code.is_string())
        return fallback;
    const QString text = QString::fromStdString(code.get<std::string>());
    return pattern.match(text).hasMatch() ? text : fallback;
}

// Returning normally means confirmed, and that takes both a 200 and a success flag of true.
void confirmDeletion(const HttpResponse &response)
{
    const std::optional<Json> body = deleteReplyBody(response);
    if (response.status == 200 && body && body->value("success", Json()) == Json(true))
        return;
    const QString message = QStringLiteral("Encounter deletion could not be confirmed");
    // An exception carrying status 200 would look like a success, so an unconfirmed 200 is thrown
    // as 502. A 409 keeps its status and, if readable, the server's code.
    if (response.status == 200)
        throw ApiException(502, message, std::nullopt, QStringLiteral("ENCOUNTER_DELETE_RESPONSE_INVALID"));
    throw ApiException(response.status, message, std::nullopt, deleteFailureCode(body));
}

ApiRequest deleteRequest(const QString &encounterId)
{
    // Checked before anything is sent. A bad id is the caller's mistake, so it is a
    // std::invalid_argument and not an ApiException.
    if (!isValidIdentifier(encounterId))
        throw std::invalid_argument("A saved encounter is required");
    return ApiRequest::deleteResource(encounterPath(encounterId)).withTimeout(kTimeout);
}

} // namespace

// One retry setting serves all calls of the service, creation and deletion included.
EncounterService::EncounterService(AuthorizedClient client, AuthorizedClient::Retry retry)
    : m_client(std::move(client))
    , m_retry(retry)
{
}

QCoro::Task<OpenEncounters> EncounterService::fetchOpenEncounters() const
{
    co_return co_await m_client.send<OpenEncounters>(openEncountersRequest(), openEncountersFrom, m_retry);
}

// The parameters are taken by value so that the coroutine owns its copies while it runs; with
// references it could outlive the caller's objects.
QCoro::Task<Encounter> EncounterService::createEncounter(QDateTime date, QString patientId,
                                                         QString primaryProviderId) const
{
    ApiRequest request = createRequest(date, patientId, primaryProviderId);
    co_return co_await m_client.send<Encounter>(std::move(request), createdFrom, m_retry);
}

QCoro::Task<std::optional<Encounter>> EncounterService::getEncounterById(QString encounterId) const
{
    ApiRequest request = ApiRequest::get(encounterPath(encounterId)).withTimeout(kGetTimeout);
    co_return co_await m_client.send<std::optional<Encounter>>(std::move(request), encounterFrom, m_retry);
}

QCoro::Task<QList<Encounter>> EncounterService::fetchEncountersForPatient(QString patientId) const
{
    ApiRequest request = patientEncountersRequest(patientId);
    co_return co_await m_client.send<QList<Encounter>>(std::move(request), patientEncountersFrom, m_retry);
}

// The order matters. The id is checked while building the request, then the identity is captured
// and tested, so nothing is sent during a change of identity.
QCoro::Task<void> EncounterService::deleteEncounter(QString encounterId) const
{
    ApiRequest request = deleteRequest(encounterId);
    const AuthIdentityBinding binding = AuthService::captureIdentityBinding();
    requireSameIdentity(binding);
    ResponseReader<void> confirm = [binding](const HttpResponse &response) {
        // Tested before the reply is looked at. If somebody else is signed in by then, the result
        // is a 401 whatever the server answered, although the encounter may already be deleted.
        requireSameIdentity(binding);
        confirmDeletion(response);
    };
    co_await m_client.send<void>(std::move(request), std::move(confirm), m_retry);
}

// Turns a failed deletion into words for the user, choosing by the code of an ApiException. The
// error is rethrown because that is how an exception_ptr gives up its type; the null test comes
// first since rethrowing a null one is undefined.
QString EncounterService::deleteFailureMessage(const std::exception_ptr &error)
{
    std::optional<QString> code;
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const ApiException &api) {
        code = api.code();
    } catch (...) {
    }
    // An empty optional equals none of these codes, so other exception types and a null error
    // reach the last message.
    if (code == QLatin1String("ENCOUNTER_IMMUTABLE"))
        return QStringLiteral("This encounter contains finalized work and cannot be deleted.");
    if (code == QLatin1String("ENCOUNTER_DELETE_BLOCKED")
        || code == QLatin1String("ENCOUNTER_DELETE_CONFLICT"))
        return QStringLiteral("This encounter cannot be deleted right now. Refresh and try again.");
    if (code == QLatin1String("ENCOUNTER_NOT_FOUND"))
        return QStringLiteral("This encounter is no longer available. Refresh your open items.");
    // Also covers codes without a message of their own, such as UNAUTHORIZED or the fallback
    // ENCOUNTER_DELETE_FAILED. It speaks of confirmation because the encounter may in fact be
    // gone.
    return QStringLiteral("Deletion could not be confirmed. Refresh before trying again.");
}

// No retry setting is passed here or in the functions below, so the constructor's default applies.
QCoro::Task<QList<Encounter>> fetchEncountersForPatient(ProviderContainer &container, QString patientId)
{
    return EncounterService(*container.read(authorizedClientProvider))
        .fetchEncountersForPatient(std::move(patientId));
}

QCoro::Task<OpenEncounters> fetchOpenEncounters(ProviderContainer &container)
{
    return EncounterService(*container.read(authorizedClientProvider)).fetchOpenEncounters();
}

QCoro::Task<Encounter> createEncounter(ProviderContainer &container, QDateTime date, QString patientId,
                                       QString primaryProviderId)
{
    return EncounterService(*container.read(authorizedClientProvider))
        .createEncounter(std::move(date), std::move(patientId), std::move(primaryProviderId));
}

QCoro::Task<std::optional<Encounter>> getEncounterById(ProviderContainer &container, QString encounterId)
{
    return EncounterService(*container.read(authorizedClientProvider))
        .getEncounterById(std::move(encounterId));
}

// An id that deleteRequest rejects surfaces when the returned task is awaited, not from this call.
QCoro::Task<void> deleteEncounter(ProviderContainer &container, QString encounterId)
{
    return EncounterService(*container.read(authorizedClientProvider))
        .deleteEncounter(std::move(encounterId));
}

} // namespace np
