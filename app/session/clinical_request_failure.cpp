/*
 * Sorts a captured failure by its type, by throwing it again inside a try block, and raises a
 * CanonicalWorkspaceException that carries just a status; a type without a handler leaves the
 * function as it came.
 */
#include "app/session/clinical_request_failure.h"

#include "app/net/api_exception.h"
#include "app/net/canonical_workspace_exception.h"
#include "app/net/http_transport_exception.h"
#include "app/session/session_expired_exception.h"
#include "foundation/format_exception.h"

namespace np {

void rethrowAsClinicalRequestFailure(const std::exception_ptr &failure)
{
    try {
        // The pointer must hold an exception: std::rethrow_exception has no defined behaviour for
        // a null one.
        std::rethrow_exception(failure);
    } catch (const SessionExpiredException &) {
        throw CanonicalWorkspaceException(401);
    } catch (const ApiException &api) {
        // The server's status is kept, so 403 stays 403.
        throw CanonicalWorkspaceException(api.statusCode());
    } catch (const FormatException &) {
        throw CanonicalWorkspaceException(422);
    } catch (const HttpTransportException &transport) {
        // A body over the cap is an answer we refuse, not a network failure.
        throw CanonicalWorkspaceException(transport.kind() == HttpTransportException::Kind::BodyTooLarge ? 422
                                                                                                         : 0);
    }
}

} // namespace np
