/*
 * Registers a health route that gives the same fixed 200 answer whatever the request holds.
 */
#include "tests/support/health_contract.h"

#include "tests/support/contract_backend.h"

namespace np::test {

void installHealthContract(ContractBackend &backend)
{
    backend.route("GET", QStringLiteral("/api/v2/health"), [](const ContractRequest &) {
        return ContractReply::json(200, {{"status", "ok"}});
    });
}

} // namespace np::test
