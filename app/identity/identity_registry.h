#pragma once

#include "app/identity/auth_identity_binding.h"
#include "app/identity/clinical_workspace_binding.h"
#include "foundation/installed.h"
#include "foundation/provider.h"
#include "foundation/secret_text.h"

#include <QObject>
#include <QString>

#include <optional>
#include <set>

namespace np {

// The one record of who is signed in, for the whole application: tokens,
// user, server session and persona, the counters that tell identities apart,
// the persona switches under way, the published clinical binding and the
// clinical work that is open. Lives on the UI thread. The tokens are held
// as secret texts, so clearing or replacing them wipes them (once no other
// holder shares them).
//
// The shell creates it (through its provider) and installs it, so that the
// static names of AuthService and ClinicalWorkActivityRegistry speak for it;
// a test installs one of its own.
class IdentityRegistry : public QObject, public Installed<IdentityRegistry> {
    Q_OBJECT
public:
    explicit IdentityRegistry(QObject *parent = nullptr);
    ~IdentityRegistry() override;

    const std::optional<SecretText> &accessToken() const { return m_accessToken; }
    const std::optional<SecretText> &idToken() const { return m_idToken; }
    const std::optional<SecretText> &refreshToken() const { return m_refreshToken; }
    const std::optional<QString> &userId() const { return m_userId; }
    const std::optional<QString> &sessionId() const { return m_sessionId; }
    const std::optional<QString> &persona() const { return m_persona; }
    const std::optional<int> &personaVersion() const { return m_personaVersion; }
    qint64 tokenGeneration() const { return m_tokenGeneration; }
    qint64 identityGeneration() const { return m_identityGeneration; }
    qint64 localAuthInvalidationCount() const { return m_localAuthInvalidationCount; }
    qint64 identityTransitionSequence() const { return m_identityTransitionSequence; }

    bool isAuthenticated() const;
    bool isIdentityTransitionActive() const { return !m_activeIdentityTransitions.empty(); }
    AuthIdentityBinding captureIdentityBinding() const;
    bool isCurrentIdentity(const AuthIdentityBinding &binding) const;
    // Work started for `identity` on behalf of the clinical `owner` may go
    // on: no identity transition runs, `identity` is still signed in, the
    // published binding has `owner`'s owner, and that owner is the user.
    bool isClinicalOwnerCurrent(const AuthIdentityBinding &identity,
                                const ClinicalWorkspaceBindingPtr &owner) const;
    // The published binding (null when none).
    const ClinicalWorkspaceBindingPtr &clinicalWorkspaceBinding() const { return m_clinicalWorkspaceBinding; }

    // The tokens replaced are wiped unless another holder still shares them.
    void setTokens(std::optional<SecretText> accessToken, std::optional<SecretText> idToken,
                   std::optional<SecretText> refreshToken);
    void setUserId(std::optional<QString> userId);
    void setSessionBinding(std::optional<QString> persona, std::optional<int> personaVersion,
                           std::optional<QString> sessionId);
    qint64 beginIdentityTransition();
    void endIdentityTransition(qint64 transition);
    void clearAuth();

    // Open clinical work (an editor, a running capture) that a persona switch
    // must not pull the identity out from under. Owners are compared by address.
    void enterClinicalWork(const void *owner);
    void leaveClinicalWork(const void *owner);
    bool hasActiveClinicalWork() const { return !m_activeWorkOwners.empty(); }

signals:
    // Both are delivered synchronously inside the call that changed the
    // identity: binding listeners first (during the republish), then
    // invalidation listeners.
    // The published clinical binding is now another object (or none).
    void clinicalWorkspaceBindingChanged();
    // The identity changed; carries the new invalidation count.
    void localAuthInvalidation(qint64 count);

private:
    void publishClinicalWorkspaceBinding();
    void markIdentityBoundaryChanged();

    std::optional<SecretText> m_accessToken;
    std::optional<SecretText> m_idToken;
    std::optional<SecretText> m_refreshToken;
    std::optional<QString> m_userId;
    std::optional<QString> m_sessionId;
    std::optional<QString> m_persona;
    std::optional<int> m_personaVersion;
    qint64 m_tokenGeneration = 0;
    qint64 m_identityGeneration = 0;
    qint64 m_localAuthInvalidationCount = 0;
    qint64 m_identityTransitionSequence = 0;
    std::set<qint64> m_activeIdentityTransitions;
    ClinicalWorkspaceBindingPtr m_clinicalWorkspaceBinding;
    std::set<const void *> m_activeWorkOwners;
};

// The application's registry. Never invalidated: identities come and go
// inside it.
extern const Provider<IdentityRegistry> identityRegistryProvider;

} // namespace np
