#pragma once

#include "app/identity/auth_identity_binding.h"
#include "app/identity/clinical_workspace_binding.h"
#include "app/identity/identity_registry.h"

#include <QString>

#include <optional>

namespace np {

// Who is signed in, by the names the whole application uses: a thin façade
// over the installed IdentityRegistry (asking with none installed is a
// programming error). Code that is handed the registry uses it directly.
class AuthService {
public:
    AuthService() = delete;

    static std::optional<SecretText> accessToken();
    static std::optional<SecretText> idToken();
    static std::optional<SecretText> refreshToken();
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
    static IdentityRegistry &events();

    static void setTokens(std::optional<SecretText> accessToken, std::optional<SecretText> idToken,
                          std::optional<SecretText> refreshToken);
    static void setUserId(std::optional<QString> userId);
    static void setSessionBinding(std::optional<QString> persona, std::optional<int> personaVersion,
                                  std::optional<QString> sessionId);
    static qint64 beginIdentityTransition();
    static void endIdentityTransition(qint64 transition);
    static void clearAuth();
};

// Open clinical work (an editor, a running capture) that a persona switch
// must not pull the identity out from under; a façade over the installed
// registry. Owners are compared by address.
class ClinicalWorkActivityRegistry {
public:
    ClinicalWorkActivityRegistry() = delete;
    static void enter(const void *owner);
    static void leave(const void *owner);
    static bool hasActiveWork();
};

} // namespace np
