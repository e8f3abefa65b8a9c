#pragma once

#include "tests/support/contract_fault.h"
#include "tests/support/contract_request.h"

#include <nlohmann/json.hpp>

#include <optional>

namespace np::test {

// What the control routes of the end-to-end tests share.

// How many requests a control asks to affect: {"times": 1..100}, 1 when
// the body says nothing; none for anything else.
std::optional<int> controlTimes(const ContractRequest &request);

// A fault as a control route describes it: {"kind": "reply" (the default,
// with "status" 400..599 and "code"), "drop", "hold", "malformed" or "delay"
// (with "delayMs" up to 120000)}; none when the description is not one.
std::optional<ContractFault> controlFault(const nlohmann::ordered_json &body);

// The control routes' refusal of a request they cannot follow: 400
// {"error": {"code": "INVALID_CONTROL", "message"}}.
ContractReply controlRefusal(const char *message);

} // namespace np::test
