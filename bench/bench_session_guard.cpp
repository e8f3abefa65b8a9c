// The price of the session guard: a guarded REST call (token check against
// the session manager, with its credential-store reads) against the same
// request sent bare, on a warm signed-in session against the contract
// backend on loopback. Both go over one kept-alive pinned client, so the
// difference is the guard's own work. The two take turns in one loop, so a
// change of load on the machine reaches both alike; "ratio" is the guarded
// call's time over the bare one's, with the session's values read from the
// credential store on every token check (sessionCache:0) and kept in memory
// as the application runs (sessionCache:1).
//
// Needs the real Secret Service on a private D-Bus session:
//   dbus-run-session -- bash scripts/with-test-services build/<dir>/bin/bench_session_guard

#include "app/auth/cognito_auth_core.h"
#include "app/auth/cognito_auth_service.h"
#include "app/auth/secure_token_storage.h"
#include "app/auth/token_session_cache.h"
#include "app/identity/auth_service.h"
#include "app/identity/auth_state_notifier.h"
#include "app/identity/user.h"
#include "app/net/api_client.h"
#include "app/net/app_config.h"
#include "app/net/pinned_http_client.h"
#include "app/session/auth_session_manager.h"
#include "app/session/authorized_client.h"
#include "app/session/rest_json_client.h"
#include "bench/bench_timing.h"
#include "foundation/debug_print.h"
#include "foundation/provider.h"
#include "foundation/provider_container.h"
#include "platform/app_lifecycle.h"
#include "platform/keychain_secure_store.h"
#include "platform/platform_services.h"
#include "platform/qt_keychain_job_runner.h"
#include "platform/settings_preference_store.h"
#include "platform/standard_application_support_directory.h"
#include "platform/url_launcher.h"
#include "tests/support/cognito_auth_contract.h"
#include "tests/support/contract_backend.h"
#include "tests/support/notes_api_contract.h"
#include "tests/support/run_task.h"
#include "tests/support/sign_in_test_doubles.h"
#include "tests/support/test_app_scope.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>

namespace {

using Json = nlohmann::ordered_json;
using np::bench::secondsOf;
using np::test::runTask;

const QString kPath = QStringLiteral("/api/v2/notes/note-1/history");

class NoBrowser : public np::UrlLauncher {
public:
    bool canOpen(const QUrl &) override { return true; }
    bool open(const QUrl &, LaunchMode) override { return true; }
};

class SteadyLifecycle : public np::AppLifecycle {
public:
    State state() const override { return State::Resumed; }
};

// Counts the credential-store reads, to tell where the guard's time goes.
class CountingStore : public np::SecureKeyValueStore {
public:
    explicit CountingStore(np::SecureKeyValueStore &inner)
        : m_inner(inner)
    {
    }
    QCoro::Task<std::optional<QString>> read(QString key) override
    {
        ++reads;
        co_return co_await m_inner.read(key);
    }
    QCoro::Task<> write(QString key, QString value) override { co_await m_inner.write(key, value); }
    QCoro::Task<> remove(QString key) override { co_await m_inner.remove(key); }
    QCoro::Task<bool> containsKey(QString key) override { co_return co_await m_inner.containsKey(key); }

    qint64 reads = 0;

private:
    np::SecureKeyValueStore &m_inner;
};

// A signed-in application on loopback, set up once for every benchmark.
struct Session {
    QTemporaryDir dir;
    np::test::ContractBackend backend;
    std::shared_ptr<np::test::CognitoAuthContract> contract;
    std::shared_ptr<np::test::NotesApiContract> notes;
    std::unique_ptr<np::KeychainSecureStore> keychain;
    CountingStore *store = nullptr;
    np::PlatformServices services;
    std::unique_ptr<np::test::TestAppScope> app;
    np::ProviderContainer *container = nullptr;
    std::shared_ptr<np::CognitoAuthCore> core;
    np::ProviderSubscription manager;
    np::HttpClientPtr client;
    QString origin;

