// A 1 MiB draft (60 fields of 16 KiB) parsed and read into its record,
// beside the project's parse of the same bytes alone in the same run:
// reading should cost at most half again what parsing costs ("ratio").

#include "app/workspace/draft_workspace.h"
#include "bench/bench_timing.h"
#include "foundation/json_document.h"
#include "tests/support/draft_documents.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

using np::bench::secondsOf;

using Json = nlohmann::ordered_json;

constexpr np::JsonDocumentLimits kLimits{.maxBytes = 16 << 20};

void draftIntoRecordAgainstParse(benchmark::State &state)
{
    const QByteArray bytes = QByteArray::fromStdString(np::test::largeDraftDocument(60, 16 * 1024).dump());
    double record = 0;
    double parse = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(np::parseJsonDocument(bytes, kLimits));
        parse += secondsOf(start);
        start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(
            np::CanonicalDraftWorkspace::fromJson(np::parseJsonDocument(bytes, kLimits)));
        record += secondsOf(start);
    }
    state.counters["document_bytes"] = benchmark::Counter(double(bytes.size()));
    state.counters["parse_and_read_ms"] = benchmark::Counter(record * 1000 / double(state.iterations()));
    state.counters["parse_ms"] = benchmark::Counter(parse * 1000 / double(state.iterations()));
    state.counters["ratio"] = benchmark::Counter(record / parse);
    state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(draftIntoRecordAgainstParse)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
