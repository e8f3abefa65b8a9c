#include "app/session/session_expired_exception.h"

namespace np {

SessionExpiredException::SessionExpiredException(std::source_location site)
    : std::runtime_error("SessionExpiredException")
    , ThrowSite(site)
{
}

} // namespace np
