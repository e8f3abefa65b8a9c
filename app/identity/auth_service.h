#pragma once

#include "app/identity/auth_identity_binding.h"
#include "app/identity/clinical_workspace_binding.h"

#include <QObject>
#include <QString>

#include <optional>
#include <set>

namespace np {

// Signals of the identity registry. Both are delivered synchronously inside
// the call that changed the identity: binding listeners first (during the
// republish), then invalidation listeners.
class AuthServiceEvents : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
signals:
    // The published clinical binding is now another object (or none).
    void clinicalWorkspaceBindingChanged();
    // The identity changed; carries the new invalidation count.
    void localAuthInvalidation(qint64 count);
};

// The one process-wide record of who is signed in. Never instantiated; all
// members are static and live on the UI thread.
class AuthService {
public:
    AuthService() = delete;

    static std::optional<QString> accessToken();
    static std::optional<QString> idToken();
    static std::optional<QString> refreshToken();
    static std::optional<QString> userId();
    static std::optional<QString> sessionId();
    static std::optional<QString> persona();
    static std::optional<int> personaVersion();
    static qint64 tokenGeneration();
    static qint64 identityGeneration();
    static qint64 localAuthInvalidationCount();
    static qint64 identityTransitionSequence();

    static bool isAuthenticated();
    static bool isIdentityTransitionActive();
    static AuthIdentityBinding captureIdentityBinding();
    static bool isCurrentIdentity(const AuthIdentityBinding &binding);
    // The published binding (null when none).
    static ClinicalWorkspaceBindingPtr clinicalWorkspaceBinding();
    // Signals for binding changes and local invalidations.
    static AuthServiceEvents &events();

    static void setTokens(std::optional<QString> accessToken, std::optional<QString> idToken,
                          std::optional<QString> refreshToken);
    static void setUserId(std::optional<QString> userId);
    static void setSessionBinding(std::optional<QString> persona, std::optional<int> personaVersion,
                                  std::optional<QString> sessionId);
    static qint64 beginIdentityTransition();
    static void endIdentityTransition(qint64 transition);
    static void clearAuth();

    // Back to the empty state of a new process, without emitting; for tests.
    static void resetForTesting();

private:
    static void publishClinicalWorkspaceBinding();
    static void markIdentityBoundaryChanged();
    static void emitInvalidation();
};

// Open clinical work (an editor, a running capture) that a persona switch
// must not pull the identity out from under. Owners are compared by address.
class ClinicalWorkActivityRegistry {
public:
    ClinicalWorkActivityRegistry() = delete;
    static void enter(const void *owner);
    static void leave(const void *owner);
    static bool hasActiveWork();

    // No open work, as in a new process; for tests.
    static void resetForTesting();
};

} // namespace np
