/*
 * Holds a route's answer as plain data, with small builders that pair the body with its content
 * type.
 */
#pragma once

#include <QByteArray>
#include <QList>

#include <nlohmann/json.hpp>

#include <utility>

namespace np::test {

// What a route answers.
struct ContractReply {
    int status = 200;
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;

    static ContractReply json(int status, const nlohmann::ordered_json &document)
    {
        // By default dump() throws when a string in the document is not valid UTF-8.
        return {status, {{"Content-Type", "application/json"}}, QByteArray::fromStdString(document.dump())};
    }
    // The backend's error form: {"error": {"code", "message"}}.
    static ContractReply error(int status, const char *code, const char *message)
    {
        return json(status, {{"error", {{"code", code}, {"message", message}}}});
    }
    static ContractReply text(int status, QByteArray body, QByteArray contentType = "text/plain")
    {
        // The body is not parsed, so ContractFault::status() can label any bytes as JSON.
        return {status, {{"Content-Type", std::move(contentType)}}, std::move(body)};
    }
};

} // namespace np::test
