// The Safe Harbor scrubber on transcript-sized text, in two runs.
//
// Realistic: 1 MiB of speaker turns (every detector's category, identity
// cues with their recogniser spans, contexts carried from turn to turn)
// scrubbed turn by turn, beside one bare pass over the same text looking up
// each code unit's Unicode category; "ratio" should stay at most 80.
//
// Adversarial: for each detector and identity pattern an input built to keep
// as many of its threads alive as possible, scrubbed whole at 512 KiB and at
// 1 MiB, with the context that follows it; "ratio" (1 MiB time over 512 KiB time) should stay at most 2.2, as
// it does when the time is linear in the text.

#include "app/transient/transient_safe_harbor_scrubber.h"
#include "bench/bench_timing.h"

#include <QChar>
#include <QList>
#include <QString>

#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

namespace {

using np::bench::secondsOf;

struct Turn {
    QString text;
    QList<np::DictationPhiSpan> spans;
};

Turn turn(const char *text, std::initializer_list<std::pair<const char *, const char *>> spans = {})
{
    Turn t{QString::fromUtf8(text), {}};
    for (const auto &[words, category] : spans) {
        const qsizetype start = t.text.indexOf(QString::fromUtf8(words));
        t.spans.append(np::DictationPhiSpan{start, start + qsizetype(qstrlen(words)),
                                            QString::fromUtf8(category), QStringLiteral("streaming-api")});
    }
    return t;
}

// One visit's conversation, in order: cues that end one turn are completed
// by the next.
std::vector<Turn> conversation()
{
    return {
        turn("Good morning, my name is Ann Lee and I am here for my follow-up.", {{"Ann Lee", "NAME"}}),
        turn("Thanks. Patient name:"),
        turn("Robert Smith, date of birth March 3rd, 1931, he is 92 years old.", {{"Robert Smith", "NAME"}}),
        turn("You can reach me at (555) 123-4567 ext. 12 or robert.smith@example.com any time."),
        turn("I live at 42 Old Elm Street, zip 02139, city: Springfield, near the river."),
        turn("My MRN is A1234567 and member id: XJ-5512.7 with health plan no. HP-88812."),
        turn("The device serial number SN-4412 was implanted on 3/14/2021 at the Lakeside clinic.",
             {{"Lakeside", "LOCATION"}}),
        turn("His fingerprint hash is AB12-CD34 and the DICOM UID 1.2.840.1008 is on file."),
        turn("Last month I saw Dr."),
        turn("Smith about the knee and she sent me to www.clinic.example/portal for the results."),
        turn("The pain started two weeks ago and gets worse when I climb the stairs at night."),
        turn("Okay. My"),
        turn("name is Jane Doe and my SSN is 123-45-6789, vehicle plate 7ABC123.", {{"Jane Doe", "NAME"}}),
        turn("The lab at 10.0.0.12 sent the panel on December 2nd, 2023, all normal.",
             {{"December 2nd", "DATE"}}),
        turn("We will repeat the imaging in six weeks and call you with the report."),
    };
}

// About `units` code units of turns, ending where an identity statement ends.
std::vector<Turn> transcript(qsizetype units)
{
    const auto visit = conversation();
    std::vector<Turn> turns;
    qsizetype total = 0;
    while (total < units) {
        for (const auto &t : visit) {
            turns.push_back(t);
            total += t.text.size();
        }
    }
    return turns;
}

void realisticTranscriptAgainstCategoryPass(benchmark::State &state)
{
    const auto turns = transcript(1 << 20);
    QString whole;
    for (const auto &t : turns)
        whole += t.text;
    const np::TransientSafeHarborScrubber scrubber;
    double scrubbing = 0;
    double bare = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        unsigned sum = 0;
        for (QChar c : whole)
            sum += unsigned(QChar::category(c.unicode()));
        benchmark::DoNotOptimize(sum);
        bare += secondsOf(start);

        start = std::chrono::steady_clock::now();
        QString context;
        for (const auto &t : turns) {
            auto result = scrubber.scrub(t.spans, context, t.text);
            context = scrubber.nextIdentityContext(context, result.text);
            benchmark::DoNotOptimize(result);
        }
        scrubbing += secondsOf(start);
    }
    state.counters["scrub_ms"] = benchmark::Counter(scrubbing * 1000 / double(state.iterations()));
    state.counters["category_pass_ms"] = benchmark::Counter(bare * 1000 / double(state.iterations()));
    state.counters["ratio"] = benchmark::Counter(scrubbing / bare);
    state.SetBytesProcessed(state.iterations() * whole.size() * 2);
}
BENCHMARK(realisticTranscriptAgainstCategoryPass)->Unit(benchmark::kMillisecond)->Iterations(5);

struct Adversary {
    const char *pattern;
    const char *unit; // repeated to the size; each repeat nearly matches
};

// Near misses: each unit starts threads that run a long way before failing,
// or matches and leaves a marker, so both matching and rebuilding are paid.
const Adversary kAdversaries[] = {
    {"email", "a.b-c@d.e-f."},
    {"url", "https:/www"},
    {"ipAddress", "1.22.255."},
    {"ssn", "123-45-67890"},
    {"phone", "555-123-456 x"},
    {"numericDate", "1/1/1/"},
    {"spelledDate", "May 31st,  May"},
    {"ageOver89", "99 years-"},
    {"zipCode", "12345-123"},
    {"address", "12 a b c d e f "},
    {"geography", "county: x"},
    {"medicalRecordNumber", "MRN 12 "},
    {"accountOrPlanId", "health plan beneficiary no. "},
    {"deviceOrVehicleId", "vehicle serial no. A- "},
    {"otherUniqueIdentifier", "unique identifying code A. "},
    {"biometricIdentifier", "fingerprint id is - "},
    {"identityCue", "my name iz patient's name "},
    {"titleCue", "Mrs. a Dr.x "},
    {"allIdentityMarkers", "[REDACTED_PROTECTED_HEALTH_INFORMATIO]"},
    {"trailingLabel", "her name - their name "},
};

QString repeated(const char *unit, qsizetype units)
{
    const QString piece = QString::fromUtf8(unit);
    QString text;
    text.reserve(units + piece.size());
    while (text.size() < units)
        text += piece;
    return text;
}

void adversarialInputIsLinear(benchmark::State &state)
{
    const Adversary &adversary = kAdversaries[state.range(0)];
    state.SetLabel(adversary.pattern);
    const QString half = repeated(adversary.unit, 1 << 19);
    const QString full = repeated(adversary.unit, 1 << 20);
    const np::TransientSafeHarborScrubber scrubber;
    double halfTime = 0;
    double fullTime = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        auto result = scrubber.scrub({}, {}, half);
        benchmark::DoNotOptimize(scrubber.nextIdentityContext({}, result.text));
        halfTime += secondsOf(start);
        start = std::chrono::steady_clock::now();
        result = scrubber.scrub({}, {}, full);
        benchmark::DoNotOptimize(scrubber.nextIdentityContext({}, result.text));
        fullTime += secondsOf(start);
    }
    state.counters["512KiB_ms"] = benchmark::Counter(halfTime * 1000 / double(state.iterations()));
    state.counters["1MiB_ms"] = benchmark::Counter(fullTime * 1000 / double(state.iterations()));
    state.counters["ratio"] = benchmark::Counter(fullTime / halfTime);
}
BENCHMARK(adversarialInputIsLinear)
    ->DenseRange(0, int(std::size(kAdversaries)) - 1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

} // namespace

BENCHMARK_MAIN();
