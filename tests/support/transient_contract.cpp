#include "tests/support/transient_contract.h"

#include "tests/support/contract_backend.h"

#include "foundation/iso_instant.h"

namespace np::test {

namespace {

std::string instant(const QDateTime &at)
{
    return formatInstant(at).toStdString();
}

} // namespace

TransientContract::Json TransientContract::demoSessions(const QDateTime &now)
{
    return Json::array({
        {{"id", "tn-draft-1"},
         {"status", "draft"},
         {"noteTemplate", "soap"},
         {"generationStatus", "completed"},
         {"hasUsableDraft", true},
         {"hasCapturedConversation", true},
         {"isConversionStaged", false},
         {"isConverted", false},
         {"createdAt", instant(now.addSecs(-3600))},
         {"expiresAt", instant(now.addSecs(20 * 3600))}},
        {{"id", "tn-converted-1"},
         {"status", "draft"},
         {"noteTemplate", "consult"},
         {"isConverted", true},
         {"createdAt", instant(now.addSecs(-7200))},
         {"expiresAt", instant(now.addSecs(10 * 3600))}},
        {{"id", "tn-expired-1"},
         {"status", "draft"},
         {"noteTemplate", "discharge"},
         {"createdAt", instant(now.addDays(-2))},
         {"expiresAt", instant(now.addSecs(-60))}},
    });
}

void TransientContract::installControlRoutes(ContractBackend &backend)
{
    const auto self = shared_from_this();
    backend.route(
        "POST", QStringLiteral("/contract-control/transient-notes"), [self](const ContractRequest &request) {
            const auto body = request.objectBody();
            if (!body || !body->contains("sessions") || !body->at("sessions").is_array())
                return ContractReply::json(400, {{"error", "the body must be {\"sessions\": [...]}"}});
            self->m_sessions = body->at("sessions");
            return ContractReply::json(200, {{"sessions", self->m_sessions.size()}});
        });
}

std::shared_ptr<TransientContract> installTransientContract(ContractBackend &backend)
{
    auto contract = std::make_shared<TransientContract>();
    contract->m_sessions = TransientContract::demoSessions(QDateTime::currentDateTimeUtc());
    const std::weak_ptr<TransientContract> weak = contract;
    backend.route("GET", QStringLiteral("/api/v2/transient-notes"), [weak](const ContractRequest &) {
        const auto self = weak.lock();
        const TransientContract::Json sessions = self ? self->sessions() : TransientContract::Json::array();
        return ContractReply::json(
            200,
            {{"success", true},
             {"data", {{"sessions", sessions}, {"serverNow", instant(QDateTime::currentDateTimeUtc())}}}});
    });
    return contract;
}

} // namespace np::test
