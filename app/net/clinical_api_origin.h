#pragma once

#include <QString>
#include <QUrl>

namespace np {

// The rule every session-bound clinical gateway applies to the API origin it
// is given: a host, no user information, no query and no fragment, over
// "https", or plain "http" only to the loopback names. Anything else raises
// std::invalid_argument "A supported clinical API origin is required", so a
// misconfigured origin fails when the gateway is made, not on the wire.
QUrl clinicalApiOrigin(const QUrl &origin);
QUrl clinicalApiOrigin(const QString &origin);

} // namespace np
