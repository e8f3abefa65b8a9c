// The render step of a dictation's append (the drain's format of every
// segment, then the merge of the new output into the clinician's edited
// draft), on dictations of 500, 1,000 and 2,000 segments of about 51
// characters each (2,000 segments: about 100 KiB of text, 500 low-confidence
// words), against concatenating the same texts into one reserved string, in
// the same loop: counter ratio (the goal is at most 3; flat across the sizes
// means the render grows linearly with the text).

#include "app/dictation/dictation_formatter.h"
#include "app/dictation/dictation_lifecycle_core.h"
#include "bench/bench_timing.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

using np::bench::secondsOf;

const char *const kSentences[] = {
    "Patient reports intermittent chest pain for days.",
    "Denies fever, chills or shortness of breath now.",
    "Metoprolol twenty five milligrams daily continues.",
    "Follow up in the clinic in two weeks for review.",
};

QList<np::DictationFinalSegment> dictation(int count)
{
    QList<np::DictationFinalSegment> segments;
    segments.reserve(count);
    for (int i = 0; i < count; ++i) {
        np::DictationFinalSegment segment;
        segment.resultId = QStringLiteral("result-%1").arg(i, 5, 10, QLatin1Char('0'));
        segment.sequenceNo = i;
        segment.startMs = qint64(i) * 3000;
        segment.endMs = segment.startMs + 2800;
        segment.text = QString::fromLatin1(kSentences[i % 4]);
        // One word in four segments the recogniser was unsure of.
        if (i % 4 == 1)
            segment.items.append(np::DictationConfidenceItem{0, 6, 0.62, QStringLiteral("pronunciation")});
        segments.append(std::move(segment));
    }
    return segments;
}

void renderAppendAgainstConcatenation(benchmark::State &state)
{
    const int count = int(state.range(0));
    const np::DictationFormatter formatter(true);
    const QList<np::DictationFinalSegment> segments = dictation(count);
    // The draft before the last append, with an edit of the clinician's at
    // its start so every mark of the new output moves.
    const np::DictationFormattedDraft previous = formatter.format(segments.mid(0, count - 1));
    np::DictationFormattedDraft edited = previous;
    edited.text.prepend(QStringLiteral("Subjective: "));
    for (np::DictationDraftMark &mark : edited.marks) {
        mark.start += 12;
        mark.end += 12;
    }
    qsizetype textSize = 0;
    for (const auto &segment : segments)
        textSize += segment.text.size() + 1;

    double render = 0;
    double anchor = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        QString joined;
        joined.reserve(textSize);
        for (const auto &segment : segments) {
            joined.append(segment.text);
            joined.append(u' ');
        }
        benchmark::DoNotOptimize(joined.data());
        anchor += secondsOf(start);

        start = std::chrono::steady_clock::now();
        const np::DictationFormattedDraft output = formatter.format(segments);
        const np::DictationFormattedDraft merged = np::mergeDictationAppend(previous, edited, output);
        benchmark::DoNotOptimize(merged.text.constData());
        render += secondsOf(start);
    }
    const double runs = double(state.iterations());
    state.counters["render_us"] = benchmark::Counter(render * 1e6 / runs);
    state.counters["concat_us"] = benchmark::Counter(anchor * 1e6 / runs);
    state.counters["ratio"] = benchmark::Counter(render / anchor);
    state.counters["text_kchars"] = benchmark::Counter(double(textSize) / 1024);
    state.counters["marks"] = benchmark::Counter(double(edited.marks.size()));
}
BENCHMARK(renderAppendAgainstConcatenation)->Arg(500)->Arg(1000)->Arg(2000)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
