#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <memory>

namespace np::test {

class ContractBackend;

// The clinician's key metrics:
//   GET /api/v2/analytics/kpi-cards   {"data": {"cards": [{"label", "value"}]}}
// It wants "Authorization: Bearer <token>" (401 otherwise).
class AnalyticsContract : public std::enable_shared_from_this<AnalyticsContract> {
public:
    using Json = nlohmann::ordered_json;

    static QString kpiCardsPath(); // "/api/v2/analytics/kpi-cards"

    AnalyticsContract();

    void install(ContractBackend &backend);

    // The answer served from now on, as given.
    void setAnswer(Json answer) { m_answer = std::move(answer); }
    static Json demoAnswer();

private:
    Json m_answer;
};

std::shared_ptr<AnalyticsContract> installAnalyticsContract(ContractBackend &backend);

} // namespace np::test
