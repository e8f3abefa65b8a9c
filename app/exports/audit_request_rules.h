#pragma once

#include "app/net/http_response.h"

#include <QString>

#include <exception>

namespace np {

class ProviderContainer;

// What the audit endpoints ("/api/audit/…") share: they are asked only with
// a token in hand, read only a 200, and every failure reaches the caller as
// one plain sentence after its prefix.

// Whether the signed-in state holds a token to send.
bool hasAuditToken(ProviderContainer &container);

// A 401 is ApiException(401, "Unauthorized"); any status but 200 is
// `failedPrefix` followed by the status.
void requireAuditSuccess(const HttpResponse &response, const QString &failedPrefix);

// The text that follows an operation's prefix for `failure`: never an
// address or a server's body. `refusedToken`: the server refused the token
// the guard then gave up on.
QString auditFailureReason(const std::exception_ptr &failure, const QString &failedPrefix, bool refusedToken);

// "Authentication required"
QString auditAuthenticationRequired();

} // namespace np
