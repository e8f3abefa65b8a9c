// An 8 MiB PDF export read into a verified export, beside the bare steps the
// reader cannot avoid, in the same run: the JSON library's parse of the
// answer, OpenSSL's base64 decode of the content and its SHA-256. Reading
// should cost at most 1.5 times the bare steps ("ratio" counter).

#include "app/workspace/note_export.h"
#include "bench/bench_timing.h"
#include "foundation/json_document.h"
#include "tests/support/export_documents.h"
#include "tests/support/export_snapshot.h"

#include <benchmark/benchmark.h>

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using np::bench::secondsOf;

using Json = nlohmann::ordered_json;

constexpr qsizetype kContentSize = 8 << 20;

// The answer as the request layer reads it: the bounded parser, then the reader.
void readExport(const QByteArray &body, const np::CanonicalExportSnapshot &snapshot)
{
    const Json json = np::parseJsonDocument(body, np::JsonDocumentLimits{.maxBytes = 12 << 20});
    auto exported =
        np::CanonicalNoteExport::fromJson(json, snapshot, np::CanonicalExportFormat::pdf, std::nullopt, true);
    benchmark::DoNotOptimize(exported.bytes().data());
    exported.dispose();
}

void bareSteps(const QByteArray &body, std::vector<unsigned char> &decoded)
{
    const Json json = Json::parse(body.begin(), body.end());
    const auto &text = json.at("contentBase64").get_ref<const std::string &>();
    decoded.resize(text.size() / 4 * 3);
    const int length = EVP_DecodeBlock(decoded.data(), reinterpret_cast<const unsigned char *>(text.data()),
                                       int(text.size()));
    if (length < 0) {
        std::fprintf(stderr, "bench_note_export: EVP_DecodeBlock failed\n");
        std::abort();
    }
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(decoded.data(), size_t(length), digest);
    benchmark::DoNotOptimize(digest);
}

void pdfExportAgainstBareSteps(benchmark::State &state)
{
    const Json workspace = np::test::exportWorkspaceJson();
    const np::CanonicalExportSnapshot snapshot = np::test::snapshotOf(workspace);
    const QByteArray body = QByteArray::fromStdString(
        np::test::noteExportJson("pdf", np::test::pdfBytes(kContentSize), workspace, std::nullopt, true)
            .dump());
    std::vector<unsigned char> decoded;
    double reader = 0;
    double bare = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        bareSteps(body, decoded);
        bare += secondsOf(start);
        start = std::chrono::steady_clock::now();
        readExport(body, snapshot);
        reader += secondsOf(start);
    }
    state.counters["reader_ms"] = benchmark::Counter(reader * 1000 / double(state.iterations()));
    state.counters["bare_ms"] = benchmark::Counter(bare * 1000 / double(state.iterations()));
    state.counters["ratio"] = benchmark::Counter(reader / bare);
    state.SetBytesProcessed(state.iterations() * body.size());
}
BENCHMARK(pdfExportAgainstBareSteps)->MinTime(3.0)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
