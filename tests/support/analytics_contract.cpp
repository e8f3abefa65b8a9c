/*
 * Answers one GET route with key metric cards held in memory, so that a client can be tested
 * without a real server. The demo cards are served until setAnswer replaces them.
 */
#include "tests/support/analytics_contract.h"

#include "tests/support/contract_backend.h"

namespace np::test {

QString AnalyticsContract::kpiCardsPath()
{
    return QStringLiteral("/api/v2/analytics/kpi-cards");
}

AnalyticsContract::AnalyticsContract()
    : m_answer(demoAnswer())
{
}

AnalyticsContract::Json AnalyticsContract::demoAnswer()
{
    return {{"data",
             {{"cards", Json::array({{{"label", "Notes signed this week"}, {"value", 42}},
                                     {{"label", "Average note time (min)"}, {"value", 12.5}},
                                     {{"label", "Open drafts"}, {"value", 3}}})}}}};
}

void AnalyticsContract::install(ContractBackend &backend)
{
    const auto self = shared_from_this();
    // The handler's shared pointer keeps the contract alive as long as the route. It reads
    // m_answer at each request, so a later setAnswer shows in the next reply.
    backend.route("GET", kpiCardsPath(), [self](const ContractRequest &request) {
        const std::optional<QString> token = request.bearerToken();
        if (!token || token->isEmpty())
            return ContractReply::json(401, {{"error", "Unauthorized"}});
        return ContractReply::json(200, self->m_answer);
    });
}

std::shared_ptr<AnalyticsContract> installAnalyticsContract(ContractBackend &backend)
{
    auto contract = std::make_shared<AnalyticsContract>();
    contract->install(backend);
    return contract;
}

} // namespace np::test
