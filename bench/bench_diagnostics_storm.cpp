// The price of an error storm: the same error recorded again and again while
// reporting is allowed (a toolkit error every frame), on a real store folder
// with the host channel code in process, until every recording returned and
// the queue file holds the final count. Reported per error, beside building
// and checking one event document alone in the same run; the goal is a
// ratio of at most 3 (counter "ratioToOneEvent").
//
// Needs nothing but loopback: build/<dir>/bin/bench_diagnostics_storm

#include "app/diagnostics/diagnostic_event.h"
#include "app/diagnostics/technical_diagnostics_service.h"
#include "foundation/identifiers.h"
#include "tests/support/contract_backend.h"
#include "tests/support/live_diagnostics.h"
#include "tests/support/run_task.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>

namespace {

using Json = nlohmann::ordered_json;
using Steady = std::chrono::steady_clock;

constexpr int stormLength = 100; // one document counts this many occurrences at most

Json buildOne()
{
    return np::DiagnosticEvent::build({.operation = QStringLiteral("app"),
                                       .outcome = QStringLiteral("failed"),
                                       .stage = QStringLiteral("unknown"),
                                       .cause = QStringLiteral("unhandled_toolkit"),
                                       .failure = QStringLiteral("unexpected"),
                                       .recovery = QStringLiteral("none"),
                                       .elapsedMs = 0,
                                       .retryCount = 0,
                                       .reference = std::nullopt},
                                      {.reference = np::newOperationId(),
                                       .eventId = np::newOperationId(),
                                       .fingerprint = np::DiagnosticEvent::fingerprintOfTrace(
                                           QStringLiteral("app/ui/ButtonBase.qml:42")),
                                       .appVersion = QStringLiteral("2.4.0"),
                                       .buildNumber = QStringLiteral("57"),
                                       .recordedAt = QDateTime::currentDateTimeUtc()});
}

// Building and validating one document: the unit the storm is measured in.
double nanosecondsPerEvent()
{
    constexpr int rounds = 2000;
    const auto start = Steady::now();
    int valid = 0;
    for (int i = 0; i < rounds; ++i)
        valid += np::DiagnosticEvent::validEvent(buildOne()) ? 1 : 0;
    benchmark::DoNotOptimize(valid);
    return std::chrono::duration<double, std::nano>(Steady::now() - start).count() / rounds;
}

void BM_BuildAndValidateOneEvent(benchmark::State &state)
{
    for (auto _ : state) {
        const Json document = buildOne();
        benchmark::DoNotOptimize(np::DiagnosticEvent::validEvent(document));
    }
}
BENCHMARK(BM_BuildAndValidateOneEvent);

QCoro::Task<void> recordOne(int &returned)
{
    co_await np::TechnicalDiagnosticsService::record(
        QStringLiteral("app"), QStringLiteral("failed"), QStringLiteral("unknown"),
        {.cause = QStringLiteral("unhandled_toolkit"),
         .failure = QStringLiteral("unexpected"),
         .stackTrace = QStringLiteral("app/ui/ButtonBase.qml:42")});
    ++returned;
}

int occurrencesInFile(np::test::LiveDiagnostics &live)
{
    const auto events = live.queueFile();
    return events && events->size() == 1 ? events->at(0).at("occurrences").get<int>() : 0;
}

void BM_ErrorStorm(benchmark::State &state)
{
    np::test::ContractBackend backend;
    np::test::LiveDiagnostics live(backend);
    live.launch();
    if (!live.signIn()) {
        state.SkipWithError("reporting could not be allowed");
        return;
    }
    const double unit = nanosecondsPerEvent();
    double total = 0;
    for (auto _ : state) {
        state.PauseTiming();
        np::test::runTask(np::TechnicalDiagnosticsService::clear(true));
        state.ResumeTiming();
        const auto start = Steady::now();
        int returned = 0;
        for (int i = 0; i < stormLength; ++i)
            recordOne(returned);
        while (returned < stormLength || occurrencesInFile(live) != stormLength)
            QCoreApplication::processEvents();
        total += std::chrono::duration<double, std::nano>(Steady::now() - start).count();
    }
    const double perError = total / (static_cast<double>(state.iterations()) * stormLength);
    state.counters["nsPerError"] = perError;
    state.counters["nsPerOneEvent"] = unit;
    state.counters["ratioToOneEvent"] = perError / unit;
    state.SetItemsProcessed(state.iterations() * stormLength);
}
BENCHMARK(BM_ErrorStorm)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
