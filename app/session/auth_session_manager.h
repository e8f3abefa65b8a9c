#pragma once

#include "foundation/provider.h"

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

struct AuthSessionState {
    std::optional<QDateTime> accessTokenExpiry;
    bool isRefreshing = false;
    std::optional<QString> lastError;
    std::optional<QDateTime> lastActivityAt;
    bool isActive = false;
    std::optional<QDateTime> sessionIssuedAt;
    bool idleWarningVisible = false;
};

// Keeps a signed-in session alive and ends it when it must end: hands out a
// usable access token (one refresh at a time), refreshes ahead of expiry,
// warns and then signs out after inactivity, enforces the session's age
// limits and watches the application lifecycle. All timing is on the
// project's clock and timer factory.
class AuthSessionManager : public QObject {
    Q_OBJECT
public:
    struct Options {
        std::shared_ptr<CognitoAuthService> authService; // null: a new one
        bool sharedDeviceMode = true;
        std::chrono::seconds sharedDeviceResumeReauthThreshold{900};
    };

    explicit AuthSessionManager(Ref &ref, QObject *parent = nullptr);
    AuthSessionManager(Ref &ref, Options options, QObject *parent = nullptr);
    ~AuthSessionManager() override;

    const AuthSessionState &state() const;

    // A usable access token, or none when there is no session to use.
    QCoro::Task<std::optional<QString>> ensureValidToken(bool force = false);
    void recordActivity();
    QCoro::Task<> ensureInitialized();
    // The forced sign-out with the hosted sign-out page.
    QCoro::Task<> forceLogout();

signals:
    void stateChanged();

private:
    struct Private;
    std::shared_ptr<Private> d;
};

// Kept for the life of the container; rebuilt only when invalidated.
extern const Provider<AuthSessionManager> authSessionManagerProvider;

} // namespace np
