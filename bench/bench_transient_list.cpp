// The clinician's transient note list at 2,000 notes, each path timed in the
// same loop as its bare anchor:
// - "listReadAndPublished": the list reply's bytes read into summaries and
//   published (the expired ones left out, the next deadline found), against
//   the JSON library's parse of the same bytes. "ratio" should stay at most 2.
// - "countdownTick": one second of the shared ticker over the list screen's
//   rows (every countdown worked out again, the changed rows announced),
//   against formatting the same 2,000 countdown texts bare. "ratio" should
//   stay at most 2.

#include "app/net/http_response.h"
#include "app/transient/transient_note_list.h"
#include "app/transient/transient_note_replies.h"
#include "app/transient/transient_note_rows_model.h"
#include "bench/bench_timing.h"
#include "foundation/iso_instant.h"
#include "foundation/manual_clock.h"
#include "foundation/second_ticker.h"

#include <QCoreApplication>
#include <QList>
#include <QString>

#include <nlohmann/json.hpp>

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;
using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

constexpr int kNotes = 2000;

const QDateTime kDeviceNow(QDate(2026, 4, 1), QTime(9, 0), Qt::UTC);

// A server clock a little ahead of the device, deadlines spread over the
// next twelve hours, one note in ten already past its deadline.
QDateTime serverNow()
{
    return kDeviceNow.addSecs(90);
}

Json listReply()
{
    const QDateTime server = serverNow();
    Json sessions = Json::array();
    for (int i = 0; i < kNotes; ++i) {
        const qint64 offset = i % 10 == 9 ? -60 : 60 + (i * 21) % (12 * 3600);
        Json item{{"id", "tn-" + std::to_string(i)},
                  {"status", "draft"},
                  {"noteTemplate", i % 3 == 0 ? "soap" : "consult"},
                  {"generationStatus", "usable"},
                  {"hasUsableDraft", true},
                  {"hasCapturedConversation", true},
                  {"isConversionStaged", false},
                  {"isConverted", false},
                  {"createdAt", np::formatInstant(server.addSecs(-3600 - i)).toStdString()},
                  {"expiresAt", np::formatInstant(server.addSecs(offset)).toStdString()}};
        if (i % 4 == 0)
            item["effectiveExpiresAt"] = np::formatInstant(server.addSecs(offset + 30)).toStdString();
        sessions.push_back(std::move(item));
    }
    return {{"success", true},
            {"data", {{"sessions", sessions}, {"serverNow", np::formatInstant(server).toStdString()}}}};
}

// What the client does with the list reply: the body decoded, its "data"
// read into summaries stamped with the device's clock.
QList<np::TransientNoteSummary> readReply(const QByteArray &bytes, const QDateTime &receivedAt)
{
    np::HttpResponse response;
    response.status = 200;
    response.body = bytes;
    const Json document = response.json();
    return np::TransientSessionListResponse::fromJson(document.at("data"), receivedAt).sessions;
}

void report(benchmark::State &state, double paths, double anchors)
{
    const double notes = double(state.iterations()) * kNotes;
    state.counters["path_ns_per_note"] = benchmark::Counter(paths * 1e9 / notes);
    state.counters["anchor_ns_per_note"] = benchmark::Counter(anchors * 1e9 / notes);
    state.counters["ratio"] = benchmark::Counter(paths / anchors);
}

void listReadAndPublished(benchmark::State &state)
{
    const std::string text = listReply().dump();
    const QByteArray bytes = QByteArray::fromStdString(text);
    double paths = 0;
    double anchors = 0;
    qsizetype shown = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        const QList<np::TransientNoteSummary> read = readReply(bytes, kDeviceNow);
        const QList<np::TransientNoteSummary> published = np::transientNotesUnexpiredAt(read, kDeviceNow);
        const auto next = np::timeToNextTransientNoteExpiry(published, kDeviceNow);
        benchmark::DoNotOptimize(next);
        shown = published.size();
        paths += np::bench::secondsOf(start);

        start = Clock::now();
        const Json parsed = Json::parse(text);
        benchmark::DoNotOptimize(parsed);
        anchors += np::bench::secondsOf(start);
    }
    if (shown != kNotes - kNotes / 10)
        state.SkipWithError("the published list is not the notes still open");
    report(state, paths, anchors);
}

// The least a countdown does: the time left by the note's server clock,
// cut into hours, minutes and seconds, written out.
QString bareCountdown(const np::TransientNoteSummary &summary, const QDateTime &now)
{
    const qint64 left = summary.currentServerTimeAt(now).msecsTo(*summary.expiresAt);
    if (left <= 0)
        return QStringLiteral("expired");
    const qint64 seconds = left / 1000;
    return QString::number(seconds / 3600) + QLatin1String("h ") + QString::number(seconds / 60 % 60)
           + QLatin1String("m ") + QString::number(seconds % 60) + u's';
}

void countdownTick(benchmark::State &state)
{
    np::ManualClock clock(kDeviceNow);
    clock.makeCurrent();
    const QList<np::TransientNoteSummary> notes = np::transientNotesUnexpiredAt(
        readReply(QByteArray::fromStdString(listReply().dump()), kDeviceNow), kDeviceNow);
    np::SecondTicker ticker(&clock);
    np::TransientNoteRowsModel model;
    model.setTicker(&ticker);
    model.setSummaries(notes);

    double paths = 0;
    double anchors = 0;
    QString last;
    for (auto _ : state) {
        auto start = Clock::now();
        clock.advance(1s);
        paths += np::bench::secondsOf(start);

        start = Clock::now();
        const QDateTime now = clock.now();
        for (const np::TransientNoteSummary &note : notes)
            last = bareCountdown(note, now);
        benchmark::DoNotOptimize(last);
        anchors += np::bench::secondsOf(start);
    }
    if (model.countdownAt(int(notes.size()) - 1).text.isEmpty())
        state.SkipWithError("the rows show no countdown");
    report(state, paths, anchors);
}

BENCHMARK(listReadAndPublished)->Unit(benchmark::kMillisecond);
// Under twelve hours of ticks, so the countdowns keep counting.
BENCHMARK(countdownTick)->Unit(benchmark::kMicrosecond)->Iterations(20000);

} // namespace

int main(int argc, char **argv)
{
    return np::bench::runInApplication(argc, argv);
}
