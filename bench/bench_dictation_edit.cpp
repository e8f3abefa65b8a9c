// One keystroke in a long dictated note: about 100 KiB of text in 500
// segments, each with one word the recogniser was unsure of. The clinician
// types one character in the middle, then deletes it again, through the
// dictation controller (updateAttestedText: the marks that survive, the new
// state published, the autosave wait restarted) and through the draft's own
// edit (withEditedText). Beside them, in the same loop, the least a
// mark-keeping edit can do: compare the two texts from both ends, copy the
// new text and walk the marks once. Each should cost at most twice that
// ("ratio").

#include "app/dictation/dictation_api_service.h"
#include "app/dictation/dictation_formatted_draft.h"
#include "app/dictation/dictation_lifecycle_controller.h"
#include "app/dictation/dictation_stream_transport.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include "bench/bench_timing.h"

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Json = nlohmann::ordered_json;

constexpr int kSegments = 500;

// 500 spoken segments of 40 words; word 20 of each is unsure.
Json recoveryReply()
{
    Json segments = Json::array();
    for (int i = 0; i < kSegments; ++i) {
        QStringList words;
        for (int w = 0; w < 40; ++w)
            words.append(QStringLiteral("word%1").arg(w % 10));
        const QString text = words.join(u' ');
        const qint64 unsureStart = 20 * 6;
        segments.push_back({{"resultId", "result-" + std::to_string(i)},
                            {"sequenceNo", i},
                            {"startMs", i * 1000},
                            {"endMs", i * 1000 + 900},
                            {"finalText", text.toStdString()},
                            {"gap", false},
                            {"confidenceMetadata",
                             {{"items", Json::array({{{"startOffset", unsureStart},
                                                      {"endOffset", unsureStart + 5},
                                                      {"confidence", 0.5},
                                                      {"type", "pronunciation"},
                                                      {"confidenceMissing", false}}})}}}});
    }
    return {{"data",
             {{"noteId", "dict-bench"},
              {"encounterId", "enc-bench"},
              {"patientId", "patient-bench"},
              {"crashBoundaryRecovered", false},
              {"segments", segments},
              {"draftText", nullptr},
              {"draftVersion", 1}}}};
}

// The server's answer to every request, without a network: the bench
// measures the keystroke, not the recovery.
std::shared_ptr<np::DictationApiService> recoveringService()
{
    const Json reply = recoveryReply();
    return std::make_shared<np::DictationApiService>([reply](np::DictationRequest) -> QCoro::Task<Json> {
        const Json answer = reply;
        co_return answer;
    });
}

// The bare work of a keystroke that keeps marks.
qint64 anchorEdit(const QString &oldText, const QString &newText, const QList<np::DictationDraftMark> &marks,
                  std::vector<std::pair<qint64, qint64>> &walked)
{
    const qsizetype shorter = std::min(oldText.size(), newText.size());
    const QChar *o = oldText.constData();
    const QChar *n = newText.constData();
    qsizetype prefix = 0;
    while (prefix < shorter && o[prefix] == n[prefix])
        ++prefix;
    qsizetype suffix = 0;
    while (suffix < shorter - prefix && o[oldText.size() - 1 - suffix] == n[newText.size() - 1 - suffix])
        ++suffix;
    const QString copy(newText.constData(), newText.size());
    const qint64 delta = newText.size() - oldText.size();
    walked.clear();
    for (const np::DictationDraftMark &mark : marks)
        walked.emplace_back(mark.start >= prefix ? mark.start + delta : mark.start,
                            mark.start >= prefix ? mark.end + delta : mark.end);
    benchmark::DoNotOptimize(copy.constData());
    return prefix + suffix;
}

struct Dictation {
    Dictation()
    {
        np::DictationLifecycleController::Args args;
        args.api = recoveringService();
        args.audioFactory = [](np::DictationAudioCaptureArgs) {
            return std::unique_ptr<np::DictationCapture>();
        };
        args.encounterId = QStringLiteral("enc-bench");
        args.patientId = QStringLiteral("patient-bench");
        args.transport = &transport;
        controller = std::make_unique<np::DictationLifecycleController>(std::move(args));
        QCoro::waitFor(controller->prepare());
    }

    np::WebSocketDictationStreamTransport transport;
    std::unique_ptr<np::DictationLifecycleController> controller;
};

template<typename Edit>
void keystrokeAgainstAnchor(benchmark::State &state, Edit edit, const QString &original,
                            const QList<np::DictationDraftMark> &marks)
{
    QString typed = original;
    typed.insert(original.size() / 2, u'x');
    std::vector<std::pair<qint64, qint64>> walked;
    walked.reserve(marks.size());

    double keystrokes = 0;
    double anchors = 0;
    bool inserted = false;
    for (auto _ : state) {
        const QString &from = inserted ? typed : original;
        const QString &to = inserted ? original : typed;

        auto start = Clock::now();
        edit(to);
        keystrokes += np::bench::secondsOf(start);

        start = Clock::now();
        benchmark::DoNotOptimize(anchorEdit(from, to, marks, walked));
        anchors += np::bench::secondsOf(start);
        inserted = !inserted;
    }
    const double iterations = double(state.iterations());
    state.counters["keystroke_us"] = benchmark::Counter(keystrokes * 1e6 / iterations);
    state.counters["anchor_us"] = benchmark::Counter(anchors * 1e6 / iterations);
    state.counters["ratio"] = benchmark::Counter(keystrokes / anchors);
}

void controllerKeystroke(benchmark::State &state)
{
    Dictation dictation;
    np::DictationLifecycleController &controller = *dictation.controller;
    const QString original = controller.state().noteAttested;
    if (!controller.state().formattedDraft || controller.state().formattedDraft->marks.size() != kSegments) {
        state.SkipWithError("the recovered draft does not carry its marks");
        return;
    }
    const QList<np::DictationDraftMark> marks = controller.state().formattedDraft->marks;
    keystrokeAgainstAnchor(
        state, [&controller](const QString &text) { controller.updateAttestedText(text); }, original, marks);
    state.counters["text_kib"] = benchmark::Counter(double(original.size()) / 1024);
    state.counters["marks_kept"] =
        benchmark::Counter(double(controller.state().formattedDraft->marks.size()));
}
BENCHMARK(controllerKeystroke)->Unit(benchmark::kMicrosecond);

void draftEdit(benchmark::State &state)
{
    Dictation dictation;
    np::DictationFormattedDraft draft = *dictation.controller->state().formattedDraft;
    const np::DictationFormattedDraft original = draft;
    keystrokeAgainstAnchor(
        state,
        [&draft](const QString &text) {
            draft = draft.withEditedText(text);
            benchmark::DoNotOptimize(draft.marks.constData());
        },
        original.text, original.marks);
}
BENCHMARK(draftEdit)->Unit(benchmark::kMicrosecond);

} // namespace

// The controller's timers are Qt's own, which need an application object.
int main(int argc, char **argv)
{
    return np::bench::runInApplication(argc, argv);
}
