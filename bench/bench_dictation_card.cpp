// What the dictation card redoes on every state of a long dictation: the
// valid low-confidence marks of the draft and one review label per mark,
// for drafts of 2,000 to 20,000 words with one uncertain word in ten (some
// overlapping, some blank). Beside it, in the same loop, the least such a
// pass costs: one walk over the marks that reads each covered word.
// "card_ns_per_mark" should stay near flat from the smallest draft to the
// largest; a pass that rescans the text per mark shows up as growth there.

#include "app/dictation/dictation_workspace_card_library.h"

#include <QList>
#include <QString>

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;

struct Draft {
    QString text;
    QList<np::DictationDraftMark> marks;
};

Draft makeDraft(int words)
{
    Draft draft;
    static const char *const vocabulary[] = {"patient", "reports", "chest",        "pain",
                                             "since",   "Tuesday", "denies",       "fever",
                                             "history", "of",      "hypertension", "stable"};
    for (int i = 0; i < words; ++i) {
        const qint64 start = draft.text.size();
        draft.text += QString::fromLatin1(vocabulary[i % 12]);
        if (i % 10 == 3) {
            np::DictationDraftMark mark;
            mark.id = QStringLiteral("r%1:confidence:0").arg(i);
            mark.type = np::DictationDraftMarkType::lowConfidence;
            mark.start = start;
            mark.end = draft.text.size();
            draft.marks.append(mark);
            if (i % 40 == 3) {
                // An overlapping one, which the card must drop.
                mark.id += QStringLiteral("b");
                mark.end += 1;
                draft.marks.append(mark);
            }
        }
        draft.text += i % 17 == 16 ? QStringLiteral("\n") : QStringLiteral(" ");
    }
    return draft;
}

void CardMarksAndLabels(benchmark::State &state)
{
    const Draft draft = makeDraft(int(state.range(0)));
    double cardNs = 0;
    double anchorNs = 0;
    qsizetype shown = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const QList<np::DictationDraftMark> valid =
            np::validDictationConfidenceMarks(draft.text, draft.marks);
        int position = 0;
        for (const np::DictationDraftMark &mark : valid)
            benchmark::DoNotOptimize(np::dictationConfidenceReviewLabel(draft.text, mark, ++position));
        const auto t1 = Clock::now();
        qsizetype covered = 0;
        for (const np::DictationDraftMark &mark : draft.marks)
            covered += QStringView(draft.text).mid(mark.start, mark.end - mark.start).trimmed().size();
        benchmark::DoNotOptimize(covered);
        const auto t2 = Clock::now();
        cardNs += std::chrono::duration<double, std::nano>(t1 - t0).count();
        anchorNs += std::chrono::duration<double, std::nano>(t2 - t1).count();
        shown = valid.size();
    }
    const double runs = double(state.iterations());
    state.counters["marks"] = double(shown);
    state.counters["card_ns_per_mark"] = cardNs / runs / double(std::max<qsizetype>(1, shown));
    state.counters["anchor_ns_per_mark"] = anchorNs / runs / double(std::max<qsizetype>(1, shown));
    state.counters["ratio"] = anchorNs > 0 ? cardNs / anchorNs : 0;
}

} // namespace

BENCHMARK(CardMarksAndLabels)->Arg(2000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
