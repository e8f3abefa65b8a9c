// A coding record of 4 MiB (five families, each with as many items and
// candidates as fit) read into the record, beside the project's bounded
// JSON parse of the same bytes alone in the same run: parsing and reading
// should cost at most twice the parse ("ratio" counter).

#include "app/workspace/coding_workspace.h"
#include "bench/bench_timing.h"
#include "foundation/json_document.h"
#include "tests/support/coding_documents.h"

#include <QByteArray>

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

using np::bench::secondsOf;

using Json = nlohmann::ordered_json;

// The coding endpoints' body cap.
constexpr qsizetype kCodingBodyCap = 4 << 20;

void codingRecordAgainstParse(benchmark::State &state)
{
    const QByteArray bytes = QByteArray::fromStdString(
        np::testing::largeCodingWorkspaceJson(std::size_t(kCodingBodyCap), 12).dump());
    const np::JsonDocumentLimits limits{.maxBytes = kCodingBodyCap};
    double record = 0;
    double parse = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(np::parseJsonDocument(bytes, limits));
        parse += secondsOf(start);
        start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(
            np::CanonicalCodingWorkspace::fromJson(np::parseJsonDocument(bytes, limits)));
        record += secondsOf(start);
    }
    state.counters["document_bytes"] = benchmark::Counter(double(bytes.size()));
    state.counters["record_ms"] = benchmark::Counter(record * 1000 / double(state.iterations()));
    state.counters["parse_ms"] = benchmark::Counter(parse * 1000 / double(state.iterations()));
    state.counters["ratio"] = benchmark::Counter(record / parse);
    state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(codingRecordAgainstParse)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
