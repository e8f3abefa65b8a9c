/*
 * Compares two sets of route arguments by value: equal when all three ids match.
 */
#include "app/workspace/canonical_workspace_route_args.h"

namespace np {

bool CanonicalWorkspaceRouteArgs::operator==(const CanonicalWorkspaceRouteArgs &other) const
{
    return noteId == other.noteId && patientId == other.patientId && encounterId == other.encounterId;
}

} // namespace np
