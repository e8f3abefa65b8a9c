#pragma once

#include <QList>
#include <QMap>
#include <QString>

#include <nlohmann/json.hpp>

#include <memory>

namespace np::test {

class ContractBackend;
struct ContractReply;
struct ContractRequest;

// The EHR push routes, as a stateful fake:
//   GET  /api/v2/ehr-destinations          {"items": [destination...]}
//   GET  /api/v2/ehr-bindings              {"items": [binding...]}
//   GET  /api/v2/notes/{noteId}/push-status {"items": [delivery...]}
//   POST /api/v2/notes/{noteId}/push       {"push_destinations": [ids], "skip_auto_push": true}
// Every route wants a bearer token (401 otherwise). It starts with three
// destinations: "dest-epic" (active, agreement executed), "dest-cerner"
// (active, agreement pending) and "dest-legacy" (inactive, executed), and
// one binding of the clinician to "dest-epic". A push names known
// destinations that are active with an executed agreement, or is refused
// (422) as a whole; an accepted one (202) records a pending delivery per
// destination.
class EhrContract : public std::enable_shared_from_this<EhrContract> {
public:
    using Json = nlohmann::ordered_json;

    EhrContract();

    void install(ContractBackend &backend);

    // --- Test hooks ---------------------------------------------------------
    void setDestinations(Json destinations) { m_destinations = std::move(destinations); }
    const Json &destinations() const { return m_destinations; }
    // A note's deliveries as the server writes them.
    void setDeliveries(const QString &noteId, Json deliveries)
    {
        m_deliveries.insert(noteId, std::move(deliveries));
    }
    Json deliveries(const QString &noteId) const { return m_deliveries.value(noteId, Json::array()); }
    // The bodies of the accepted pushes, in order.
    const QList<Json> &acceptedPushes() const { return m_accepted; }

    static Json destination(const char *id, const char *name, const char *status, const char *baaStatus);
    static Json delivery(const char *destinationId, const char *status, const char *updatedAt = nullptr);

private:
    ContractReply listDestinations(const ContractRequest &request);
    ContractReply listBindings(const ContractRequest &request);
    ContractReply pushStatus(const ContractRequest &request);
    ContractReply push(const ContractRequest &request);
    bool acceptsPush(const QString &destinationId) const;

    Json m_destinations;
    Json m_bindings;
    QMap<QString, Json> m_deliveries;
    QList<Json> m_accepted;
    int m_pushes = 0;
};

std::shared_ptr<EhrContract> installEhrContract(ContractBackend &backend);

} // namespace np::test
