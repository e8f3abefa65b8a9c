#pragma once

#include "app/auth/cognito_auth_service.h"
#include "app/auth/logout_pending_store.h"
#include "app/identity/account_persona_state.h"
#include "app/identity/auth_service.h"
#include "app/identity/auth_state_notifier.h"
#include "app/identity/user.h"
#include "app/net/app_config.h"
#include "app/session/auth_session_manager.h"
#include "app/session/session_events.h"
#include "foundation/debug_print.h"
#include "foundation/manual_clock.h"
#include "foundation/provider.h"
#include "foundation/provider_container.h"
#include "foundation/spawn.h"
#include "platform/app_lifecycle.h"
#include "platform/keychain_secure_store.h"
#include "platform/platform_services.h"
#include "platform/qt_keychain_job_runner.h"
#include "platform/secure_store_exception.h"
#include "platform/settings_preference_store.h"
#include "platform/standard_application_support_directory.h"
#include "platform/url_launcher.h"
#include "tests/support/cognito_auth_contract.h"
#include "tests/support/contract_backend.h"
#include "tests/support/run_task.h"
#include "tests/support/sign_in_test_doubles.h"
#include "tests/support/signed_out_app_test.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace np::test {

using Json = nlohmann::ordered_json;
using Account = CognitoAuthContract::DemoAccount;

inline const QString kAccessTokenKey = QStringLiteral("cognito_access_token");
inline const QString kRefreshTokenKey = QStringLiteral("cognito_refresh_token");
inline const QString kExpiresAtKey = QStringLiteral("cognito_access_token_expires_at");
inline const QString kPersonaStateKey = QStringLiteral("np_account_persona_state");

// The lifecycle as the test reports it.
class ScriptedLifecycle : public AppLifecycle {
public:
    State state() const override { return m_state; }
    void report(State state)
    {
        m_state = state;
        emit stateChanged(state);
    }

private:
    State m_state = State::Resumed;
};

// The application as the session manager sees it: the sign-in contract on
// loopback, the real credential store (entries under a service of the
// test's own), preferences and the support folder in a temporary directory,
// a recording browser, a scripted lifecycle and time on a manual clock.
// The session manager is the one of the application's container, kept alive
// as the root keeps it; what the session announces is written down in
// `announced`, where the shell would turn it into screens.
class SessionManagerTest : public SignedOutAppTest {
public:
    std::vector<ProviderOverride> appOverrides() override
    {
        // Built on first use, with the options the test chose by then.
        return {authSessionManagerProvider.overrideWith(
            [this](Ref &ref) { return std::make_shared<AuthSessionManager>(ref, options); })};
    }

    void SetUp() override
    {
        auto scripted = std::make_unique<ScriptedLifecycle>();
        lifecycle = scripted.get();
        setUpSignedOutApp(QStringLiteral("session"), std::move(scripted));
        if (IsSkipped())
            return;
        container = &app->container();
        events = container->read(sessionEventsProvider);
        QObject::connect(events.get(), &SessionEvents::sessionEnded, events.get(),
                         [this](bool expired) { announced << (expired ? kSessionExpired : kSessionEnded); });
        QObject::connect(
            events.get(), &SessionEvents::legalAcceptanceOwed, events.get(),
            [this](bool record) { announced << (record ? kLegalAcceptanceRecorded : kLegalAcceptanceOwed); });
    }

    void TearDown() override
    {
        if (!signedOutAppIsSetUp())
            return;
        // Whatever the manager still has running finishes before the store,
        // the backend and the services it uses go away.
        if (m_managerSubscription.isActive()) {
            spinUntil([this] { return !manager().state().isRefreshing; });
            settle();
            m_managerSubscription.close();
            container->invalidate(authSessionManagerProvider);
        }
        settle();
        events.reset();
        container = nullptr;
        tearDownSignedOutApp();
    }

    // --- The manager ------------------------------------------------------------

    // Made on first use with `options`, and watched from then on.
    AuthSessionManager &manager()
    {
        if (!m_managerSubscription.isActive())
            m_managerSubscription = container->watch(authSessionManagerProvider);
        return *container->read(authSessionManagerProvider);
    }

    AuthStateNotifier &authState()
    {
        manager();
        return *container->read(authStateProvider);
    }

    // --- Time and the event loop --------------------------------------------------

    // Until no store call, sign-out or queued work is left, several turns
    // in a row: one finished read may start the next. A request the backend
    // holds stays held until the test releases it, so it is not waited for.
    void settle()
    {
        int quiet = 0;
        QElapsedTimer timer;
        timer.start();
        while (quiet < 5 && timer.elapsed() < 10000) {
            QCoreApplication::sendPostedEvents(nullptr, 0);
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            const bool idle = store->running == 0 && core->logoutsInFlight() == 0;
            quiet = idle ? quiet + 1 : 0;
        }
    }

