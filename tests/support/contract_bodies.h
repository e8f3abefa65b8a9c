#pragma once

#include "tests/support/contract_reply.h"
#include "tests/support/contract_request.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace np::test {

// What the sign-in service's small routes share: the request's body when it
// is a JSON object, a text member of it, and the refusal of a request that
// carries no bearer token.
inline std::optional<nlohmann::ordered_json> objectBody(const ContractRequest &request)
{
    nlohmann::ordered_json body =
        nlohmann::ordered_json::parse(request.body.constBegin(), request.body.constEnd(), nullptr, false);
    if (body.is_discarded() || !body.is_object())
        return std::nullopt;
    return body;
}

inline std::optional<QString> textIn(const nlohmann::ordered_json &body, const char *key)
{
    const auto found = body.find(key);
    if (found == body.end() || !found->is_string())
        return std::nullopt;
    return QString::fromStdString(found->get<std::string>());
}

inline ContractReply missingBearerToken()
{
    return ContractReply::error(401, "UNAUTHORIZED", "Missing bearer token");
}

} // namespace np::test
