/*
 * Drives the real sign-in service against a loopback contract server, so that tests can look at
 * what was sent, what was stored and what is held in memory. Sign-in goes through the service's
 * public calls, with the contract playing the browser's part between launching and collecting the
 * session. Checks then read the credential store and the static AuthService state directly, and
 * the backend's request log shows what went over the wire. Sign-outs and their cleanups run queued
 * on the shared core, so a test settles before judging their outcome.
 */
#pragma once

#include "app/auth/cognito_auth_service.h"
#include "app/auth/logout_pending_store.h"
#include "app/identity/auth_service.h"
#include "app/net/app_config.h"
#include "foundation/debug_print.h"
#include "foundation/manual_clock.h"
#include "foundation/spawn.h"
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
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace np::test {

using Json = nlohmann::ordered_json;
using Account = CognitoAuthContract::DemoAccount;

// Keys come decoded and in URL order, with repeats kept: "?a=1&b=2&a=3" gives a, b, a.
inline QStringList queryKeys(const QUrl &url)
{
    QStringList keys;
    for (const auto &item : QUrlQuery(url).queryItems(QUrl::FullyDecoded))
        keys << item.first;
    return keys;
}

// Returns the first match for a repeated key. A missing key and an empty value both give an empty
// string; queryKeys tells them apart.
inline QString queryValue(const QUrl &url, const QString &key)
{
    return QUrlQuery(url).queryItemValue(key, QUrl::FullyDecoded);
}

// A signed-out application against the sign-in contract on loopback, with
// the real credential store (entries under a service of the test's own),
// preferences and support folder in a temporary directory, a recording
// browser and time on a manual clock.
class SignInServiceTest : public SignedOutAppTest {
protected:
    void SetUp() override { setUpSignedOutApp(QStringLiteral("service")); }

    void TearDown() override
    {
        // GoogleTest calls TearDown even when SetUp failed fatally, so there may be nothing to
        // settle.
        if (!signedOutAppIsSetUp())
            return;
        settle();
        tearDownSignedOutApp();
    }

    // Lets queued mutations and cleanups run to the end.
    void settle()
    {
        // The in-flight count covers sign-outs only. The event rounds after it let follow-up work
        // that was posted meanwhile run too.
        spinUntil([this] { return core->logoutsInFlight() == 0; });
        for (int round = 0; round < 5; ++round)
            QCoreApplication::processEvents();
    }

    // --- Signing in through the public flow -----------------------------------

    CognitoAuthContract::AppSession signIn(CognitoAuthService &service, Account account = Account::clinician)
    {
        // The launch must come first, as it creates the pending state by which the contract and
        // the status call find this attempt. The checks are EXPECT because ASSERT cannot be used
        // in a function that returns a value.
        EXPECT_TRUE(runTask(service.launchAuthUrl()));
        const QString state = core->pendingAuthState().value_or(QString());
        const auto session = contract->completeSignIn(state, account);
        const auto payload = runTask(service.fetchSessionStatus(state));
        EXPECT_TRUE(payload.has_value());
        EXPECT_TRUE(payload && runTask(service.storeSessionFromDeepLink(tokensOf(*payload))));
        // Forgets the sign-in page, so a later check of the browser sees only what the test itself
        // caused.
        browser->opened.clear();
        return session;
    }

    // Signed in with the persona state stored and bound, as after the
    // sign-in completion.
    CognitoAuthContract::AppSession signInWithPersona(CognitoAuthService &service,
                                                      Account account = Account::clinician)
    {
        auto session = signIn(service, account);
        runTask(service.refreshAccountPersonaState());
        return session;
    }

    // --- Looking at the result ------------------------------------------------

    std::optional<QString> stored(const QString &key) { return runTask(m_keychain->read(key)); }
    void put(const QString &key, const QString &value) { runTask(m_keychain->write(key, value)); }

    QStringList storedKeys()
    {
        // An entry counts as present even when its value is empty. Keys outside kSessionKeys are
        // not looked at.
        QStringList present;
        for (const QString &key : kSessionKeys) {
            if (stored(key))
                present << key;
        }
        return present;
    }

    SharedPreferencesLogoutPendingStore marker()
    {
        // Each call wraps the same preferences anew, so a mark made through one object is seen and
        // cleared through the next.
        return SharedPreferencesLogoutPendingStore(*services.preferences);
    }

    int requestsTo(const QByteArray &method, const QString &pathSuffix) const
    {
        int count = 0;
        for (const auto &request : backend.requests()) {
            // The whole path must match: counting "/session" does not include "/session/revoke".
            if (request.method == method && request.path == CognitoAuthContract::basePath() + pathSuffix)
                ++count;
        }
        return count;
    }

    QList<Json> bodiesTo(const QString &pathSuffix) const
    {
        QList<Json> bodies;
        for (const auto &request : backend.requests()) {
            if (request.path == CognitoAuthContract::basePath() + pathSuffix)
                bodies << Json::parse(request.body.toStdString(), nullptr, false);
        }
        return bodies;
    }

    // Serves the runtime configuration with the test's changes.
    void serveRuntimeConfig(const std::function<void(Json &auth)> &edit)
    {
        // The edit runs once, and the reply keeps its own copy of the result. Call this before the
        // service first resolves its settings, or a cached document may be used instead.
        Json document = contract->runtimeConfigDocument();
        edit(document["auth"]);
        backend.route("GET", CognitoAuthContract::basePath() + QStringLiteral("/runtime-config"),
                      [document](const ContractRequest &) { return ContractReply::json(200, document); });
    }

    bool signedOutEverywhere()
    {
        // Both the store and the memory must be empty. The pending sign-out marker is not covered;
        // tests check it separately.
        return storedKeys().isEmpty() && !AuthService::accessToken() && !AuthService::refreshToken()
               && !AuthService::idToken() && !AuthService::sessionId();
    }
};

} // namespace np::test
