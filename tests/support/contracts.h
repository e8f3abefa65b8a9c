#pragma once

namespace np::test {

class ContractBackend;

// Every subsystem's contract, as the standalone backend serves them. Each
// contract lives in its own file and adds one line here. Tokens of a session
// that ended on the sign-in contract are refused by every route.
//
// `withControlRoutes` adds what the end-to-end tests drive the backend with,
// under "/contract-control/":
//   GET  /contract-control/sessions          every application session:
//        {"sessions": [{"account", "npSessionId", "revoked", "expired"}]}
//   POST /contract-control/sessions/expire   ends every live session as if its
//        time ran out on the server: {"expired": count}
void installAllContracts(ContractBackend &backend, bool withControlRoutes = false);

} // namespace np::test
