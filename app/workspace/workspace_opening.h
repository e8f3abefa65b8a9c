#pragma once

#include "app/workspace/workspace_route_args.h"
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

// Opening the clinical note workspace for `args` from a screen: the checks
// before its route is shown and the reading of what the visit came to. The
// screen's view-model pushes the route and tells the clinician when the note
// could not be opened. `sourceStillCurrent` (none counts as true) tells
// whether the calling screen still shows the same subject; when it or the
// session stops being current the visit counts as "not opened".
class CanonicalWorkspaceOpening {
public:
    enum class Access {
        // The patient is theirs and not restricted: show the route.
        granted,
        // The session or the calling screen moved on: nothing to show or say.
        stale,
        // The note cannot be opened here; say so (unopenedText) while current.
        refused,
    };

    CanonicalWorkspaceOpening(ProviderContainer &container, CanonicalWorkspaceRouteArgs args,
                              std::function<bool()> sourceStillCurrent = {});

    const CanonicalWorkspaceRouteArgs &args() const { return m_args; }
    // The session and the calling screen are still the ones that asked.
    bool isCurrent() const;
    // Loads the patient; a failure is `refused`, never with the server's text.
    QCoro::Task<Access> check() const;
    // What the visit came to, from the value the route was popped with.
    CanonicalWorkspaceOpenResult visited(const QVariant &popped) const;

    static QString unopenedText();

private:
    ProviderContainer *m_container;
    CanonicalWorkspaceRouteArgs m_args;
    std::function<bool()> m_sourceStillCurrent;
};

// Shows the note's workspace once the opening's checks pass and waits for the
// clinician to leave it; a note that cannot be opened is said so (a snack
// bar) while the opening is still current.
QCoro::Task<CanonicalWorkspaceOpenResult> openCanonicalWorkspace(CanonicalWorkspaceOpening opening);

} // namespace np
