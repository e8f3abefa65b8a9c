// A 2,000-note transient list reply read into summaries, beside the JSON
// library's own parse of the same bytes in the same run: reading the reply
// should cost at most twice what parsing it alone costs ("ratio" counter).

#include "app/transient/transient_note_replies.h"
#include "bench/bench_timing.h"
#include "foundation/json_document.h"

#include <QDateTime>

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

using np::bench::secondsOf;

using Json = nlohmann::ordered_json;

const QDateTime kNow(QDate(2026, 5, 1), QTime(12, 0), Qt::UTC);

std::string instant(qint64 secondsFromNow)
{
    return kNow.addSecs(secondsFromNow).toString(Qt::ISODateWithMs).toStdString();
}

// What the list answers: every member of a summary, deadlines spread over
// the day, some notes staged or converted.
QByteArray listReply(int notes)
{
    static const char *templates[] = {"soap", "consult", "hp", "discharge", "progress"};
    Json sessions = Json::array();
    for (int i = 0; i < notes; ++i) {
        const std::string n = std::to_string(i);
        sessions.push_back({{"id", "tn-" + n},
                            {"status", "draft"},
                            {"noteTemplate", templates[i % 5]},
                            {"generationStatus", i % 3 ? "usable" : "not_started"},
                            {"hasUsableDraft", i % 3 != 0},
                            {"hasCapturedConversation", true},
                            {"isConversionStaged", i % 17 == 0},
                            {"isConverted", i % 29 == 0},
                            {"createdAt", instant(-3600 - i)},
                            {"expiresAt", instant(20 * 3600 + i)},
                            {"effectiveExpiresAt", i % 17 == 0 ? Json(instant(21 * 3600)) : Json(nullptr)}});
    }
    return QByteArray::fromStdString(
        Json{{"success", true}, {"data", {{"sessions", std::move(sessions)}, {"serverNow", instant(0)}}}}.dump());
}

np::TransientSessionListResponse readList(const QByteArray &bytes)
{
    const Json answer = np::parseJsonDocument(bytes, np::JsonDocumentLimits{.maxBytes = 32 << 20});
    return np::TransientSessionListResponse::fromJson(answer.at("data"), kNow);
}

// Both in one loop, so the ratio compares the same machine state.
void listIntoSummariesAgainstLibraryParse(benchmark::State &state)
{
    const QByteArray bytes = listReply(int(state.range(0)));
    double records = 0;
    double library = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(Json::parse(bytes.begin(), bytes.end()));
        library += secondsOf(start);
        start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(readList(bytes));
        records += secondsOf(start);
    }
    state.counters["summaries_ms"] = benchmark::Counter(records * 1000 / double(state.iterations()));
    state.counters["library_parse_ms"] = benchmark::Counter(library * 1000 / double(state.iterations()));
    state.counters["ratio"] = benchmark::Counter(records / library);
}
BENCHMARK(listIntoSummariesAgainstLibraryParse)->Arg(2000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
