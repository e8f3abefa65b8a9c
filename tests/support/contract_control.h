#pragma once

#include "tests/support/contract_fault.h"
#include "tests/support/contract_request.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>

namespace np::test {

class ContractBackend;

// What the control routes of the end-to-end tests share.

// How many requests a control asks to affect: {"times": 1..100}, 1 when
// the body says nothing; none for anything else.
std::optional<int> controlTimes(const ContractRequest &request);

// A fault as a control route describes it: {"kind": "reply" (the default,
// with "status" 400..599 and "code"), "drop", "hold", "malformed" or "delay"
// (with "delayMs" up to 120000)}; none when the description is not one.
std::optional<ContractFault> controlFault(const nlohmann::ordered_json &body);

// The fault routes of one area under `control` ("/contract-control/area"):
//   POST {control}/faults   {"method", "path": a route of the area, concrete or
//        with its "{name}" segments, a fault as `faultOf` reads it (controlFault
//        when none is given), "times": 1..100}: {"injected": body}
//   POST {control}/faults/clear     removes these faults: {"cleared": true}
//   POST {control}/faults/release   answers the requests they hold:
//        {"released": count}
// A path none of `pathPrefixes` starts is refused.
void installFaultControl(
    ContractBackend &backend, const QString &control, const QStringList &pathPrefixes,
    std::function<std::optional<ContractFault>(const nlohmann::ordered_json &)> faultOf = {});

// The control routes' refusal of a request they cannot follow: 400
// {"error": {"code": "INVALID_CONTROL", "message"}}.
ContractReply controlRefusal(const char *message);

} // namespace np::test
