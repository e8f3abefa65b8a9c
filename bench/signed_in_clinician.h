#pragma once

#include "app/identity/account_persona_state.h"
#include "app/identity/auth_service.h"
#include "app/identity/auth_state_notifier.h"
#include "app/identity/user.h"
#include "app/net/app_config.h"
#include "app/net/http_client.h"
#include "foundation/debug_print.h"
#include "foundation/manual_clock.h"
#include "foundation/provider_container.h"
#include "platform/app_lifecycle.h"
#include "platform/platform_services.h"
#include "platform/settings_preference_store.h"
#include "platform/standard_application_support_directory.h"
#include "tests/support/account_contract.h"
#include "tests/support/contract_backend.h"
#include "tests/support/memory_secure_store.h"
#include "tests/support/test_app_scope.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <memory>

namespace np::bench {

class SteadyLifecycle : public AppLifecycle {
public:
    State state() const override { return State::Resumed; }
};

// The demo clinician signed in, in clinical mode, against the contract
// backend on loopback, with time on the manual clock and the credentials in
// memory (no D-Bus needed): where the workspace benchmarks run. The backend
// serves the account contract; a benchmark adds its own routes.
struct SignedInClinician {
    ManualClock clock;
    QTemporaryDir dir;
    test::ContractBackend backend;
    std::shared_ptr<test::AccountContract> contract;
    PlatformServices services;
    test::MemorySecureStore *store = nullptr;
    std::unique_ptr<test::TestAppScope> app;
    ProviderContainer *container = nullptr;

    // Pins the backend and points the API at it; done before any contract is installed.
    void prepare()
    {
        clock.makeCurrent();
        setDebugPrintHook(silentDebugPrintHook());
        AppConfig::setPinnedCertificatesForTesting(QList<QSslCertificate>{backend.identity().certificate});
        AppConfig::setApiOriginForTesting(backend.origin().toString());
        contract = test::installAccountContract(backend);
    }

    void signIn()
    {
        auto memory = std::make_unique<test::MemorySecureStore>();
        store = memory.get();
        services.secureStore = std::move(memory);
        services.preferences =
            std::make_unique<SettingsPreferenceStore>(dir.filePath(QStringLiteral("prefs.ini")));
        services.applicationSupportDirectory =
            std::make_unique<StandardApplicationSupportDirectory>(dir.filePath(QStringLiteral("support")));
        services.lifecycle = std::make_unique<SteadyLifecycle>();
        app = std::make_unique<test::TestAppScope>(services);
        container = &app->container();

        const QString subject = QStringLiteral("demo-clinician");
        const QString token = contract->issueToken(subject);
        store->entries.insert(QStringLiteral("cognito_access_token"), token);
        User user;
        user.id = subject;
        user.email = subject + QStringLiteral("@example.test");
        AccountPersonaState persona;
        persona.activePersona = AccountPersona::hcp;
        persona.availablePersonas = {AccountPersona::hcp};
        persona.npSessionId = QStringLiteral("nps_bench");
        container->read(authStateProvider)->loginSuccess(user, token, std::nullopt, persona);
    }

    // What the workspace gateway's client sends with a request, for the
    // same request sent bare: the clinician's bearer token and JSON, never cached.
    static HttpRequestOptions bareWorkspaceOptions(qsizetype bodyCap)
    {
        HttpRequestOptions options;
        options.headers = {{"Authorization",
                            "Bearer " + AuthService::accessToken().value_or(SecretText()).reveal().toUtf8()},
                           {"Accept", "application/json"},
                           {"Content-Type", "application/json"},
                           {"Cache-Control", "no-store"}};
        options.bodyCap = bodyCap;
        options.followRedirects = false;
        return options;
    }

    // After the benchmark's own objects are gone.
    void signOff()
    {
        app.reset();
        for (int round = 0; round < 10; ++round)
            QCoreApplication::processEvents();
    }
};

} // namespace np::bench
