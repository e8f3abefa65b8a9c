#pragma once

#include "app/workspace/canonical_workspace_route_args.h"
#include "foundation/provider.h"

#include <QCoro/QCoroTask>
#include <QMetaType>
#include <QString>

#include <functional>
#include <optional>

namespace np {

class AuthState;
class Patient;
class ProviderContainer;

// What a visit of the clinical note workspace came to: whether the route was
// shown, and whether the note was saved or signed while it was.
class CanonicalWorkspaceOpenResult {
    Q_GADGET
    Q_PROPERTY(bool opened MEMBER opened)
    Q_PROPERTY(bool changed MEMBER changed)

public:
    bool opened = false;
    bool changed = false;

    static CanonicalWorkspaceOpenResult notOpened() { return {false, false}; }
    static CanonicalWorkspaceOpenResult openedWithoutChange() { return {true, false}; }
    static CanonicalWorkspaceOpenResult openedWithChange() { return {true, true}; }

    bool operator==(const CanonicalWorkspaceOpenResult &other) const = default;
};

// The session test of the workspace and of its opener: current arguments, and
// a signed-in state that still permits clinical work of their binding.
bool canonicalWorkspaceSessionMatches(const std::optional<CanonicalWorkspaceRouteArgs> &args,
                                      const AuthState &state);

// Loads a patient for the workspace under the session guard (the refresh on
// a 401 and the sign-out on expiry are the guard's).
using CanonicalWorkspacePatientLoader = std::function<QCoro::Task<Patient>(QString patientId)>;
extern const Provider<CanonicalWorkspacePatientLoader> canonicalWorkspacePatientLoaderProvider;

// Pushes the clinical note workspace for `args` once their patient has been
// loaded and found to be theirs and not restricted, and gives what the visit
// came to. `sourceStillCurrent` (none counts as true) tells whether the
// calling screen still shows the same subject; when it or the session stops
// being current the answer is "not opened". A failure is reported to the
// clinician in a snack bar, never with the server's text.
QCoro::Task<CanonicalWorkspaceOpenResult>
openCanonicalWorkspaceWithResult(ProviderContainer &container, CanonicalWorkspaceRouteArgs args,
                                 std::function<bool()> sourceStillCurrent = {});
QCoro::Task<bool> openCanonicalWorkspace(ProviderContainer &container, CanonicalWorkspaceRouteArgs args,
                                         std::function<bool()> sourceStillCurrent = {});

} // namespace np