    void start()
    {
        np::setDebugPrintHook(np::silentDebugPrintHook());
        np::AppConfig::setPinnedCertificatesForTesting(
            QList<QSslCertificate>{backend.identity().certificate});
        np::AppConfig::setApiOriginForTesting(backend.origin().toString());
        origin = backend.origin().toString();
        contract = np::test::installCognitoAuthContract(backend);
        notes = np::test::installNotesApiContract(backend);

        keychain = std::make_unique<np::KeychainSecureStore>(
            QStringLiteral("NolderParvex.bench.session-guard"), std::make_unique<np::QtKeychainJobRunner>(),
            std::make_unique<np::DBusSecretServiceProbe>());
        auto counting = std::make_unique<CountingStore>(*keychain);
        store = counting.get();
        services.secureStore = std::move(counting);
        services.preferences =
            std::make_unique<np::SettingsPreferenceStore>(dir.filePath(QStringLiteral("prefs.ini")));
        services.urlLauncher = std::make_unique<NoBrowser>();
        services.applicationSupportDirectory = std::make_unique<np::StandardApplicationSupportDirectory>(
            dir.filePath(QStringLiteral("support")));
        services.lifecycle = std::make_unique<SteadyLifecycle>();

        app = std::make_unique<np::test::TestAppScope>(services);
        container = &app->container();
        core = app->authCore();
        manager = container->watch(np::authSessionManagerProvider);

        np::CognitoAuthService service(core);
        runTask(service.launchAuthUrl());
        const QString state = core->pendingAuthState().value_or(QString());
        contract->completeSignIn(state, np::test::CognitoAuthContract::DemoAccount::clinician);
        const auto answer = runTask(service.fetchSessionStatus(state));
        runTask(service.storeSessionFromDeepLink(np::test::tokensOf(*answer)));
        const auto persona = runTask(service.refreshAccountPersonaState());
        container->read(np::authStateProvider)
            ->loginSuccess(np::User::fromJson(np::test::CognitoAuthContract::user(
                               np::test::CognitoAuthContract::DemoAccount::clinician)),
                           np::AuthService::accessToken().value_or(QString()), np::AuthService::idToken(),
                           persona, np::AuthService::refreshToken());
        runTask(container->read(np::authSessionManagerProvider)->ensureInitialized());

        client = np::PinnedHttpClient::create();
    }

    void stop()
    {
        client->close();
        runTask(np::CognitoAuthService(core).logout(false));
        manager.close();
        core.reset();
        container = nullptr;
        app.reset();
        for (int round = 0; round < 10; ++round)
            QCoreApplication::processEvents();
    }

    // The same request with the token in hand: no guard, no token check.
    QCoro::Task<Json> bare() const
    {
        const np::ApiRequest request = np::ApiRequest::get(np::ApiPath(kPath));
        const np::HttpResponse response =
            co_await np::ApiClient(origin, client)
                .send(request, np::SecretText(np::AuthService::accessToken().value_or(QString())));
        co_return np::AuthorizedClient::readJson(response, request.bodyCap);
    }

    QCoro::Task<Json> guarded() const
    {
        return np::RestJsonClient(np::AuthorizedClient(*container, origin, client)).get(kPath);
    }
};

Session *session = nullptr;

// Argument 0: every token check asks the credential store; 1: the session's
// values are kept in memory, as the application runs.
void guardedAgainstBareRequest(benchmark::State &state)
{
    session->core->sessionCache().setEnabled(state.range(0) != 0);
    // The connection is open and the cache filled before timing starts.
    runTask(session->bare());
    runTask(session->guarded());
    double guarded = 0;
    double bare = 0;
    qint64 reads = 0;
    const auto timeGuarded = [&] {
        const qint64 readsBefore = session->store->reads;
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(runTask(session->guarded()));
        guarded += secondsOf(start);
        reads += session->store->reads - readsBefore;
    };
    const auto timeBare = [&] {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(runTask(session->bare()));
        bare += secondsOf(start);
    };
    // The first call of a turn pays for what the loopback server and Qt's
    // network threads still do from the last one, so the two take turns
    // going first.
    bool guardedFirst = true;
    for (auto _ : state) {
        if (guardedFirst) {
            timeGuarded();
            timeBare();
        } else {
            timeBare();
            timeGuarded();
        }
        guardedFirst = !guardedFirst;
    }
    const double iterations = double(state.iterations());
    state.counters["guarded_us"] = benchmark::Counter(guarded * 1e6 / iterations);
    state.counters["bare_us"] = benchmark::Counter(bare * 1e6 / iterations);
    state.counters["ratio"] = benchmark::Counter(guarded / bare);
    state.counters["storeReads"] = benchmark::Counter(double(reads) / iterations);
}
BENCHMARK(guardedAgainstBareRequest)
    ->ArgName("sessionCache")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(2.0);

bool secretServiceAvailable()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    return bus.isConnected()
           && bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.secrets"));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (!secretServiceAvailable()) {
        std::fprintf(stderr,
                     "bench_session_guard: no Secret Service; run under scripts/with-test-services\n");
        return 2;
    }
    benchmark::Initialize(&argc, argv);
    Session running;
    running.start();
    session = &running;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    session = nullptr;
    running.stop();
    return 0;
}
