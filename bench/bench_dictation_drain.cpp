// The render step of a dictation's drain: the segment a batch added,
// rendered onto the generated draft of a dictation of 500, 1,000 and 2,000
// segments of about 51 characters each (2,000 segments: about 100 KiB of
// text, 500 low-confidence words), then merged into the clinician's edited
// draft; against concatenating all the dictation's texts into one reserved
// string, in the same loop: counter ratio (the goal is at most 3; flat across
// the sizes means the drain grows linearly with the text). Measured with the
// controller as the drafts' only holder and with a listener holding the
// clinician's draft; the full render that recovery and reconciliation still
// do is measured the same way.

#include "app/dictation/dictation_formatter.h"
#include "app/dictation/dictation_lifecycle_core.h"
#include "bench/bench_timing.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <optional>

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

struct Dictation {
    QList<np::DictationFinalSegment> segments;
    // The generated draft before the last append, and the clinician's draft
    // with an edit at its start so every mark of the new output moves.
    np::DictationFormattedDraft previous;
    np::DictationFormattedDraft edited;
    qsizetype textSize = 0;
};

Dictation dictationBeforeItsLastAppend(const np::DictationFormatter &formatter, int count)
{
    Dictation made;
    made.segments = dictation(count);
    made.previous = formatter.format(made.segments.first(count - 1));
    made.edited = made.previous;
    made.edited.text.prepend(QStringLiteral("Subjective: "));
    for (np::DictationDraftMark &mark : made.edited.marks) {
        mark.start += 12;
        mark.end += 12;
    }
    for (const auto &segment : made.segments)
        made.textSize += segment.text.size() + 1;
    return made;
}

double concatenate(const Dictation &made)
{
    const auto start = std::chrono::steady_clock::now();
    QString joined;
    joined.reserve(made.textSize);
    for (const auto &segment : made.segments) {
        joined.append(segment.text);
        joined.append(u' ');
    }
    benchmark::DoNotOptimize(joined.data());
    return secondsOf(start);
}

void report(benchmark::State &state, const Dictation &made, double render, double anchor)
{
    const double runs = double(state.iterations());
    state.counters["render_us"] = benchmark::Counter(render * 1e6 / runs);
    state.counters["concat_us"] = benchmark::Counter(anchor * 1e6 / runs);
    state.counters["ratio"] = benchmark::Counter(render / anchor);
    state.counters["text_kchars"] = benchmark::Counter(double(made.textSize) / 1024);
    state.counters["marks"] = benchmark::Counter(double(made.edited.marks.size()));
}

// The controller's generated draft and the clinician's draft are grown in
// place by each drain; after each timed append both are cut back, keeping
// their buffers, so every run appends the same segment. With `held`, a
// listener holds the clinician's draft as it was, as a view showing it
// would: the append then copies it once.
void drainRender(benchmark::State &state, bool held)
{
    const int count = int(state.range(0));
    const np::DictationFormatter formatter(true);
    const Dictation made = dictationBeforeItsLastAppend(formatter, count);
    const std::optional<int> lastSequenceNo = made.segments[count - 2].sequenceNo;
    np::DictationFormattedDraft generated = made.previous;
    generated.text.detach();
    generated.marks.detach();
    np::DictationFormattedDraft current = made.edited;
    current.text.detach();
    current.marks.detach();
    const qsizetype textSize = generated.text.size();
    const qsizetype markCount = generated.marks.size();
    const qsizetype draftSize = current.text.size();
    const qsizetype draftMarks = current.marks.size();

    double render = 0;
    double anchor = 0;
    for (auto _ : state) {
        anchor += concatenate(made);

        const np::DictationFormattedDraft view = held ? current : np::DictationFormattedDraft();
        const auto start = std::chrono::steady_clock::now();
        formatter.formatAppend(generated, {}, lastSequenceNo, made.segments.sliced(count - 1));
        np::appendDictationExtension(current, generated, textSize, markCount);
        benchmark::DoNotOptimize(current.text.constData());
        render += secondsOf(start);

        generated.text.truncate(textSize);
        generated.marks.resize(markCount);
        current.text.truncate(draftSize);
        current.marks.resize(draftMarks);
    }
    report(state, made, render, anchor);
}

void drainRenderAgainstConcatenation(benchmark::State &state)
{
    drainRender(state, false);
}
BENCHMARK(drainRenderAgainstConcatenation)->Arg(500)->Arg(1000)->Arg(2000)->Unit(benchmark::kMicrosecond);

void drainRenderOfAHeldDraftAgainstConcatenation(benchmark::State &state)
{
    drainRender(state, true);
}
BENCHMARK(drainRenderOfAHeldDraftAgainstConcatenation)
    ->Arg(500)
    ->Arg(1000)
    ->Arg(2000)
    ->Unit(benchmark::kMicrosecond);

void fullRenderAgainstConcatenation(benchmark::State &state)
{
    const int count = int(state.range(0));
    const np::DictationFormatter formatter(true);
    const Dictation made = dictationBeforeItsLastAppend(formatter, count);

    double render = 0;
    double anchor = 0;
    for (auto _ : state) {
        anchor += concatenate(made);

        const auto start = std::chrono::steady_clock::now();
        const np::DictationFormattedDraft output = formatter.format(made.segments);
        const np::DictationFormattedDraft merged =
            np::mergeDictationAppend(made.previous, made.edited, output);
        benchmark::DoNotOptimize(merged.text.constData());
        render += secondsOf(start);
    }
    report(state, made, render, anchor);
}
BENCHMARK(fullRenderAgainstConcatenation)->Arg(500)->Arg(1000)->Arg(2000)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
