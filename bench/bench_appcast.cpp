// Learning the newest version from a 1 MiB appcast of 2,000 items, beside one
// scan of the same body with the version pattern alone, in the same run:
// learning should cost at most 1.5 times the scan ("ratio" counter).

#include "app/updates/appcast_versions.h"
#include "bench/bench_timing.h"
#include "tests/support/update_contract.h"

#include <QRegularExpression>

#include <benchmark/benchmark.h>

#include <chrono>
#include <string_view>

namespace {

using np::bench::secondsOf;
using np::test::UpdateContract;

constexpr int kItems = 2000;
constexpr qsizetype kBodySize = 1 << 20;

// Newest first as feeds are, with release notes filling each item so the
// body is 1 MiB.
QByteArray appcastBody()
{
    QList<UpdateContract::Item> items;
    items.reserve(kItems);
    for (int i = 0; i < kItems; ++i) {
        const int release = kItems - i;
        UpdateContract::Item item;
        item.version = QStringLiteral("%1.%2.%3+%4")
                           .arg(release / 400)
                           .arg(release / 20 % 20)
                           .arg(release % 20)
                           .arg(release);
        items.append(item);
    }
    const QString files = QStringLiteral("https://updates.nolderparvex.example/desktop/beta/files");
    const qsizetype bare = UpdateContract::appcast(QStringLiteral("beta"), items, files).size();
    // The description element adds its tags around the notes.
    const qsizetype tags = qsizetype(sizeof("      <description></description>\n") - 1);
    const QString notes = QStringLiteral("Improvements to note capture, dictation and exports. ")
                              .repeated(20)
                              .left((kBodySize - bare) / kItems - tags);
    for (auto &item : items)
        item.notes = notes;
    return UpdateContract::appcast(QStringLiteral("beta"), items, files);
}

// The version pattern alone, as a regular expression over the decoded text.
int scanOnly(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("sparkle:version=\"([^\"]+)\""));
    int count = 0;
    auto matches = pattern.globalMatch(text);
    while (matches.hasNext()) {
        matches.next();
        ++count;
    }
    return count;
}

// Only the places of the pattern's markers and closing quotes in the bytes:
// the least any reading of the versions must do.
int markersOnly(const QByteArray &body)
{
    const std::string_view bytes(body.constData(), size_t(body.size()));
    constexpr std::string_view marker = "sparkle:version=\"";
    int count = 0;
    for (size_t at = bytes.find(marker); at != std::string_view::npos; at = bytes.find(marker, at)) {
        const size_t end = bytes.find('"', at + marker.size());
        if (end == std::string_view::npos)
            break;
        at = end + 1;
        ++count;
    }
    return count;
}

void newestVersionAgainstPatternScan(benchmark::State &state)
{
    const QByteArray body = appcastBody();
    const QString text = QString::fromUtf8(body);
    if (scanOnly(text) != kItems || markersOnly(body) != kItems || !np::newestAppcastVersion(body)) {
        state.SkipWithError("the generated appcast is not what the benchmark reads");
        return;
    }
    double newest = 0;
    double scan = 0;
    double markers = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(scanOnly(text));
        scan += secondsOf(start);
        start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(markersOnly(body));
        markers += secondsOf(start);
        start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(np::newestAppcastVersion(body));
        newest += secondsOf(start);
    }
    state.counters["newest_ms"] = benchmark::Counter(newest * 1000 / double(state.iterations()));
    state.counters["scan_ms"] = benchmark::Counter(scan * 1000 / double(state.iterations()));
    state.counters["markers_ms"] = benchmark::Counter(markers * 1000 / double(state.iterations()));
    state.counters["ratio"] = benchmark::Counter(newest / scan);
    // Beside the bare byte search, what reading the values costs on top.
    state.counters["ratio_to_markers"] = benchmark::Counter(newest / markers);
    state.counters["body_bytes"] = benchmark::Counter(double(body.size()));
    state.SetBytesProcessed(state.iterations() * body.size());
}
BENCHMARK(newestVersionAgainstPatternScan)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
