#pragma once

#include "app/session/auth_session_state.h"
#include "foundation/provider.h"
#include "platform/app_lifecycle.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

namespace np {

class CognitoAuthService;
class Clock;

namespace detail {
// What the manager's work holds on to across its waits (defined with it).
struct AuthSessionCore;
} // namespace detail

// Keeps a signed-in session alive and ends it when it must end: hands out a
// usable access token (one refresh at a time), refreshes ahead of expiry
// (again after a growing pause when a background refresh failed while the
// token still works), warns and then signs out after inactivity, enforces
// the session's age limits and watches the application lifecycle. All
// timing is on the project's clock and timer factory.
//
// Created by its provider, which it asks for the signed-in state; it then
// follows that state, bootstraps the stored session and observes the
// lifecycle of the application's platform services. An ended session is
// announced on the application's SessionEvents. When the provider drops
// it, it is disposed: its timers stop, a running refresh completes with none
// and every later call does nothing.
class AuthSessionManager : public QObject {
    Q_OBJECT
public:
    struct Options {
        // Null: one of its own, on the application's sign-in core.
        std::shared_ptr<CognitoAuthService> authService;
        // A shared device: a long absence and the end of the application sign out.
        bool sharedDeviceMode = true;
        std::chrono::seconds sharedDeviceResumeReauthThreshold{900};
    };

    explicit AuthSessionManager(Ref &ref, QObject *parent = nullptr);
    AuthSessionManager(Ref &ref, Options options, QObject *parent = nullptr);
    ~AuthSessionManager() override;

    const AuthSessionState &state() const;

    // A usable access token, or none when there is no session to use. Never
    // fails: a failure ends in none and the state's lastError.
    QCoro::Task<std::optional<QString>> ensureValidToken(bool force = false);
    // User activity now: restarts the idle clock and hides the idle warning.
    void recordActivity();
    // Runs the bootstrap of the stored session and waits for it.
    QCoro::Task<> ensureInitialized();
    // The forced sign-out with the hosted sign-out page.
    QCoro::Task<> forceLogout();

    // The lifecycle observer; called for every change the platform reports.
    void didChangeAppLifecycleState(AppLifecycleState state);

signals:
    void stateChanged();

private:
    std::shared_ptr<detail::AuthSessionCore> d;
};

// Kept for the life of the container; rebuilt only when invalidated.
extern const Provider<AuthSessionManager> authSessionManagerProvider;

} // namespace np
