#pragma once

#include <QDateTime>

#include <nlohmann/json.hpp>

#include <memory>

namespace np::test {

class ContractBackend;

// The clinician's transient notes: GET /api/v2/transient-notes answers the
// list with the server's clock. The demo has one draft in progress, one
// converted and one expired, so only the first counts as open work.
class TransientContract : public std::enable_shared_from_this<TransientContract> {
public:
    using Json = nlohmann::ordered_json;

    // The three demo sessions, their deadlines counted from `now`.
    static Json demoSessions(const QDateTime &now);

    void setSessions(Json sessions) { m_sessions = std::move(sessions); }
    const Json &sessions() const { return m_sessions; }

    // POST /contract-control/transient-notes {"sessions": [...]} replaces the list.
    void installControlRoutes(ContractBackend &backend);

private:
    friend std::shared_ptr<TransientContract> installTransientContract(ContractBackend &backend);
    Json m_sessions = Json::array();
};

std::shared_ptr<TransientContract> installTransientContract(ContractBackend &backend);

} // namespace np::test
