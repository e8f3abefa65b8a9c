#pragma once

namespace np::test {

class ContractBackend;

// Every subsystem's contract, as the standalone backend serves them. Each
// contract lives in its own file and adds one line here.
void installAllContracts(ContractBackend &backend);

} // namespace np::test
