/*
 * Recognises the session's end inside a stored failure by rethrowing it and seeing which handler
 * catches it.
 */
#include "app/session/session_expired_exception.h"

namespace np {

SessionExpiredException::SessionExpiredException(np::SourceLocation site)
    : std::runtime_error("SessionExpiredException")
    , ThrowSite(site)
{
}

bool isSessionExpired(const std::exception_ptr &failure)
{
    // std::rethrow_exception must not be given a null pointer.
    if (!failure)
        return false;
    try {
        std::rethrow_exception(failure);
    } catch (const SessionExpiredException &) {
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace np
