#pragma once

#include "foundation/throw_site.h"

#include "foundation/source_location.h"
#include <stdexcept>

namespace np {

// A request that produced no usable answer. The text form starts with the
// marker the display sanitiser recognises, so even code that only sees the
// text picks the right sentence; it never carries the URL, headers or body.
class HttpTransportException : public std::runtime_error, public ThrowSite {
public:
    enum class Kind {
        Network,          // refused, reset, dropped, unreachable, not connected in time
        Timeout,          // the caller's time-out for the whole request ran out
        TlsHandshake,     // the server's certificate chain did not reach a pinned certificate
        BodyTooLarge,     // the answer was larger than the caller's cap
        Aborted,          // the caller's abort trigger fired
        ClientClosed,     // the client was closed before or while sending
        CleartextBlocked, // a plain "http" URL
        RedirectRefused,  // a redirect would have carried credentials to another origin
    };

    explicit HttpTransportException(Kind kind, np::SourceLocation site = np::SourceLocation::current());

    Kind kind() const { return m_kind; }

protected:
    HttpTransportException(Kind kind, const std::string &text,
                           np::SourceLocation site = np::SourceLocation::current());

private:
    Kind m_kind;
};

} // namespace np
