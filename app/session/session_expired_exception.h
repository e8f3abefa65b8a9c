#pragma once

#include "foundation/throw_site.h"

#include "foundation/source_location.h"
#include <exception>
#include <stdexcept>

namespace np {

// No valid token exists, or the signed-in identity changed while the work
// ran. Callers stop quietly; whatever sign-out was due has already happened.
class SessionExpiredException : public std::runtime_error, public ThrowSite {
public:
    SessionExpiredException(np::SourceLocation site = np::SourceLocation::current());
};

// Whether the failure is the session ending, which callers drop without a message.
bool isSessionExpired(const std::exception_ptr &failure);

} // namespace np
