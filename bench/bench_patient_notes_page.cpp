// A 2 MiB page of a patient's notes list (about 4,000 entries of the three
// kinds) parsed and read into its record, beside the project's parse of the
// same bytes alone in the same run: reading should cost at most half again
// what parsing costs ("ratio").

#include "app/patient_notes/patient_notes_documents.h"
#include "bench/bench_timing.h"
#include "foundation/json_document.h"
#include "tests/support/patient_notes_documents.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

using np::bench::secondsOf;

constexpr np::JsonDocumentLimits kLimits{.maxBytes = 8 << 20};

void notesPageIntoRecordAgainstParse(benchmark::State &state)
{
    const QByteArray bytes =
        QByteArray::fromStdString(np::test::largePatientNotesPageJson(4000, 2 << 20).dump());
    const QString patient = QString::fromLatin1(np::test::kNotesPatientId);
    const QString organization = QString::fromLatin1(np::test::kNotesOrganizationId);
    double record = 0;
    double parse = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(np::parseJsonDocument(bytes, kLimits));
        parse += secondsOf(start);
        start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(np::PatientNotesWorkspacePage::fromJson(
            np::parseJsonDocument(bytes, kLimits), organization, patient));
        record += secondsOf(start);
    }
    state.counters["document_bytes"] = benchmark::Counter(double(bytes.size()));
    state.counters["parse_and_read_ms"] = benchmark::Counter(record * 1000 / double(state.iterations()));
    state.counters["parse_ms"] = benchmark::Counter(parse * 1000 / double(state.iterations()));
    state.counters["ratio"] = benchmark::Counter(record / parse);
    state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(notesPageIntoRecordAgainstParse)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
