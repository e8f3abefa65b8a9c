#pragma once

#include <stdexcept>

namespace np {

// No valid token exists, or the signed-in identity changed while the work
// ran. Callers stop quietly; whatever sign-out was due has already happened.
class SessionExpiredException : public std::runtime_error {
public:
    SessionExpiredException();
};

} // namespace np
