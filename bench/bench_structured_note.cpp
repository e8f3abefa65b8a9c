// One keystroke in the narrative of a 50 KB note of 45 sections: the editor
// state reads the whole narrative back into sections, tells untouched ones
// from changed ones and keeps its draft. Beside it, in the same loop, the
// least any reader of the narrative does: one parse of the same text. The
// keystroke should cost at most three times that ("ratio"). The first
// keystroke after the content was replaced also formats and reads the
// content once more ("first_ratio").

#include "app/notes/note_editor_state.h"
#include "app/notes/note_field_config.h"
#include "app/notes/structured_note_parser.h"
#include "foundation/provider_container.h"

#include <QCoreApplication>

#include "bench/bench_timing.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;
using Json = nlohmann::ordered_json;

double secondsBetween(Clock::time_point start, Clock::time_point end)
{
    return std::chrono::duration<double>(end - start).count();
}

// The canonical sections, six more of the clinician's own, every fifth one a
// list and the exam with readings under heading-like lines.
Json bigNote(std::size_t targetBytes)
{
    QStringList keys = np::NoteFieldConfig::sectionOrderForIntent(QStringLiteral("progress"));
    for (int i = 1; keys.size() < 45; ++i)
        keys << QStringLiteral("custom_section_%1").arg(i);
    const std::size_t perSection = targetBytes / std::size_t(keys.size());
    const std::string line = "Patient reports steady improvement with the current regimen, no new concerns. ";
    Json note = Json::object();
    for (int i = 0; i < keys.size(); ++i) {
        const std::string key = keys[i].toStdString();
        if (i % 5 == 4 || np::NoteFieldConfig::isListField(keys[i])) {
            Json items = Json::array();
            std::size_t size = 0;
            for (int n = 0; size < perSection; ++n) {
                items.push_back("Item " + std::to_string(n) + ": " + line);
                size += line.size() + 10;
            }
            note[key] = items;
            continue;
        }
        std::string text;
        while (text.size() < perSection) {
            if (key == "objective")
                text += "BP:\n128/82 seated.\nHR:\n";
            text += line + "\n";
        }
        note[key] = text;
    }
    return note;
}

void keystrokeAgainstOneParse(benchmark::State &state)
{
    np::ProviderContainer container;
    np::NoteEditorArgs args;
    args.note.id = QStringLiteral("note-1");
    args.patient.id = QStringLiteral("patient-1");
    const auto editor = std::make_shared<np::NoteEditorNotifier>(container, args);
    editor->updateStructuredData(bigNote(std::size_t(state.range(0))));

    const QString shown = *editor->state().editorText;
    // A character typed in the middle of the 23rd section, and taken back.
    const qsizetype at = shown.indexOf(u'\n', shown.size() / 2);
    const QString typed = QString(shown).insert(at, u'x');
    const QString texts[] = {typed, shown};

    double firstKeystroke = 0;
    {
        const auto start = Clock::now();
        editor->updateEditorText(typed);
        firstKeystroke = secondsBetween(start, Clock::now());
    }
    double keystrokes = 0;
    double anchors = 0;
    double clockCost = 0;
    int turn = 1;
    for (auto _ : state) {
        const QString &text = texts[turn];
        turn ^= 1;
        auto start = Clock::now();
        editor->updateEditorText(text);
        auto end = Clock::now();
        keystrokes += secondsBetween(start, end);

        start = Clock::now();
        Json parsed = np::StructuredNoteParser::parseFromText(text);
        end = Clock::now();
        benchmark::DoNotOptimize(parsed);
        anchors += secondsBetween(start, end);

        start = Clock::now();
        end = Clock::now();
        clockCost += secondsBetween(start, end);
    }
    const Json &draft = *editor->state().draftStructuredData;
    if (draft.size() != 45 || draft.contains("bp") || !draft.at("medications").is_array())
        state.SkipWithError("the draft lost its sections");
    const double iterations = double(state.iterations());
    const double anchor = (anchors - clockCost) / iterations;
    state.counters["text_bytes"] = benchmark::Counter(double(shown.toUtf8().size()));
    state.counters["keystroke_us"] = benchmark::Counter((keystrokes - clockCost) * 1e6 / iterations);
    state.counters["anchor_us"] = benchmark::Counter(anchor * 1e6);
    state.counters["ratio"] = benchmark::Counter((keystrokes - clockCost) / (anchors - clockCost));
    state.counters["first_ratio"] = benchmark::Counter(firstKeystroke / anchor);
}
BENCHMARK(keystrokeAgainstOneParse)->Arg(50 * 1024)->Unit(benchmark::kMicrosecond);

} // namespace

// The notifier is a QObject; signals want an application object.
int main(int argc, char **argv)
{
    return np::bench::runInApplication(argc, argv);
}
