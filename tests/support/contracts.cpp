#include "tests/support/contracts.h"

#include "tests/support/health_contract.h"

namespace np::test {

void installAllContracts(ContractBackend &backend)
{
    installHealthContract(backend);
}

} // namespace np::test
