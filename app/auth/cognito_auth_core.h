#pragma once

#include "foundation/provider.h"
#include "foundation/serial_queue.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

namespace np {

class AuthUrlLauncher;
class IdentityRegistry;
class PreferenceStore;
class SecureKeyValueStore;
class SecureTokenStorage;
class SharedPreferencesLogoutPendingStore;
class TokenSessionCache;
class UrlLauncher;

// The half of signing in that exists once for the whole application and is
// shared by every CognitoAuthService: the hosted sign-in that is pending and
// its poll secret, the one chain in which every write of the signed-in
// identity runs (strictly one after another), the epoch that every sign-out
// advances and the sign-outs in flight, the session copy of the token
// storage, and the stores and browser the services work with.
//
// Created by its provider on the application's identity registry and
// platform services. Work still running holds it, so it outlives the
// container that made it for as long as that work needs it.
class CognitoAuthCore : public QObject {
    Q_OBJECT
public:
    CognitoAuthCore(std::shared_ptr<IdentityRegistry> identity, SecureKeyValueStore &secureStore,
                    PreferenceStore &preferences, UrlLauncher *urlLauncher);
    ~CognitoAuthCore() override;

    IdentityRegistry &identity() const { return *m_identity; }

    // A token storage on the credential store, reading through the session copy.
    std::shared_ptr<SecureTokenStorage> createTokenStorage() const;
    TokenSessionCache &sessionCache() const { return *m_sessionCache; }
    SharedPreferencesLogoutPendingStore logoutPendingStore() const;
    AuthUrlLauncher urlLauncher() const;

    // The hosted sign-in being completed and its poll secret.
    const std::optional<QString> &pendingAuthState() const { return m_pendingAuthState; }
    const std::optional<QString> &pendingPollSecret() const { return m_pendingPollSecret; }
    void setPendingSignIn(QString state, QString pollSecret);
    // Forgets the pending sign-in, and that anyone took it over (sign-out,
    // abandon, the screen giving up on it).
    void clearPendingSignIn();

    // One hosted sign-in can come back two ways at once: the sign-in
    // screen's poll finds it ready while the browser hands the application
    // its link. Exactly one of them completes it, the first to take it over
    // here; the other finds it taken and ends without a request or a word,
    // since the sign-in is not its to finish or to fail.
    //
    // Takes the pending sign-in named `state` over; false when it is not the
    // pending one or another completion already took it.
    bool takeOverPendingSignIn(const QString &state);
    // Whether a completion took the sign-in named `state` over and still
    // runs, or committed its session.
    bool isSignInTakenOver(const QString &state) const;
    // The completion that took `state` over gives it back without having
    // signed anyone in; a sign-in still pending may be completed again.
    void releaseSignInTakeOver(const QString &state);
    // The session of the pending sign-in is committed: the pending state and
    // poll secret go, the record of who took it over stays, so that the
    // other way's late result is still known for the taken sign-in it is.
    void finishPendingSignIn();

    // Advanced by every sign-out, claimed refresh rejection and abandon.
    qint64 authMutationEpoch() const { return m_authMutationEpoch; }
    void advanceAuthMutationEpoch() { ++m_authMutationEpoch; }
    // Sign-outs and rejection cleanups begun and not yet finished.
    int logoutsInFlight() const { return m_logoutsInFlight; }
    void beginLogout() { ++m_logoutsInFlight; }
    void endLogout() { --m_logoutsInFlight; }
    // Completes once no sign-out is in flight any more, whatever their
    // outcomes; at once when none is. What
    // would read or write the signed-in session (a new sign-in, a session
    // taken up from the store) waits here, so it never meets the entries a
    // sign-out is still clearing.
    QCoro::Task<> signOutsSettled();

    // Runs after every mutation queued before it, whatever their outcome;
    // its own failure reaches only its own caller.
    SerialQueue &mutationChain() { return m_mutationChain; }

    // The hosted sign-out page of the last sign-out that owed one when the
    // browser could not open it; none once it has been dealt with. The
    // sign-out itself finished: only the browser's side is left to the user.
    const std::optional<QUrl> &unopenedSignOutAddress() const { return m_unopenedSignOutAddress; }
    void setUnopenedSignOutAddress(QUrl address);
    void clearUnopenedSignOutAddress();

signals:
    void unopenedSignOutAddressChanged();

private:
    std::shared_ptr<IdentityRegistry> m_identity;
    SecureKeyValueStore &m_secureStore;
    PreferenceStore &m_preferences;
    UrlLauncher *m_urlLauncher;
    std::shared_ptr<TokenSessionCache> m_sessionCache;
    std::optional<QString> m_pendingAuthState;
    std::optional<QString> m_pendingPollSecret;
    std::optional<QString> m_takenOverSignIn;
    qint64 m_authMutationEpoch = 0;
    int m_logoutsInFlight = 0;
    SerialQueue m_mutationChain;
    std::optional<QUrl> m_unopenedSignOutAddress;
};

// The application's core. Never invalidated.
extern const Provider<CognitoAuthCore> cognitoAuthCoreProvider;

} // namespace np
