// Learning the newest version from a 1 MiB appcast of 2,000 items, beside a
// plain search of the same bytes for the version markers and their closing
// quotes, in the same run: learning should cost at most 1.5 times the marker
// search ("ratio" counter). For scale, a regular-expression scan of the
// decoded text for the same pattern ("ratio_to_pattern").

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

// The version pattern as a regular expression over the decoded text, as a
// reading of the feed without a parser of its own would go.
int patternScan(const QString &text)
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

void newestVersionAgainstMarkerSearch(benchmark::State &state)
{
    const QByteArray body = appcastBody();
    const QString text = QString::fromUtf8(body);
    if (patternScan(text) != kItems || markersOnly(body) != kItems || !np::newestAppcastVersion(body)) {
        state.SkipWithError("the generated appcast is not what the benchmark reads");
        return;
    }
    double newest = 0;
    double markers = 0;
    double pattern = 0;
    const auto timeNewest = [&] {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(np::newestAppcastVersion(body));
        newest += secondsOf(start);
    };
    const auto timeMarkers = [&] {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(markersOnly(body));
        markers += secondsOf(start);
    };
    // Whichever reads the body first after the pattern scan finds less of it
    // in the cache, so the two take turns going first.
    bool newestFirst = true;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(patternScan(text));
        pattern += secondsOf(start);
        if (newestFirst) {
            timeNewest();
            timeMarkers();
        } else {
            timeMarkers();
            timeNewest();
        }
        newestFirst = !newestFirst;
    }
    const double iterations = double(state.iterations());
    state.counters["newest_ms"] = benchmark::Counter(newest * 1000 / iterations);
    state.counters["markers_ms"] = benchmark::Counter(markers * 1000 / iterations);
    state.counters["pattern_ms"] = benchmark::Counter(pattern * 1000 / iterations);
    state.counters["ratio"] = benchmark::Counter(newest / markers);
    state.counters["ratio_to_pattern"] = benchmark::Counter(newest / pattern);
    state.counters["body_bytes"] = benchmark::Counter(double(body.size()));
    state.SetBytesProcessed(state.iterations() * body.size());
}
BENCHMARK(newestVersionAgainstMarkerSearch)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
