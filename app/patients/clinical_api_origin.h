#pragma once

#include <QString>

namespace np {

// The origins a clinical gateway talks to: HTTPS with a host, or plain HTTP
// to this machine's loopback names; never with user info, a query or a
// fragment. Throws std::invalid_argument "A supported clinical API origin is
// required" for anything else.
void requireClinicalApiOrigin(const QString &origin);

} // namespace np
