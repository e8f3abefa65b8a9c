#pragma once

#include "app/auth/cognito_auth_core.h"
#include "app/auth/cognito_auth_service.h"
#include "app/identity/auth_service.h"
#include "app/net/app_config.h"
#include "foundation/debug_print.h"
#include "foundation/manual_clock.h"
#include "foundation/spawn.h"
#include "platform/app_lifecycle.h"
#include "platform/keychain_secure_store.h"
#include "platform/platform_services.h"
#include "platform/qt_keychain_job_runner.h"
#include "platform/settings_preference_store.h"
#include "platform/standard_application_support_directory.h"
#include "tests/support/cognito_auth_contract.h"
#include "tests/support/contract_backend.h"
#include "tests/support/run_task.h"
#include "tests/support/sign_in_test_doubles.h"
#include "tests/support/test_app_scope.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSslCertificate>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>

namespace np::test {

// Every entry a signed-in session leaves in the credential store.
inline const QStringList kSessionKeys{QStringLiteral("cognito_access_token"),
                                      QStringLiteral("cognito_refresh_token"),
                                      QStringLiteral("cognito_id_token"),
                                      QStringLiteral("cognito_user_info"),
                                      QStringLiteral("cognito_access_token_expires_at"),
                                      QStringLiteral("cognito_code_verifier"),
                                      QStringLiteral("np_session_id"),
                                      QStringLiteral("np_session_issued_at"),
                                      QStringLiteral("np_account_persona_state")};

// A signed-out application against the sign-in contract on loopback: the
// real credential store (entries under a service of the test's own),
// watched; preferences and the support folder in a temporary directory; a
// recording browser; time on a manual clock; debug lines and unawaited
// errors collected; the application's state container over all of it
// (`app`), with its identity registry installed. Fixtures add what they
// need on top of it.
class SignedOutAppTest : public ::testing::Test {
public:
    // Replacements for the application's container, taken at set-up.
    virtual std::vector<ProviderOverride> appOverrides() { return {}; }

    // Skips the test (check IsSkipped()) when no Secret Service runs.
    // `storeName` keeps the credential-store entries of one fixture apart.
    void setUpSignedOutApp(const QString &storeName, std::unique_ptr<AppLifecycle> lifecycle = nullptr)
    {
        if (const QString reason = secretServiceMissingReason(); !reason.isEmpty())
            GTEST_SKIP() << reason.toStdString();
        m_clock.makeCurrent();
        AppConfig::setPinnedCertificatesForTesting(QList<QSslCertificate>{backend.identity().certificate});
        AppConfig::setApiOriginForTesting(backend.origin().toString());
        contract = installCognitoAuthContract(backend);

        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        const QString service =
            QStringLiteral("NolderParvex.test.%1.%2.%3")
                .arg(storeName, QString::fromUtf8(info->test_suite_name()), QString::fromUtf8(info->name()))
                .replace(QLatin1Char('/'), QLatin1Char('.'));
        // As the application has it: batches ask the Secret Service where
        // their entries are, all at once.
        m_keychain = std::make_unique<KeychainSecureStore>(
            service, std::make_unique<QtKeychainJobRunner>(), std::make_unique<DBusSecretServiceProbe>(),
            KeychainSecureStore::kDefaultTimeout, keychainSecretServiceIndex());
        auto watched = std::make_unique<WatchedStore>(*m_keychain);
        store = watched.get();
        services.secureStore = std::move(watched);
        services.preferences =
            std::make_unique<SettingsPreferenceStore>(m_dir.filePath(QStringLiteral("prefs.ini")));
        auto launcher = std::make_unique<RecordingUrlLauncher>();
        browser = launcher.get();
        services.urlLauncher = std::move(launcher);
        services.applicationSupportDirectory =
            std::make_unique<StandardApplicationSupportDirectory>(m_dir.filePath(QStringLiteral("support")));
        services.lifecycle = std::move(lifecycle);
        app = std::make_unique<TestAppScope>(services, appOverrides());
        core = app->authCore();

        m_previousPrint = setDebugPrintHook([this](const QString &line) { printed << line; });
        m_previousUnhandled = setUnhandledErrorHandler([this](std::exception_ptr) { ++unhandled; });
    }

    // After the fixture has let its own work finish: nothing may still be
    // running or have escaped; the store and the process-wide state are
    // left as they were found.
    void tearDownSignedOutApp()
    {
        EXPECT_EQ(core->logoutsInFlight(), 0) << "a sign-out was left running";
        EXPECT_EQ(unhandled, 0) << "an unawaited error escaped";
        store->failWhen = {};
        store->onCall = {};
        for (const QString &key : kSessionKeys)
            runTask(m_keychain->remove(key));
        runTask(m_keychain->remove(QStringLiteral("cognito_secure_storage_migrated")));
        setDebugPrintHook(m_previousPrint);
        setUnhandledErrorHandler(m_previousUnhandled);
        core.reset();
        app.reset();
        AppConfig::setApiOriginForTesting(std::nullopt);
        AppConfig::setPinnedCertificatesForTesting(std::nullopt);
    }

    // Whether the set-up ran (it is skipped without a Secret Service).
    bool signedOutAppIsSetUp() const { return m_keychain != nullptr; }

    static bool spinUntil(const std::function<bool()> &condition,
                          std::chrono::milliseconds deadline = std::chrono::seconds(10))
    {
        return test::spinUntil(condition, deadline);
    }

    // A new sign-in service object on the application's core.
    std::shared_ptr<CognitoAuthService> newAuthService() { return app->newAuthService(); }

    ManualClock m_clock;
    QTemporaryDir m_dir;
    ContractBackend backend;
    std::shared_ptr<CognitoAuthContract> contract;
    std::unique_ptr<KeychainSecureStore> m_keychain;
    PlatformServices services;
    std::unique_ptr<TestAppScope> app;
    std::shared_ptr<CognitoAuthCore> core;
    WatchedStore *store = nullptr;
    RecordingUrlLauncher *browser = nullptr;
    QStringList printed;
    int unhandled = 0;

private:
    DebugPrintHook m_previousPrint;
    UnhandledErrorHandler m_previousUnhandled;
};

} // namespace np::test
