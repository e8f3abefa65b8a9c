/*
 * Defines the gateways' virtual destructors out of line, the only members here with a body.
 */
#include "app/workspace/workspace_gateways.h"

namespace np {

CanonicalWorkspaceSigningGateway::~CanonicalWorkspaceSigningGateway() = default;

CanonicalCodingGateway::~CanonicalCodingGateway() = default;

} // namespace np