    void advance(std::chrono::milliseconds duration)
    {
        settle();
        m_clock.advance(duration);
        settle();
    }

    // --- Signing in -----------------------------------------------------------------

    // Signs in through the hosted flow and marks the state signed in, as the
    // sign-in completion does; `beforeSignedIn` may change what is stored
    // and the persona state handed over. Returns once the manager manages
    // the session.
    CognitoAuthContract::AppSession
    signIn(const std::function<void(AccountPersonaState &)> &beforeSignedIn = {},
           Account account = Account::clinician)
    {
        manager();
        CognitoAuthService service(core);
        EXPECT_TRUE(runTask(service.launchAuthUrl()));
        const QString state = core->pendingAuthState().value_or(QString());
        const auto session = contract->completeSignIn(state, account);
        const auto payload = runTask(service.fetchSessionStatus(state));
        EXPECT_TRUE(payload && runTask(service.storeSessionFromDeepLink(tokensOf(*payload))));
        AccountPersonaState persona = runTask(service.refreshAccountPersonaState());
        if (beforeSignedIn)
            beforeSignedIn(persona);
        authState().loginSuccess(User::fromJson(CognitoAuthContract::user(account)),
                                 AuthService::accessToken().value_or(QString()), AuthService::idToken(),
                                 persona, AuthService::refreshToken());
        EXPECT_TRUE(spinUntil([this] { return manager().state().isActive; }));
        settle();
        browser->opened.clear();
        announced.clear();
        return session;
    }

    // --- The credential store -----------------------------------------------------

    std::optional<QString> stored(const QString &key) { return runTask(m_keychain->read(key)); }
    void put(const QString &key, const QString &value) { runTask(m_keychain->write(key, value)); }
    void erase(const QString &key) { runTask(m_keychain->remove(key)); }

    void storeExpiry(const QDateTime &expiry)
    {
        put(kExpiresAtKey, expiry.toUTC().toString(Qt::ISODateWithMs));
    }

    // The stored persona state names when the server session began.
    void storeSessionIssuedAt(const QDateTime &issuedAt)
    {
        const auto text = stored(kPersonaStateKey);
        ASSERT_TRUE(text.has_value());
        AccountPersonaState persona = AccountPersonaState::fromStoredJson(Json::parse(text->toStdString()));
        persona.sessionIssuedAt = issuedAt;
        put(kPersonaStateKey, QString::fromStdString(persona.toJson().dump()));
    }

    bool storeIsEmpty()
    {
        for (const QString &key : kSessionKeys) {
            if (stored(key))
                return false;
        }
        return true;
    }

    // --- What happened ---------------------------------------------------------------

    int requestsTo(const QByteArray &method, const QString &pathSuffix) const
    {
        int count = 0;
        for (const auto &request : backend.requests()) {
            if (request.method == method && request.path == CognitoAuthContract::basePath() + pathSuffix)
                ++count;
        }
        return count;
    }
    int refreshRequests() const { return requestsTo("POST", QStringLiteral("/refresh")); }

    QStringList hostedPagesOpened() const
    {
        QStringList paths;
        for (const QUrl &url : browser->opened)
            paths << url.path();
        return paths;
    }

    SharedPreferencesLogoutPendingStore marker()
    {
        return SharedPreferencesLogoutPendingStore(*services.preferences);
    }

    // Signed out in memory, in the signed-in state and in the manager, and
    // the end of the session announced (once) as `how`.
    void expectLockedOut(const QString &how = kSessionEnded)
    {
        EXPECT_FALSE(authState().state().isAuthenticated());
        EXPECT_EQ(AuthService::accessToken(), std::nullopt);
        EXPECT_EQ(manager().state(), AuthSessionState{});
        EXPECT_EQ(announced, QStringList{how});
    }

    inline static const QString kSessionEnded = QStringLiteral("session ended");
    inline static const QString kSessionExpired = QStringLiteral("session expired");
    inline static const QString kLegalAcceptanceOwed = QStringLiteral("legal acceptance owed");
    inline static const QString kLegalAcceptanceRecorded = QStringLiteral("legal acceptance owed, recorded");

    ScriptedLifecycle *lifecycle = nullptr;
    AuthSessionManager::Options options;
    ProviderContainer *container = nullptr;
    std::shared_ptr<SessionEvents> events;
    // What the session announced, in order.
    QStringList announced;

private:
    ProviderSubscription m_managerSubscription;
};

} // namespace np::test
