#include "tests/support/contracts.h"

#include "tests/support/account_contract.h"
#include "tests/support/cognito_auth_contract.h"
#include "tests/support/health_contract.h"
#include "tests/support/legal_contract.h"
#include "tests/support/notes_api_contract.h"

namespace np::test {

void installAllContracts(ContractBackend &backend)
{
    installHealthContract(backend);
    installCognitoAuthContract(backend);
    installAccountContract(backend);
    installNotesApiContract(backend);
    installLegalContract(backend);
}

} // namespace np::test
