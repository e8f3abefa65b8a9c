#pragma once

namespace np::test {

class ContractBackend;

// GET /api/v2/health answers {"status":"ok"}.
void installHealthContract(ContractBackend &backend);

} // namespace np::test
