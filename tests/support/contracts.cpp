#include "tests/support/contracts.h"

#include "tests/support/account_contract.h"
#include "tests/support/cognito_auth_contract.h"
#include "tests/support/contract_backend.h"
#include "tests/support/health_contract.h"
#include "tests/support/legal_contract.h"
#include "tests/support/notes_api_contract.h"

namespace np::test {

namespace {

using Json = nlohmann::ordered_json;

void installControlRoutes(ContractBackend &backend, const std::shared_ptr<CognitoAuthContract> &auth)
{
    backend.route("GET", QStringLiteral("/contract-control/sessions"), [auth](const ContractRequest &) {
        Json sessions = Json::array();
        for (const auto &session : auth->sessions()) {
            sessions.push_back({{"account", CognitoAuthContract::label(session.account).toStdString()},
                                {"npSessionId", session.npSessionId.toStdString()},
                                {"revoked", session.revoked},
                                {"expired", session.expired}});
        }
        return ContractReply::json(200, {{"sessions", std::move(sessions)}});
    });
    backend.route("POST", QStringLiteral("/contract-control/sessions/expire"),
                  [auth](const ContractRequest &) {
                      int expired = 0;
                      for (const auto &session : auth->sessions()) {
                          if (session.revoked || session.expired)
                              continue;
                          auth->expireSession(session.npSessionId);
                          ++expired;
                      }
                      return ContractReply::json(200, {{"expired", expired}});
                  });
}

} // namespace

void installAllContracts(ContractBackend &backend, bool withControlRoutes)
{
    installHealthContract(backend);
    const auto auth = installCognitoAuthContract(backend);
    installAccountContract(backend);
    installNotesApiContract(backend);
    installLegalContract(backend);
    const std::weak_ptr<CognitoAuthContract> issuer = auth;
    backend.setBearerGate([issuer](const QString &token) {
        const auto contract = issuer.lock();
        return contract && contract->accessTokenEnded(token);
    });
    if (withControlRoutes)
        installControlRoutes(backend, auth);
}

} // namespace np::test
