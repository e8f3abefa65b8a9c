#include "tests/support/contracts.h"

#include "tests/support/cognito_auth_contract.h"
#include "tests/support/health_contract.h"

namespace np::test {

void installAllContracts(ContractBackend &backend)
{
    installHealthContract(backend);
    installCognitoAuthContract(backend);
}

} // namespace np::test
