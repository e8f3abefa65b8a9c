/*
 * Builds the requests that list and update a patient's facts, sends them through the authorized
 * client and turns the answers into typed facts or exceptions. The typed fetches share one
 * coroutine, which builds the request, sends it and hands the response to a reader for that fact
 * type. Arguments are checked while the request is built, so a bad fact type or an empty update
 * fails before anything is sent. Failed statuses become ApiException with a fallback code, and
 * leave out the response body and metadata.
 */
#include "app/chart/fact_service.h"

#include "app/net/api_exception.h"
#include "app/net/http_response.h"
#include "foundation/format_exception.h"
#include "foundation/ref.h"

#include <memory>
#include <stdexcept>
#include <utility>

namespace np {
namespace {

using Json = nlohmann::ordered_json;

// Words for the "received: …" part of the list error. A null pointer stands for a missing key,
// which is kept apart from a JSON null. The default branch covers the integer and floating-point
// types; arrays would land there too, so the caller rules them out first.
QString kindOf(const Json *value)
{
    if (value == nullptr)
        return QStringLiteral("nothing");
    switch (value->type()) {
    case Json::value_t::null:
        return QStringLiteral("null");
    case Json::value_t::object:
        return QStringLiteral("an object");
    case Json::value_t::string:
        return QStringLiteral("text");
    case Json::value_t::boolean:
        return QStringLiteral("a boolean");
    default:
        return QStringLiteral("a number");
    }
}

// An unset filter adds no parameter, while isActive set to false is still sent as "false": unset
// asks for both states, false for inactive ones only.
ApiRequest::Query conditionQuery(const ConditionFilters &filters)
{
    ApiRequest::Query query;
    if (filters.category)
        query.append({QStringLiteral("category"), *filters.category});
    if (filters.isActive)
        query.append({QStringLiteral("isActive"),
                      *filters.isActive ? QStringLiteral("true") : QStringLiteral("false")});
    if (filters.approvalStatus)
        query.append({QStringLiteral("approvalStatus"), *filters.approvalStatus});
    if (filters.encounterId)
        query.append({QStringLiteral("encounterId"), *filters.encounterId});
    return query;
}

// Takes its arguments by value because the coroutine frame must own them while the request is in
// flight; references could dangle once the calling fetch has returned.
template<typename Fact>
QCoro::Task<QList<Fact>> fetchList(AuthorizedClient client, QString patientId, QString factType,
                                   ApiRequest::Query query)
{
    ApiRequest request = FactService::listRequest(patientId, factType, query);
    ResponseReader<QList<Fact>> read = [patientId, factType](const HttpResponse &response) {
        return factsFrom<Fact>(response, patientId, factType);
    };
    co_return co_await client.send<QList<Fact>>(std::move(request), std::move(read));
}

// "." and ".." are refused because URL path handling treats them as steps: an update ending in
// "/.." could resolve to the parent path instead of a fact.
void requireUpdatable(const QString &factId, const QString &factType)
{
    if (!isFactType(factType))
        throw std::invalid_argument("The fact type must name one of the six fact lists");
    if (factId.isEmpty() || factId == QLatin1String(".") || factId == QLatin1String(".."))
        throw std::invalid_argument("A fact id is required");
}

} // namespace

FactService::FactService(AuthorizedClient client)
    : m_client(std::move(client))
{
}

ApiRequest FactService::listRequest(const QString &patientId, const QString &factType,
                                    const ApiRequest::Query &query)
{
    // The type goes into the path as a literal, so it must be a known one before the path is
    // built.
    if (!isFactType(factType))
        throw std::invalid_argument("The fact type must name one of the six fact lists");
    ApiRequest request = ApiRequest::get(
        ApiPath(QStringLiteral("/api/v2/patients")).id(patientId, u"patient id").literal(factType));
    // Filters given as empty text say nothing.
    for (const auto &[key, value] : query) {
        if (!value.isEmpty())
            request.withQuery(key, value);
    }
    return request;
}

ApiRequest FactService::updateRequest(const QString &action, const QString &factId, const QString &factType)
{
    Json body = Json::object();
    if (!action.isEmpty())
        body["action"] = action.toStdString();
    // Tested before the id and type, so an empty action gives this local 400 even when the id is
    // empty as well.
    if (body.empty())
        throw ApiException(400, QStringLiteral("No updates provided for fact %1").arg(factId));
    requireUpdatable(factId, factType);
    return ApiRequest::put(ApiPath(QStringLiteral("/api/v2/facts")).literal(factType).segment(factId), body);
}

// Accepts status 200 alone, then returns the array under "data".
Json factListFrom(const HttpResponse &response, const QString &patientId, const QString &factType)
{
    if (response.status != 200)
        throw ApiException::fromResponse(
            response, QStringLiteral("Failed to fetch %1 for patient %2").arg(factType, patientId),
            ApiException::FromResponseOptions{.fallbackCode = QStringLiteral("FACT_FETCH_FAILED"),
                                              .includeBody = false,
                                              .includeMetadata = false});
    Json document = response.json();
    if (!document.is_object())
        throw FormatException(QStringLiteral("A fact list answer must be a JSON object"));
    const auto data = document.find("data");
    const Json *found = data == document.end() ? nullptr : &*data;
    // {"data": null} ends in "received: null" and {} in "received: nothing"; an empty array passes
    // and gives an empty list.
    if (found == nullptr || !found->is_array())
        throw ApiException(
            500, QStringLiteral("Unexpected response format for %1 endpoint. Expected list, received: %2")
                     .arg(factType, kindOf(found)));
    // The array is part of a local document, so without the move it would be copied whole.
    return std::move(*data);
}

QCoro::Task<QList<ConditionFact>> FactService::fetchConditions(QString patientId,
                                                               ConditionFilters filters) const
{
    return fetchList<ConditionFact>(m_client, std::move(patientId), QString::fromLatin1(kConditionsFactType),
                                    conditionQuery(filters));
}

QCoro::Task<QList<ProcedureFact>> FactService::fetchProcedures(QString patientId) const
{
    return fetchList<ProcedureFact>(m_client, std::move(patientId), QString::fromLatin1(kProceduresFactType),
                                    ApiRequest::Query());
}

QCoro::Task<QList<MedicationFact>> FactService::fetchMedications(QString patientId) const
{
    return fetchList<MedicationFact>(m_client, std::move(patientId),
                                     QString::fromLatin1(kMedicationsFactType), ApiRequest::Query());
}

QCoro::Task<QList<AllergyFact>> FactService::fetchAllergies(QString patientId) const
{
    return fetchList<AllergyFact>(m_client, std::move(patientId), QString::fromLatin1(kAllergiesFactType),
                                  ApiRequest::Query());
}

QCoro::Task<QList<ObservationFact>> FactService::fetchObservations(QString patientId, QString category) const
{
    ApiRequest::Query query;
    // An empty category is dropped by listRequest, which leaves the request unfiltered.
    query.append({QStringLiteral("category"), std::move(category)});
    return fetchList<ObservationFact>(m_client, std::move(patientId),
                                      QString::fromLatin1(kObservationsFactType), std::move(query));
}

QCoro::Task<QList<ImmunizationFact>> FactService::fetchImmunizations(QString patientId) const
{
    return fetchList<ImmunizationFact>(m_client, std::move(patientId),
                                       QString::fromLatin1(kImmunizationsFactType), ApiRequest::Query());
}

// Reaches m_client through the service itself, whereas the fetches hand a copy to their coroutine,
// so the service must stay alive until this task ends.
QCoro::Task<void> FactService::updateFact(QString action, QString factId, QString factType) const
{
    ApiRequest request = updateRequest(action, factId, factType);
    ResponseReader<void> read = [factId, factType](const HttpResponse &response) {
        // Any 2xx counts as success and the body goes unread, so a 204 without content is fine
        // here.
        if (response.status >= 200 && response.status < 300)
            return;
        throw ApiException::fromResponse(
            response, QStringLiteral("Failed to update fact %1 (%2)").arg(factId, factType),
            ApiException::FromResponseOptions{.fallbackCode = QStringLiteral("FACT_UPDATE_FAILED"),
                                              .includeBody = false,
                                              .includeMetadata = false});
    };
    co_await m_client.send<void>(std::move(request), std::move(read));
}

const Provider<FactService> factServiceProvider([](Ref &ref) {
    return std::make_shared<FactService>(*ref.read(authorizedClientProvider));
});

} // namespace np
