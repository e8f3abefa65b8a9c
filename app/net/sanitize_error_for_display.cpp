#include "app/net/sanitize_error_for_display.h"

#include "app/net/api_exception.h"
#include "app/net/http_transport_exception.h"
#include "app/net/safe_display_exception.h"
#include "foundation/format_exception.h"

#include <string_view>

namespace np {

namespace {

const QString networkSentence = QStringLiteral("Network error. Please check your connection and try again.");
const QString timeoutSentence = QStringLiteral("The request timed out. Please try again.");
const QString tlsSentence = QStringLiteral("Secure connection failed. Please try again.");
const QString formatSentence = QStringLiteral("Invalid data format. Please try again.");
const QString unexpectedSentence = QStringLiteral("An unexpected error occurred. Please try again.");
const QString tooLargeSentence = QStringLiteral("The response was too large to read.");

QString sentenceForText(std::string_view text)
{
    const auto has = [text](std::string_view marker) { return text.find(marker) != std::string_view::npos; };
    if (has("SocketException") || has("ClientException"))
        return networkSentence;
    if (has("TimeoutException"))
        return timeoutSentence;
    if (has("HandshakeException") || has("TlsException"))
        return tlsSentence;
    if (has("ResponseTooLargeException"))
        return tooLargeSentence;
    return unexpectedSentence;
}

// A request that got no usable answer is a network failure to the user,
// whatever the transport's own reason was: a refused plain "http" address
// included. Time-outs and failed handshakes keep their own sentences, and so
// does an answer past the body cap: it arrived, the connection is fine, and
// checking it would not help.
QString sentenceForTransport(const HttpTransportException &error)
{
    switch (error.kind()) {
    case HttpTransportException::Kind::Timeout:
        return timeoutSentence;
    case HttpTransportException::Kind::TlsHandshake:
        return tlsSentence;
    case HttpTransportException::Kind::BodyTooLarge:
        return tooLargeSentence;
    default:
        return networkSentence;
    }
}

// The error a REST service raises for a failed transport: status 0 with
// this code. Its status alone would read as an unexpected error.
bool isTransportApiFailure(const ApiException &error)
{
    return error.statusCode() == 0 && error.code() == QLatin1String("NETWORK_REQUEST_FAILED");
}

QString sentenceFor(const std::exception &error)
{
    if (const auto *apiError = dynamic_cast<const ApiException *>(&error);
        apiError && isTransportApiFailure(*apiError))
        return networkSentence;
    if (const auto *safe = dynamic_cast<const SafeDisplayException *>(&error))
        return safe->safeDisplayMessage();
    // Every document from outside is read by parseJsonDocument, whose
    // refusals (malformed, truncated, too large or too deep) are all this.
    if (dynamic_cast<const FormatException *>(&error))
        return formatSentence;
    if (const auto *transport = dynamic_cast<const HttpTransportException *>(&error))
        return sentenceForTransport(*transport);
    return sentenceForText(error.what());
}

} // namespace

QString sanitizeErrorForDisplay(const std::exception &error, const std::optional<QString> &context)
{
    const QString prefix = context ? *context + QStringLiteral(". ") : QString();
    return prefix + sentenceFor(error);
}

QString sanitizeErrorForDisplay(const std::exception_ptr &error, const std::optional<QString> &context)
{
    const QString prefix = context ? *context + QStringLiteral(". ") : QString();
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const std::exception &caught) {
        return prefix + sentenceFor(caught);
    } catch (const SafeDisplayException &safe) {
        return prefix + safe.safeDisplayMessage();
    } catch (...) {
    }
    return prefix + unexpectedSentence;
}

QString sessionExpiredDisplayText()
{
    return QStringLiteral("Session expired. Please log in again.");
}

} // namespace np
