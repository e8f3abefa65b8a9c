#include "app/session/session_expired_exception.h"

namespace np {

SessionExpiredException::SessionExpiredException()
    : std::runtime_error("SessionExpiredException")
{
}

} // namespace np
