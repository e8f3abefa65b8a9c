// A short call through the one-shot path (PinnedHttpClient::get, which rides
// the kept pinned connection of its origin) against the same GET on a pinned
// client made once and kept alive, in the same run, against the contract
// backend on loopback: the one-shot path should cost at most 1.5 times the
// kept-alive call ("ratio" counter). For scale, the same GET on a client made
// for it and closed after it, as every short call once paid
// ("ratio_new_client").

#include "app/net/app_config.h"
#include "app/net/pinned_http_client.h"
#include "bench/bench_timing.h"
#include "foundation/debug_print.h"
#include "tests/support/contract_backend.h"
#include "tests/support/health_contract.h"
#include "tests/support/run_task.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

using np::bench::secondsOf;
using np::test::runTask;

np::test::ContractBackend *backend = nullptr;

void shortCallAgainstKeptAliveClient(benchmark::State &state)
{
    const QUrl url = backend->url(QStringLiteral("/api/v2/health"));
    const np::HttpClientPtr kept = np::createPinnedHttpClient();
    // Both connections are open before timing starts.
    if (runTask(kept->get(url)).status != 200 || runTask(np::PinnedHttpClient::get(url)).status != 200) {
        state.SkipWithError("the backend does not answer the health check");
        return;
    }
    double shared = 0;
    double keptAlive = 0;
    double fresh = 0;
    const auto timeShared = [&] {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(runTask(np::PinnedHttpClient::get(url)));
        shared += secondsOf(start);
    };
    const auto timeKeptAlive = [&] {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(runTask(kept->get(url)));
        keptAlive += secondsOf(start);
    };
    // The first call of a turn pays for what the loopback server and Qt's
    // network threads still do from the last one, so the two take turns
    // going first.
    bool sharedFirst = true;
    for (auto _ : state) {
        if (sharedFirst) {
            timeShared();
            timeKeptAlive();
        } else {
            timeKeptAlive();
            timeShared();
        }
        sharedFirst = !sharedFirst;
        const auto start = std::chrono::steady_clock::now();
        const np::HttpClientPtr own = np::createPinnedHttpClient();
        benchmark::DoNotOptimize(runTask(own->get(url)));
        own->close();
        fresh += secondsOf(start);
        // Its manager goes on a later turn; that clean-up is not charged to
        // the next iteration's calls.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
    kept->close();
    const double iterations = double(state.iterations());
    state.counters["shared_us"] = benchmark::Counter(shared * 1e6 / iterations);
    state.counters["kept_alive_us"] = benchmark::Counter(keptAlive * 1e6 / iterations);
    state.counters["new_client_us"] = benchmark::Counter(fresh * 1e6 / iterations);
    state.counters["ratio"] = benchmark::Counter(shared / keptAlive);
    state.counters["ratio_new_client"] = benchmark::Counter(fresh / keptAlive);
}
BENCHMARK(shortCallAgainstKeptAliveClient)->Unit(benchmark::kMicrosecond)->MinTime(3.0);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    np::setDebugPrintHook(np::silentDebugPrintHook());
    np::test::ContractBackend running;
    np::test::installHealthContract(running);
    np::AppConfig::setPinnedCertificatesForTesting(QList<QSslCertificate>{running.identity().certificate});
    backend = &running;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    backend = nullptr;
    np::AppConfig::setPinnedCertificatesForTesting(std::nullopt);
    return 0;
}
