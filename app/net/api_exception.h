#pragma once

#include "app/net/safe_display_exception.h"
#include "foundation/throw_site.h"

#include <QString>

#include <nlohmann/json.hpp>

#include "foundation/source_location.h"
#include <exception>
#include <optional>
#include <string>

namespace np {

struct HttpResponse;

// The error of plain REST calls. The server's text reaches a screen only
// through safeDisplayMessage, and only when it looks meant for users.
class ApiException : public std::exception, public SafeDisplayException, public ThrowSite {
public:
    struct FromResponseOptions {
        std::optional<QString> fallbackCode{};
        bool includeBody = true;
        bool includeMetadata = true;
    };

    ApiException(int statusCode, QString message, std::optional<QString> body = std::nullopt,
                 std::optional<QString> code = std::nullopt,
                 nlohmann::ordered_json metadata = nlohmann::ordered_json::object(),
                 np::SourceLocation site = np::SourceLocation::current());

    // Never fails: an undecodable body just leaves the fallbacks in place.
    // The error keeps the site of the caller, which throws it.
    static ApiException fromResponse(const QString &body, const QString &fallbackMessage, int statusCode,
                                     const FromResponseOptions &options,
                                     np::SourceLocation site = np::SourceLocation::current());
    static ApiException fromResponse(const QString &body, const QString &fallbackMessage, int statusCode,
                                     np::SourceLocation site = np::SourceLocation::current());
    static ApiException fromResponse(const HttpResponse &response, const QString &fallbackMessage,
                                     const FromResponseOptions &options,
                                     np::SourceLocation site = np::SourceLocation::current());
    static ApiException fromResponse(const HttpResponse &response, const QString &fallbackMessage,
                                     np::SourceLocation site = np::SourceLocation::current());

    QString safeDisplayMessage() const override;
    QString safeDisplayMessage(const std::optional<QString> &context) const;

    // The safe message of an ApiException, else the generic sentence.
    static QString userMessage(const std::exception_ptr &error);

    int statusCode() const { return m_statusCode; }
    const QString &message() const { return m_message; }
    const std::optional<QString> &body() const { return m_body; }
    const std::optional<QString> &code() const { return m_code; }
    const nlohmann::ordered_json &metadata() const { return m_metadata; }

    // For logs only. The body is withheld: it may carry patient data.
    QString toString() const;
    const char *what() const noexcept override;

private:
    int m_statusCode;
    QString m_message;
    std::optional<QString> m_body;
    std::optional<QString> m_code;
    nlohmann::ordered_json m_metadata;
    std::string m_text;
};

// Whether a server's message reads as written for users: 1 to 280
// characters once trimmed, with a blank, and nothing that looks like a stack
// trace, a database or connection error, or markup.
bool looksLikeClientSafeMessage(const QString &message);

// The JSON object of an error body; none when the body is plain text or a
// document the bounded reader refuses (too large, too deep, a repeated key).
std::optional<nlohmann::ordered_json> decodeErrorBody(const QString &body);

} // namespace np
