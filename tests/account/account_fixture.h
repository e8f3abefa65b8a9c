/*
 * Gives account tests the application's wiring around a loopback backend, an in-memory credential
 * store, a temporary directory and a manual clock. SetUp fills services, and the first call of
 * container() builds the scope from them and from overrides(), so changes to either belong before
 * that call. Tests then drive sign-in, time and requests through the helpers, with settle()
 * running the event loop in between. TearDown takes the scope apart, fails the test if an
 * unhandled error was counted, and puts the global hooks back.
 */
#pragma once

#include "app/auth/cognito_auth_core.h"
#include "app/identity/account_persona_state.h"
#include "app/identity/auth_service.h"
#include "app/identity/auth_state_notifier.h"
#include "app/identity/user.h"
#include "app/net/app_config.h"
#include "foundation/debug_print.h"
#include "foundation/manual_clock.h"
#include "foundation/provider.h"
#include "foundation/provider_container.h"
#include "foundation/spawn.h"
#include "platform/app_lifecycle.h"
#include "platform/platform_services.h"
#include "platform/secure_key_value_store.h"
#include "platform/settings_preference_store.h"
#include "platform/standard_application_support_directory.h"
#include "tests/support/account_contract.h"
#include "tests/support/contract_backend.h"
#include "tests/support/memory_secure_store.h"
#include "tests/support/run_task.h"
#include "tests/support/test_app_scope.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMap>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace np::test {

// Answers Resumed at every call, so code that asks sees an application in the foreground.
class ResumedLifecycle : public AppLifecycle {
public:
    State state() const override { return State::Resumed; }
};

// The account API on loopback (the only pinned certificate is the backend's
// own), the real session manager and guard over an in-memory credential
// store, time on a manual clock, and a fresh state container per test.
// Diagnostic lines are collected in `printed`.
class AccountFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        clock.makeCurrent();
        // Both settings are static and would carry over into the next test; TearDown clears them
        // with nullopt.
        AppConfig::setPinnedCertificatesForTesting(QList<QSslCertificate>{backend.identity().certificate});
        AppConfig::setApiOriginForTesting(backend.origin().toString());
        contract = installAccountContract(backend);

        auto memory = std::make_unique<MemorySecureStore>();
        // The raw pointer is taken before ownership moves into services, so tests can still look
        // into the store.
        store = memory.get();
        services.secureStore = std::move(memory);
        services.preferences =
            std::make_unique<SettingsPreferenceStore>(dir.filePath(QStringLiteral("prefs.ini")));
        services.applicationSupportDirectory =
            std::make_unique<StandardApplicationSupportDirectory>(dir.filePath(QStringLiteral("support")));
        services.lifecycle = std::make_unique<ResumedLifecycle>();

        // Each setter returns the handler it replaces, kept for TearDown. The lambdas capture this
        // fixture and must not stay installed after it is gone.
        previousPrint = setDebugPrintHook([this](const QString &line) { printed << line; });
        previousUnhandled = setUnhandledErrorHandler([this](std::exception_ptr) { ++unhandled; });
    }

    void TearDown() override
    {
        // Lets work in progress end while the container still exists. The second settle, after the
        // scope is gone, runs what its destruction queued, so errors from there are still counted
        // before the check.
        settle();
        // The subscriptions come from the scope's container and are released before it.
        subscriptions.clear();
        m_scope.reset();
        settle();
        EXPECT_EQ(unhandled, 0) << "an unawaited error escaped";
        setDebugPrintHook(previousPrint);
        setUnhandledErrorHandler(previousUnhandled);
        AppConfig::setApiOriginForTesting(std::nullopt);
        AppConfig::setPinnedCertificatesForTesting(std::nullopt);
    }

    // Replacements for the container, taken when it is first used.
    virtual std::vector<ProviderOverride> overrides() { return {}; }

    ProviderContainer &container()
    {
        // Built on first use rather than in SetUp, so a derived fixture can prepare what its
        // overrides() needs beforehand.
        if (!m_scope)
            m_scope = std::make_unique<TestAppScope>(services, overrides());
        return m_scope->container();
    }

    // Watches a provider for the rest of the test, as a screen would.
    template<typename P>
    auto watched(const P &provider)
    {
        // The subscription is kept until TearDown, while the returned value is read once, after
        // subscribing; later changes need another read.
        subscriptions.push_back(container().watch(provider));
        return container().read(provider);
    }

    AuthStateNotifier &authState() { return *container().read(authStateProvider); }

    // Signs in as the sign-in completion does: the token in the credential
    // store and in the signed-in state.
    QString signIn(const QString &subject, std::optional<AccountPersonaState> persona = std::nullopt)
    {
        const QString token = contract->issueToken(subject);
        // Stored before the state changes, so whatever reacts to the sign-in already finds the
        // token.
        store->entries.insert(QStringLiteral("cognito_access_token"), token);
        User user;
        user.id = subject;
        user.email = subject + QStringLiteral("@example.test");
        authState().loginSuccess(user, token, std::nullopt, std::move(persona));
        return token;
    }

    void signOut()
    {
        // Removes every entry, not only the token from signIn, and does so before the state
        // changes.
        store->entries.clear();
        authState().logout();
    }

    static AccountPersonaState personaState(AccountPersona persona)
    {
        AccountPersonaState state;
        state.activePersona = persona;
        state.availablePersonas = {persona};
        state.npSessionId = QStringLiteral("nps_test");
        return state;
    }

    // Until nothing queued, held or signing out is left, several turns in a row.
    void settle()
    {
        // Counts turns in a row without a sign-out in flight: three idle turns and then a busy one
        // start again from 0. Before the scope exists each turn counts as idle, so five turns are
        // enough. After 10 seconds the loop returns whatever the state.
        int quiet = 0;
        QElapsedTimer timer;
        timer.start();
        while (quiet < 5 && timer.elapsed() < 10000) {
            // Null and 0 stand for every receiver and every event type.
            QCoreApplication::sendPostedEvents(nullptr, 0);
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            const bool idle = !m_scope || m_scope->authCore()->logoutsInFlight() == 0;
            quiet = idle ? quiet + 1 : 0;
        }
    }

    void advance(std::chrono::milliseconds duration)
    {
        // Pending work first gets to start its timers at the old time; otherwise they would be
        // reckoned from the new one. The second settle runs what the step made due.
        settle();
        clock.advance(duration);
        settle();
    }

    int requestsTo(const QString &path) const
    {
        int count = 0;
        for (const auto &request : backend.requests()) {
            if (request.path == path)
                ++count;
        }
        return count;
    }

    std::optional<ContractRequest> lastRequestTo(const QString &path) const
    {
        // Each match replaces the one before, so the last in the backend's list remains; none when
        // no path matches exactly.
        std::optional<ContractRequest> found;
        for (const auto &request : backend.requests()) {
            if (request.path == path)
                found = request;
        }
        return found;
    }

    ManualClock clock;
    QTemporaryDir dir;
    ContractBackend backend;
    std::shared_ptr<AccountContract> contract;
    PlatformServices services;
    // Owned by services.secureStore, so it dangles if a test replaces that store.
    MemorySecureStore *store = nullptr;
    QStringList printed;
    // A test that provokes an unhandled error on purpose must set this back to 0, or TearDown
    // fails it.
    int unhandled = 0;
    std::vector<ProviderSubscription> subscriptions;

private:
    // Declared after the clock, the backend and the services, so a scope that still exists is
    // destroyed before them.
    std::unique_ptr<TestAppScope> m_scope;
    DebugPrintHook previousPrint;
    UnhandledErrorHandler previousUnhandled;
};

} // namespace np::test
