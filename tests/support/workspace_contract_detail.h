#pragma once

// Shared by the files of the workspace contract only.

#include "tests/support/contract_reply.h"

#include <QCryptographicHash>
#include <QMap>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace np::test::workspace_detail {

using Json = nlohmann::ordered_json;

inline ContractReply failure(int status, const char *code, const char *message)
{
    return ContractReply::error(status, code, message);
}

// Export and exchange errors carry the code at the top as well: the export
// client reads "code" and never looks inside "error".
inline ContractReply exportFailure(int status, const char *code, const char *message)
{
    return ContractReply::json(status, {{"code", code}, {"error", {{"code", code}, {"message", message}}}});
}

// An operation's answer is kept by its id: a repeat of the operation gets
// the very bytes of the first answer.
inline std::optional<ContractReply> replayOf(const QMap<QString, QByteArray> &replies,
                                             const QString &operationId)
{
    const auto found = replies.constFind(operationId);
    if (found == replies.constEnd())
        return std::nullopt;
    return ContractReply{200, {{"Content-Type", "application/json"}}, *found};
}

inline ContractReply remember(QMap<QString, QByteArray> &replies, const QString &operationId,
                              const Json &answer)
{
    replies.insert(operationId, QByteArray::fromStdString(answer.dump()));
    return *replayOf(replies, operationId);
}

inline std::string sha256Hex(const std::string &text)
{
    return QCryptographicHash::hash(QByteArray::fromStdString(text), QCryptographicHash::Sha256)
        .toHex()
        .toStdString();
}

inline std::string textOf(const Json &object, const char *key)
{
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

inline bool isText(const Json &object, const char *key)
{
    const auto found = object.find(key);
    return found != object.end() && found->is_string() && !found->get_ref<const std::string &>().empty();
}

inline bool isInteger(const Json &object, const char *key)
{
    const auto found = object.find(key);
    return found != object.end() && found->is_number_integer();
}

inline std::string utf8(const QString &text)
{
    return text.toStdString();
}

// Equal documents whatever the order of their keys.
inline bool sameDocument(const Json &a, const Json &b)
{
    return nlohmann::json::parse(a.dump()) == nlohmann::json::parse(b.dump());
}

// workspace_contract_coding.cpp

// The family's code reference for the date of service of `serviceContext`.
Json referenceFor(const std::string &family, const Json &serviceContext);
// Why a service context ("coding-service-context-v1") cannot be saved, or
// none when it can.
std::optional<const char *> serviceContextProblem(const Json &context);

} // namespace np::test::workspace_detail
