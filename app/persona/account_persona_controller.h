#pragma once

#include "app/identity/account_persona.h"
#include "app/identity/account_persona_state.h"
#include "app/identity/auth_state.h"
#include "foundation/provider.h"
#include "foundation/throw_site.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <stdexcept>

namespace np {

class AuthStateNotifier;
class CleanUpEvent;
class CognitoAuthService;
class ProviderContainer;

// A switch refused on this device before anything was changed. It never
// signs anyone out.
class AccountPersonaSwitchBlockedException : public std::runtime_error, public ThrowSite {
public:
    explicit AccountPersonaSwitchBlockedException(QString message,
                                                  np::SourceLocation site = np::SourceLocation::current());
    const QString &message() const { return m_message; }

private:
    QString m_message;
};

// The device's side of a switch: whether one may start, and clearing what
// belongs to the persona being left before the server is asked.
class AccountPersonaClientBoundary {
public:
    virtual ~AccountPersonaClientBoundary() = default;
    // Completes when a switch away from `current` may start; otherwise
    // throws AccountPersonaSwitchBlockedException.
    virtual QCoro::Task<> assertCanSwitch(AccountPersona current, bool clinicalWorkActive) const = 0;
    // Completes once the offline and transcript caches, and what the features
    // keep on the device for the persona (exports, recordings, the recovery
    // journal), are gone; otherwise throws the first failure (what was
    // deleted stays deleted).
    virtual QCoro::Task<> clearPersistentClinicalState() const = 0;
};

class DefaultAccountPersonaClientBoundary final : public AccountPersonaClientBoundary {
public:
    static const QString activeClinicalWorkMessage;     // "Finish or close active clinical work before …"
    static const QString pendingClinicalUploadsMessage; // "Resolve pending clinical uploads before …"

    // What the features check and delete comes from what they subscribed
    // to `switchCleanUp`: work pending there refuses a switch, and their
    // deletions run beside the caches'.
    explicit DefaultAccountPersonaClientBoundary(std::shared_ptr<const CleanUpEvent> switchCleanUp);

    // Only the clinical and administrative personas hold work a switch could
    // strand; leaving the others is never refused.
    static bool guardsClinicalWork(AccountPersona current);

    QCoro::Task<> assertCanSwitch(AccountPersona current, bool clinicalWorkActive) const override;
    QCoro::Task<> clearPersistentClinicalState() const override;

private:
    std::shared_ptr<const CleanUpEvent> m_switchCleanUp;
};

// Moves the signed-in session to another of the account's personas. A
// switch under way keeps the controller that runs it alive.
class AccountPersonaController : public std::enable_shared_from_this<AccountPersonaController> {
public:
    struct Dependencies {
        std::shared_ptr<CognitoAuthService> auth;
        std::shared_ptr<const AccountPersonaClientBoundary> boundary;
        std::function<AuthState()> readAuthState;
        std::shared_ptr<AuthStateNotifier> notifier;
        std::function<bool()> hasActiveClinicalWork;
        // Resets the persona's state holders and invalidates what is loaded
        // per persona, so that it loads again for the new one.
        std::function<void()> resetPersonaScopedState;
        std::function<QCoro::Task<>()> ensureSessionInitialized;
        // Replaces the whole route stack with the sign-in route, which
        // tells the user `reason`.
        std::function<void(const QString &reason)> returnToSignIn;
    };

    explicit AccountPersonaController(Dependencies dependencies);

    // The new persona state once the switch is complete. Open clinical work
    // is asked for again in the turn the clearing starts, so work begun while
    // the stores were checked is refused rather than deleted. Throws
    // AccountPersonaSwitchBlockedException (refused here, nothing changed),
    // AccountPersonaApiException (its message is meant for the user; with
    // reauthRequired the user has been signed out) or another failure.
    QCoro::Task<AccountPersonaState> switchTo(AccountPersona target);

    // Whether `next` is a real rotation of `previous` to `target`.
    static bool isVerifiedRotation(const AccountPersonaState &previous, const AccountPersonaState &next,
                                   AccountPersona target);

    void resetPersonaScopedState() const;

    static const QString sessionRequiredMessage;    // "Sign in again before changing account mode."
    static const QString switchInProgressMessage;   // "An account mode change is already in progress."
    static const QString personaUnavailableMessage; // "That account mode is not available for this account."
    static const QString rotationInvalidMessage;    // "The account mode change could not be verified. …"
    static const QString temporarilyUnavailableMessage; // "Account mode is temporarily unavailable."

private:
    QCoro::Task<AccountPersonaState> switchUnderFailureRule(AuthState before, AccountPersona target);
    QCoro::Task<> failClosed(QString reason);

    Dependencies m_deps;
};

// What a switch resets in `container`: the persona's state holders, then
// the profile, roles, what the features subscribed to reset (the pending
// uploads) and feature flags, each loaded again for the new persona when
// next watched.
void resetPersonaScopedProviders(ProviderContainer &container);

extern const Provider<AccountPersonaClientBoundary> accountPersonaClientBoundaryProvider;
extern const Provider<AccountPersonaController> accountPersonaControllerProvider;

} // namespace np
