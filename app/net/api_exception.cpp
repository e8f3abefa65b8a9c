/*
 * Turns a failed HTTP answer into an exception that keeps the server's details apart from what a
 * user may be shown. Building it searches the JSON body for a message and a code in several places
 * and falls back to the caller's values. Showing it goes the other way: a known code picks a fixed
 * sentence, then a few statuses may pass the server's own message through a filter, and otherwise
 * the status picks the sentence. The text for logs gives the length of the body instead of its
 * content.
 */
#include "app/net/api_exception.h"

#include "app/net/http_response.h"
#include "foundation/json_document.h"

#include <QRegularExpression>

#include <array>

namespace np {

namespace {

const QString unexpectedSentence = QStringLiteral("An unexpected error occurred. Please try again.");

// Error bodies worth reading are a few lines; a larger one is kept as text.
constexpr JsonDocumentLimits kErrorBodyLimits{.maxBytes = 1024 * 1024};

// An entry as trimmed text; none when it is missing, null or blank.
std::optional<QString> valueOf(const nlohmann::ordered_json &object, const char *key)
{
    // Callers may pass a null value, as fromResponse does when the body has no error object; it
    // simply has no entries.
    if (!object.is_object())
        return std::nullopt;
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::nullopt;
    // Strings are taken without their quotes, while other values are printed as JSON, so a numeric
    // code 42 reads as "42".
    const QString text =
        it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString::fromStdString(it->dump());
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

bool isMachineCode(const QString &text)
{
    // One letter and up to 63 further characters, 64 in all. "NOT_FOUND" passes and "Not found"
    // fails on its space. The \z anchor, unlike $, does not accept a trailing line feed.
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z][A-Za-z0-9_-]{0,63}\\z"));
    return pattern.match(text).hasMatch();
}

// None means the code has no sentence of its own, and the caller goes on to the message or the
// status. Upper-casing the code makes the lookup ignore letter case.
std::optional<QString> safeMessageForCode(const QString &code)
{
    const QString upper = code.toUpper();
    if (upper == QLatin1String("LEGAL_ACCEPTANCE_REQUIRED"))
        return QStringLiteral("Legal agreement acceptance is required before continuing.");
    if (upper == QLatin1String("INVALID_LEGAL_ACCEPTANCE_ID"))
        return QStringLiteral("Legal agreement acceptance must be completed again before continuing.");
    if (upper == QLatin1String("LAST_PASSKEY_WITHOUT_TOTP"))
        return QStringLiteral(
            "You can't remove your only passkey while this account has no authenticator app. "
            "Add a second passkey or set up an authenticator app first.");
    if (upper == QLatin1String("TOKEN_EXPIRED") || upper == QLatin1String("SESSION_EXPIRED"))
        return QStringLiteral("Your session has expired. Please sign in again.");
    if (upper == QLatin1String("TRANSIENT_PATIENT_WRITE_RESTRICTED"))
        return QStringLiteral("This patient is available for viewing only. Choose a patient for whom you can "
                              "currently add a note.");
    if (upper == QLatin1String("FORBIDDEN"))
        return QStringLiteral("You do not have permission to perform this action.");
    if (upper == QLatin1String("NOT_FOUND"))
        return QStringLiteral("The requested resource was not found.");
    if (upper == QLatin1String("RATE_LIMIT_EXCEEDED"))
        return QStringLiteral("Too many requests. Please wait a moment and try again.");
    return std::nullopt;
}

QString safeMessageForStatus(int status)
{
    switch (status) {
    case 400:
        return QStringLiteral("The request could not be completed. Please check your input.");
    case 401:
        return QStringLiteral("Authentication required. Please sign in again.");
    case 403:
        return QStringLiteral("You do not have permission to perform this action.");
    case 404:
        return QStringLiteral("The requested resource was not found.");
    case 409:
        return QStringLiteral("This action conflicts with the current account state.");
    case 413:
        return QStringLiteral("The file or data is too large.");
    case 422:
        return QStringLiteral("The request could not be processed. Please check your input.");
    case 429:
        return QStringLiteral("Too many requests. Please wait a moment and try again.");
    case 500:
        return QStringLiteral("A server error occurred. Please try again later.");
    case 501:
        return QStringLiteral("This feature is not yet available (501).");
    case 502:
        return QStringLiteral("The server is temporarily unavailable. Please try again.");
    case 503:
        return QStringLiteral("The service is temporarily unavailable. Please try again later.");
    case 504:
        return QStringLiteral("The request timed out. Please try again.");
    default:
        break;
    }
    // Statuses without a case are grouped by range: 507 gives the server sentence with its number
    // and 418 the request sentence. Anything below 400, such as 302, falls through to the general
    // sentence.
    if (status >= 505)
        return QStringLiteral("A server error occurred (%1). Please try again later.").arg(status);
    if (status >= 400)
        return QStringLiteral("The request failed (%1). Please try again.").arg(status);
    return unexpectedSentence;
}

} // namespace

// A heuristic filter that prefers to reject: a refused message only means that the status sentence
// is shown instead.
bool looksLikeClientSafeMessage(const QString &message)
{
    const QString trimmed = message.trimmed();
    if (trimmed.isEmpty() || trimmed.size() > 280)
        return false;
    // The markers must be in lower case because they are searched for in the lowered text. They
    // match inside words too, so "haystack" is refused for containing "stack".
    static const std::array<QLatin1String, 9> markers = {
        QLatin1String("exception"), QLatin1String("stack"),     QLatin1String("econn"),
        QLatin1String("postgres"),  QLatin1String("sqlstate"),  QLatin1String("at object."),
        QLatin1String("<html"),     QLatin1String("traceback"), QLatin1String("node_modules"),
    };
    const QString lower = trimmed.toLower();
    for (const auto &marker : markers) {
        if (lower.contains(marker))
            return false;
    }
    // A sentence has a space between words, so a bare token such as "INVALID_INPUT" is not shown.
    return trimmed.contains(QLatin1Char(' '));
}

// The text for what() is composed once here from toString(), which reads the status, code, message
// and body. Those members must therefore be declared ahead of m_text, since members are
// initialised in declaration order. Metadata that is not an object is replaced by an empty one, so
// readers can look up keys without checking the type.
ApiException::ApiException(int statusCode, QString message, std::optional<QString> body,
                           std::optional<QString> code, nlohmann::ordered_json metadata,
                           np::SourceLocation site)
    : ThrowSite(site)
    , m_statusCode(statusCode)
    , m_message(std::move(message))
    , m_body(std::move(body))
    , m_code(std::move(code))
    , m_metadata(metadata.is_object() ? std::move(metadata) : nlohmann::ordered_json::object())
    , m_text(toString().toStdString())
{
}

ApiException ApiException::fromResponse(const QString &body, const QString &fallbackMessage, int statusCode,
                                        const FromResponseOptions &options, np::SourceLocation site)
{
    // Starts as an empty object so that the lookups below find nothing when the body cannot be
    // decoded, and the fallbacks apply.
    nlohmann::ordered_json decoded = nlohmann::ordered_json::object();
    bool hasObject = false;
    if (auto parsed = decodeErrorBody(body)) {
        decoded = std::move(*parsed);
        hasObject = true;
    }

    nlohmann::ordered_json errorObject;
    std::optional<QString> errorText;
    if (hasObject) {
        const auto it = decoded.find("error");
        if (it != decoded.end() && it->is_object())
            errorObject = *it;
        else if (it != decoded.end() && it->is_string())
            errorText = valueOf(decoded, "error"); // a blank text leaves the fallback, as elsewhere
    }

    // The most specific place wins: the error object's message, its diagnostics, the top-level
    // message, then an "error" given as plain text. Blank entries count as missing, so the search
    // moves on past them.
    std::optional<QString> message = valueOf(errorObject, "message");
    if (!message)
        message = valueOf(errorObject, "diagnostics");
    if (!message)
        message = valueOf(decoded, "message");
    if (!message)
        message = errorText;

    std::optional<QString> code = valueOf(errorObject, "code");
    if (!code)
        code = valueOf(decoded, "code");
    // A plain "error" text can serve as both. For {"error":"NOT_FOUND"} message and code are each
    // "NOT_FOUND", whereas {"error":"Not found"} gives only a message and leaves the code to the
    // fallback.
    if (!code && errorText && isMachineCode(errorText->trimmed()))
        code = errorText->trimmed();
    if (!code)
        code = options.fallbackCode;

    // The body and the decoded metadata are attached only when the options ask for them; the
    // message and code are taken from them either way.
    return ApiException(statusCode, message.value_or(fallbackMessage),
                        options.includeBody ? std::optional<QString>(body) : std::nullopt, code,
                        options.includeMetadata ? decoded : nlohmann::ordered_json::object(), site);
}

ApiException ApiException::fromResponse(const QString &body, const QString &fallbackMessage, int statusCode,
                                        np::SourceLocation site)
{
    return fromResponse(body, fallbackMessage, statusCode, FromResponseOptions{}, site);
}

ApiException ApiException::fromResponse(const HttpResponse &response, const QString &fallbackMessage,
                                        const FromResponseOptions &options, np::SourceLocation site)
{
    return fromResponse(response.text(), fallbackMessage, response.status, options, site);
}

ApiException ApiException::fromResponse(const HttpResponse &response, const QString &fallbackMessage,
                                        np::SourceLocation site)
{
    return fromResponse(response, fallbackMessage, FromResponseOptions{}, site);
}

QString ApiException::safeDisplayMessage() const
{
    return safeDisplayMessage(std::nullopt);
}

QString ApiException::safeDisplayMessage(const std::optional<QString> &context) const
{
    const QString prefix = context ? *context + QStringLiteral(": ") : QString();
    // The code is tried before the status because it is more precise: a 409 with
    // LAST_PASSKEY_WITHOUT_TOTP explains the passkey, not just a conflict.
    if (m_code) {
        if (auto sentence = safeMessageForCode(*m_code))
            return prefix + *sentence;
    }
    // Only these statuses let the server's wording through, and only if it passes the filter. For
    // a 403 or 500 the message is never shown, however harmless it reads.
    if ((m_statusCode == 400 || m_statusCode == 409 || m_statusCode == 422)
        && looksLikeClientSafeMessage(m_message))
        return prefix + m_message.trimmed();
    return prefix + safeMessageForStatus(m_statusCode);
}

QString ApiException::userMessage(const std::exception_ptr &error)
{
    try {
        // A null pointer must not be rethrown, so it skips to the general sentence, as does an
        // exception of any other type.
        if (error)
            std::rethrow_exception(error);
    } catch (const ApiException &apiError) {
        return apiError.safeDisplayMessage();
    } catch (...) {
    }
    return unexpectedSentence;
}

QString ApiException::toString() const
{
    const QString body =
        m_body ? QStringLiteral("<%1 characters withheld>").arg(m_body->size()) : QStringLiteral("null");
    // The four values go into one arg() call, which fills the places in a single pass. With
    // chained calls, a message containing "%4" would have the body text put inside it.
    return QStringLiteral("ApiException(statusCode: %1, code: %2, message: %3, body: %4)")
        .arg(QString::number(m_statusCode), m_code.value_or(QStringLiteral("null")), m_message, body);
}

const char *ApiException::what() const noexcept
{
    // The pointer refers to the exception's own string and is valid only as long as that object
    // lives. Nothing is composed here, which lets the function be noexcept.
    return m_text.c_str();
}

std::optional<nlohmann::ordered_json> decodeErrorBody(const QString &body)
{
    if (body.isEmpty())
        return std::nullopt;
    return tryParseJsonDocument(body.toUtf8(), kErrorBodyLimits);
}

} // namespace np
