/*
 * Gives the exception a fixed text for handlers that catch std::exception.
 */
#include "app/net/canonical_workspace_superseded.h"

namespace np {

const char *CanonicalWorkspaceSuperseded::what() const noexcept
{
    return "CanonicalWorkspaceSuperseded";
}

} // namespace np
