/*
 * Pairs a failure kind with the text what() returns. The public constructor takes that text from
 * textFor, while the protected one lets a derived class word its own; both keep the kind, so
 * handlers can branch on it without reading the text.
 */
#include "app/net/http_transport_exception.h"

namespace np {

namespace {

// The word before the colon is the marker the display sanitiser looks for, so changing it can
// change the sentence shown.
std::string textFor(HttpTransportException::Kind kind)
{
    using Kind = HttpTransportException::Kind;
    switch (kind) {
    case Kind::Network:
        return "SocketException: The connection failed";
    case Kind::Timeout:
        return "TimeoutException: The request did not finish in time";
    case Kind::TlsHandshake:
        return "HandshakeException: The server's certificate is not trusted";
    case Kind::BodyTooLarge:
        return "ResponseTooLargeException: The response body exceeded its size limit";
    case Kind::Aborted:
        return "ClientException: Request aborted";
    case Kind::ClientClosed:
        return "ClientException: HTTP request failed. Client is already closed.";
    case Kind::CleartextBlocked:
        // Used when this kind is raised through the public constructor;
        // CleartextHttpBlockedException passes a longer text.
        return "CleartextHttpBlockedException";
    case Kind::RedirectRefused:
        return "ClientException: Redirect to another origin refused";
    }
    // Reached only by a value outside the enum. Without a `default` above, compilers can warn when
    // a new kind has no case.
    return "HttpTransportException";
}

} // namespace

HttpTransportException::HttpTransportException(Kind kind, np::SourceLocation site)
    : std::runtime_error(textFor(kind))
    , ThrowSite(site)
    , m_kind(kind)
{
}

HttpTransportException::HttpTransportException(Kind kind, const std::string &text, np::SourceLocation site)
    : std::runtime_error(text)
    , ThrowSite(site)
    , m_kind(kind)
{
}

} // namespace np
