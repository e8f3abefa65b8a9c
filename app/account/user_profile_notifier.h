#pragma once

#include "app/account/user_profile.h"
#include "app/net/api_request.h"
#include "app/net/http_response.h"
#include "foundation/async_value.h"
#include "foundation/provider.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>

namespace np {

class AuthState;
class AuthIdentityBinding;

// Loading, a profile, no profile (signed out), or the failure of the last load.
using UserProfileValue = AsyncValue<std::optional<UserProfile>>;

// Holds the signed-in user's profile: loads it when a session becomes signed
// in, or when another user or server session is signed in in its place, and
// clears it when the session ends. One load runs at a time; the value a load
// produces is kept only while the identity it was loaded for is still the
// signed-in one.
class UserProfileNotifier : public QObject, public std::enable_shared_from_this<UserProfileNotifier> {
    Q_OBJECT

public:
    using Json = nlohmann::ordered_json;

    explicit UserProfileNotifier(ProviderContainer &container, QObject *parent = nullptr);
    // What userProfileProvider makes: a notifier that follows the
    // authentication state of the container for as long as it lives.
    static std::shared_ptr<UserProfileNotifier> create(Ref &ref);
    ~UserProfileNotifier() override;

    const UserProfileValue &state() const { return m_state; }
    bool isLoading() const { return m_loadInProgress; }

    // Shows loading and loads again. A load already running for the same
    // identity is not doubled: the value stays loading until it ends.
    void refresh();

    // The profile call, sent through the session guard: the token validation
    // request, and the profile from its answer, or ApiException for any
    // status but 200, or FormatException for a malformed answer.
    static ApiRequest validationRequest();
    static UserProfile readValidation(const HttpResponse &response);

    // Building the profile from a validation answer. Throws FormatException
    // when a member has the wrong type.
    static UserProfile profileFromValidation(const Json &response);
    // Only texts count; each is trimmed, blanks dropped, the rest joined by one blank.
    static std::optional<QString> combineNameParts(const Json &first, const Json &last);
    // One of [physician], [hcp], [patient], [physician, patient], [hcp, patient], [pending].
    static QStringList normalizeRoles(const QStringList &roles);
    static QString pickActiveRole(const QStringList &roles);
    // The same identity always gets the same non-negative id.
    static qint64 stableIntFromId(const QString &idText);

signals:
    void stateChanged();

private:
    struct LoadOutcome;

    void start(const AuthState &current);
    void authStateChanged(const AuthState &previous, const AuthState &next);
    void loadProfile();
    void finishLoad(const AuthIdentityBinding &binding, LoadOutcome outcome);
    void setState(UserProfileValue next);
    static QCoro::Task<void> runLoad(std::weak_ptr<UserProfileNotifier> notifier,
                                     ProviderContainer *container);

    // The user and server session whose profile is wanted: the value, or the
    // load under way, speaks for them and nobody else.
    struct Owner {
        std::optional<QString> userId;
        std::optional<QString> sessionId;
        bool operator==(const Owner &) const = default;
    };
    static Owner currentOwner();

    ProviderContainer &m_container;
    UserProfileValue m_state = UserProfileValue::data(std::nullopt);
    std::optional<Owner> m_owner;
    bool m_loadInProgress = false;
    // Dropped by its container: whoever still holds it holds a dead value,
    // and the container may be gone.
    bool m_disposed = false;
};

// Created on first use and kept while the container lives (until invalidated).
extern const Provider<UserProfileNotifier> userProfileProvider;

} // namespace np
