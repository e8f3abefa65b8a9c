#pragma once

#include "app/chart/clinical_facts.h"
#include "app/session/authorized_client.h"
#include "foundation/provider.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <optional>

namespace np {

// The filters of a patient's condition list; each one is sent only when
// given and not empty, in this order.
struct ConditionFilters {
    std::optional<QString> category{};
    std::optional<bool> isActive{};
    std::optional<QString> approvalStatus{};
    std::optional<QString> encounterId{};
};

// Reads one patient's clinical facts, one list at a time, and changes the
// status of one fact. Every call goes through the session's authorised
// client (the guard's one refresh and retry on a refused token).
//
// Reads: GET /api/v2/patients/{patientId}/{list} with the list's filters;
// 200 with "data" as a list is read in the server's order, by the list's
// reader (one malformed fact fails the whole list). "data" of another kind
// raises ApiException 500; another status raises the server's error
// (fallback "FACT_FETCH_FAILED"), without its body or metadata.
//
// Nothing from outside reshapes a path: the patient id must be an
// identifier (FormatException before anything is sent), the fact type one
// of the six lists, and the fact id (FHIR ids may hold ".") goes in as one
// percent-encoded segment, never empty, "." or ".." (std::invalid_argument).
class FactService {
public:
    explicit FactService(AuthorizedClient client);

    QCoro::Task<QList<ConditionFact>> fetchConditions(QString patientId, ConditionFilters filters = {}) const;
    QCoro::Task<QList<ProcedureFact>> fetchProcedures(QString patientId) const;
    QCoro::Task<QList<MedicationFact>> fetchMedications(QString patientId) const;
    QCoro::Task<QList<AllergyFact>> fetchAllergies(QString patientId) const;
    QCoro::Task<QList<ObservationFact>> fetchObservations(QString patientId, QString category) const;
    QCoro::Task<QList<ImmunizationFact>> fetchImmunizations(QString patientId) const;

    // PUT /api/v2/facts/{factType}/{factId} with {"action": action}; the
    // chart sends "activate", "inactivate" or "resolve". An empty action
    // sends nothing and raises ApiException 400. Any 2xx answer is success;
    // another status raises the server's error (fallback
    // "FACT_UPDATE_FAILED").
    QCoro::Task<void> updateFact(QString action, QString factId, QString factType) const;

    // The request each call sends, for callers that read the lists together.
    static ApiRequest listRequest(const QString &patientId, const QString &factType,
                                  const ApiRequest::Query &query);
    static ApiRequest updateRequest(const QString &action, const QString &factId, const QString &factType);

private:
    AuthorizedClient m_client;
};

// The list in "data" of a 200 answer of `factType` for `patientId`: the
// raw resources, each to be read by the list's reader. Throws as the reads
// of FactService do.
nlohmann::ordered_json factListFrom(const HttpResponse &response, const QString &patientId,
                                    const QString &factType);

// The same list read by the reader of its fact type, in the server's order.
template<typename Fact>
QList<Fact> factsFrom(const HttpResponse &response, const QString &patientId, const QString &factType)
{
    const nlohmann::ordered_json list = factListFrom(response, patientId, factType);
    QList<Fact> facts;
    facts.reserve(qsizetype(list.size()));
    for (const nlohmann::ordered_json &resource : list)
        facts.append(Fact::fromJson(resource));
    return facts;
}

// The service on the session's authorised client.
extern const Provider<FactService> factServiceProvider;

} // namespace np
