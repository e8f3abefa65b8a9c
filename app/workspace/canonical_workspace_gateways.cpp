/*
 * Gives both gateway classes their defaulted destructors, defined out of line.
 */
#include "app/workspace/canonical_workspace_gateways.h"

namespace np {

CanonicalWorkspaceSigningGateway::~CanonicalWorkspaceSigningGateway() = default;

CanonicalCodingGateway::~CanonicalCodingGateway() = default;

} // namespace np
