// A 6 MiB FHIR document shown in the note preview: its text handed to the
// blocks model, which normalises the line ends and finds every block. Beside
// it, in the same loop, the least any viewer does with such a text: copy it
// and count its lines. The split should cost at most a few times that
// ("ratio"); the blocks found are reported ("blocks").

#include "app/workspace/preview_text_blocks_model.h"

#include <QString>

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;

// Pretty-printed JSON with CRLF line ends and no blank line: the worst case
// for grouping, as every block is cut from one long run of lines.
QString fhirDocument(qsizetype bytes)
{
    QString text;
    text.reserve(bytes + 200);
    text += QStringLiteral("{\r\n  \"resourceType\": \"Bundle\",\r\n  \"entry\": [\r\n");
    for (int entry = 0; text.size() < bytes; ++entry) {
        text += QStringLiteral("    {\r\n      \"fullUrl\": \"urn:uuid:entry-%1\",\r\n").arg(entry);
        text += QStringLiteral(
            "      \"resource\": {\"resourceType\": \"Observation\", \"status\": \"final\"}\r\n");
        text += QStringLiteral("    },\r\n");
    }
    text += QStringLiteral("  ]\r\n}\r\n");
    return text;
}

double secondsBetween(Clock::time_point start, Clock::time_point end)
{
    return std::chrono::duration<double>(end - start).count();
}

void splitAgainstCopyAndLineCount(benchmark::State &state)
{
    const QString document = fhirDocument(6 * 1024 * 1024);
    np::PreviewTextBlocksModel model;
    double split = 0;
    double baseline = 0;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        model.setText(document);
        const Clock::time_point middle = Clock::now();
        QString copy = document;
        copy.detach();
        benchmark::DoNotOptimize(copy.count(QLatin1Char('\n')));
        const Clock::time_point end = Clock::now();
        split += secondsBetween(start, middle);
        baseline += secondsBetween(middle, end);
    }
    state.counters["ratio"] = baseline > 0 ? split / baseline : 0;
    state.counters["blocks"] = double(model.rowCount());
}

} // namespace

BENCHMARK(splitAgainstCopyAndLineCount)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
