#pragma once

#include "app/net/safe_display_exception.h"
#include "foundation/source_location.h"
#include "foundation/throw_site.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <exception>
#include <optional>
#include <string>

namespace np {

// A request of the transient note API that the server (or the client's own
// checks) refused. The server's words reach a screen only through
// safeDisplayMessage, which judges them as every API error's are.
class TransientApiException : public std::exception, public SafeDisplayException, public ThrowSite {
public:
    // What the server said when it said nothing usable.
    static QString fallbackMessage() { return QStringLiteral("Transient API request failed."); }

    TransientApiException(qint64 statusCode, QString message, std::optional<QString> code = std::nullopt,
                          std::optional<nlohmann::ordered_json> body = std::nullopt,
                          np::SourceLocation site = np::SourceLocation::current());

    qint64 statusCode() const { return m_statusCode; }
    const QString &message() const { return m_message; }
    const std::optional<QString> &code() const { return m_code; }
    // The decoded error body; none for the client's own refusals.
    const std::optional<nlohmann::ordered_json> &body() const { return m_body; }

    // "TransientApiException(<status>): <message>". It carries the server's
    // message: for logs, never for a screen.
    QString toString() const;
    const char *what() const noexcept override;

    // The safe sentence of an API error of the same status, message and
    // code, then " Support reference: <trace id>." when the body names one.
    QString safeDisplayMessage() const override;
    // The body's "traceId" (at the top, else inside "error") when it is a
    // string of 6 to 64 letters, digits, "_" or "-" once trimmed: anything
    // else might be text the server never meant for the user.
    std::optional<QString> supportReference() const;
    // The server asks for the operation again under a fresh idempotency key.
    bool retryWithNewIdempotencyKey() const;

private:
    qint64 m_statusCode;
    QString m_message;
    std::optional<QString> m_code;
    std::optional<nlohmann::ordered_json> m_body;
    std::string m_text;
};

} // namespace np
