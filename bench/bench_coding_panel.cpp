// The price of the coding panel's two busiest paths, each against a bare
// anchor in the same run, from the contract backend on loopback:
//  - a catalog search of 20 entries from the coding controller through the
//    session gateway, against the same POST sent bare on a pinned client and
//    read entry by entry by the same entry reader;
//  - a background read of an unchanged 2 MiB coding record up to the panel's
//    review lists laid over it, against the same GET sent bare and read by
//    the same record reader.
// "ratio" is the full path over its anchor.

#include "bench/bench_timing.h"
#include "bench/signed_in_clinician.h"

#include "app/identity/auth_service.h"
#include "app/net/pinned_http_client.h"
#include "app/workspace/coding_controller.h"
#include "app/workspace/coding_panel_model.h"
#include "app/workspace/coding_workspace.h"
#include "app/workspace/draft_controller.h"
#include "app/workspace/session_canonical_workspace_gateway.h"
#include "foundation/json_document.h"
#include "tests/support/coding_documents.h"
#include "tests/support/draft_documents.h"
#include "tests/support/run_task.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>

namespace {

using np::bench::secondsOf;

using Json = nlohmann::ordered_json;
using np::test::runTask;

// 4 MiB, twice kRecordBytes, so the served record has room within the limit both anchors read
// under.
constexpr qsizetype kCodingBodyCap = 4'194'304;
constexpr std::size_t kRecordBytes = 2u << 20;
// Ties three places together: the size of the served answer, the limit in the bare request and the
// number of entries the benchmark expects back.
constexpr int kCatalogEntries = 20;
const QString kNote = QStringLiteral("note-1");
const QString kBase = QStringLiteral("/api/v2/notes/{noteId}/workspace");
// The coding route under kBase with kNote's id filled in by hand, so it has to change along with
// kNote. kSearchPath is built from it at start-up and must be defined after it.
const QString kCodingPath = QStringLiteral("/api/v2/notes/note-1/workspace/coding");
const QString kSearchPath = kCodingPath + QStringLiteral("/catalog-search");

// A coding record computed from the draft the bench serves.
Json recordOf(Json record, const Json &draft)
{
    // The record names its source twice, and both get the draft's ids. Both members must already
    // exist: ordered_json keeps its members in a vector, so a missing "coding" would be inserted
    // and could move the object the first pointer refers to.
    for (Json *source : {&record["source"], &record["coding"]["source"]}) {
        (*source)["noteId"] = draft["noteId"];
        (*source)["patientId"] = draft["patientId"];
        (*source)["encounterId"] = draft["encounterId"];
        (*source)["tenantId"] = draft["organizationId"];
        (*source)["noteVersion"] = draft["noteVersion"];
    }
    record["source"]["masterRevisionId"] = draft["revision"]["revisionId"];
    record["source"]["masterContentFingerprint"] = draft["revision"]["contentFingerprint"];
    return record;
}

Json catalogAnswer()
{
    Json entries = Json::array();
    for (int i = 0; i < kCatalogEntries; ++i) {
        // Codes run from R10.9 to R29.9, so the twenty entries differ; i = 5 gives R15.9.
        Json entry = np::testing::codingCatalogEntryJson("icd10cm", "R" + std::to_string(10 + i) + ".9");
        entry["display"] = "Cough and related symptom number " + std::to_string(i);
        entries.push_back(std::move(entry));
    }
    return {{"reference", np::testing::codingReferenceJson("icd10cm")},
            {"sourceFingerprint", np::testing::codingHashOf('b')},
            {"entries", std::move(entries)}};
}

// Keeps the signed-in app side and the bare client together for the whole run. The parts are
// linked by raw pointers, coding to draft and panel to coding, so the order of the members
// matters: C++ destroys them last to first, and each user goes before what it points to.
struct Session : np::bench::SignedInClinician {
    std::shared_ptr<np::SessionCanonicalWorkspaceGateway> gateway;
    std::unique_ptr<np::CanonicalDraftController> draft;
    std::unique_ptr<np::CanonicalCodingController> coding;
    std::unique_ptr<np::CanonicalCodingPanelModel> panel;
    np::HttpClientPtr bareClient;
    QByteArray record;
    // Serialized once in start(), so the bare search is not timed building its request.
    QByteArray searchBody;

    bool start()
    {
        prepare();
        const Json draftDocument = np::test::draftWorkspaceDocument();
        record = QByteArray::fromStdString(
            recordOf(np::testing::largeCodingWorkspaceJson(kRecordBytes, 10), draftDocument).dump());
        const QByteArray draftBody = QByteArray::fromStdString(draftDocument.dump());
        const QByteArray recordBody = record;
        const QByteArray catalogBody = QByteArray::fromStdString(catalogAnswer().dump());
        // Returns a handler that answers each request with the same stored bytes, whatever was
        // asked, so the backend spends no time on making JSON.
        const auto json = [](QByteArray body) {
            return [body](const np::test::ContractRequest &) {
                return np::test::ContractReply{200, {{"Content-Type", "application/json"}}, body};
            };
        };
        backend.route("GET", kBase, json(draftBody));
        backend.route("GET", kBase + QStringLiteral("/coding"), json(recordBody));
        backend.route("POST", kBase + QStringLiteral("/coding/catalog-search"), json(catalogBody));
        signIn();

        gateway = np::SessionCanonicalWorkspaceGateway::create(
            *container, backend.origin(),
            QString::fromStdString(draftDocument["patientId"].get<std::string>()),
            QString::fromStdString(draftDocument["encounterId"].get<std::string>()), QStringLiteral("org-1"));
        bareClient = np::PinnedHttpClient::create();
        draft = std::make_unique<np::CanonicalDraftController>(gateway, kNote);
        coding = std::make_unique<np::CanonicalCodingController>(draft.get(), gateway);
        panel = std::make_unique<np::CanonicalCodingPanelModel>();
        panel->setController(coding.get());
        runTask(draft->load());
        QElapsedTimer waited;
        waited.start();
        // Only the draft was asked to load; the coding controller fetches its record by itself,
        // and this loop handles events until it is idle with a workspace. After 30 seconds it
        // gives up without an error, and the return value below tells whether the record can be
        // used.
        while ((coding->isBusy() || !coding->workspace()) && waited.elapsed() < 30'000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);

        Json search;
        search["expectedSourceFingerprint"] = np::testing::codingHashOf('b');
        search["family"] = "icd10cm";
        search["reference"] = np::testing::codingReferenceJson("icd10cm");
        search["query"] = "cough";
        search["limit"] = kCatalogEntries;
        searchBody = QByteArray::fromStdString(search.dump());
        return coding->canChange() && panel->families()->count() == 5;
    }

    void stop()
    {
        // The panel goes first, since it points to the coding controller. Both controllers are
        // disposed while both still exist, and the gateway they share is closed only after they
        // are freed. This also runs after a failed start(), which reaches its end with the gateway
        // and the client assigned.
        panel.reset();
        if (coding)
            coding->dispose();
        if (draft)
            draft->dispose();
        coding.reset();
        draft.reset();
        gateway->close();
        bareClient->close();
        gateway.reset();
        signOff();
    }

    static np::HttpRequestOptions bareOptions() { return bareWorkspaceOptions(kCodingBodyCap); }

    QCoro::Task<QList<np::CodingCatalogEntry>> bareSearch() const
    {
        // The copy of the client pointer lives in the coroutine's frame, across the wait. The
        // Session itself must outlive the task, which holds here because runTask hands back its
        // result before the caller goes on.
        const np::HttpClientPtr client = bareClient;
        const np::HttpResponse response =
            co_await client->post(backend.url(kSearchPath), searchBody, bareOptions());
        const Json answer =
            np::parseJsonDocument(response.body, np::JsonDocumentLimits{.maxBytes = kCodingBodyCap});
        QList<np::CodingCatalogEntry> entries;
        // at() throws if the answer has no entries member, so a wrong reply cannot pass for a
        // quick empty search.
        for (const Json &entry : answer.at("entries"))
            entries << np::CodingCatalogEntry::fromJson(entry);
        co_return entries;
    }

    QCoro::Task<np::CanonicalCodingWorkspace> bareRead() const
    {
        const np::HttpClientPtr client = bareClient;
        const np::HttpResponse response = co_await client->get(backend.url(kCodingPath), bareOptions());
        const np::CanonicalCodingWorkspace read = np::CanonicalCodingWorkspace::fromJson(
            np::parseJsonDocument(response.body, np::JsonDocumentLimits{.maxBytes = kCodingBodyCap}));
        co_return read;
    }
};

// Benchmark functions receive only the state, so they reach the session through this pointer. It
// owns nothing and is set only between start() and stop() in main.
Session *session = nullptr;

void catalogSearchThroughControllerAgainstBareRequest(benchmark::State &state)
{
    // One untimed round of each path comes first, so connection setup and other first-time costs
    // stay out of both sums.
    runTask(session->bareSearch());
    runTask(session->coding->search(np::CodeFamily::icd10cm, QStringLiteral("cough")));
    double full = 0;
    double bare = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(runTask(session->bareSearch()));
        bare += secondsOf(start);
        start = std::chrono::steady_clock::now();
        const QList<np::CodingCatalogEntry> found =
            runTask(session->coding->search(np::CodeFamily::icd10cm, QStringLiteral("cough")));
        full += secondsOf(start);
        if (found.size() != kCatalogEntries)
            state.SkipWithError("the search found other entries");
    }
    state.counters["controller_ms"] = benchmark::Counter(full * 1000 / double(state.iterations()));
    state.counters["bare_ms"] = benchmark::Counter(bare * 1000 / double(state.iterations()));
    // 1.0 would mean that the controller and the gateway add nothing to the bare request; 3 ms
    // against 2 ms gives 1.5.
    state.counters["ratio"] = benchmark::Counter(full / bare);
}
BENCHMARK(catalogSearchThroughControllerAgainstBareRequest)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void unchangedBackgroundReadAgainstBareRead(benchmark::State &state)
{
    runTask(session->bareRead());
    runTask(session->coding->load(true));
    const np::CodingFamilyListModel *families = session->panel->families();
    double full = 0;
    double bare = 0;
    double gateway = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(runTask(session->bareRead()));
        bare += secondsOf(start);
        start = std::chrono::steady_clock::now();
        // An extra read through the gateway alone, outside the ratio; panel_ms less gateway_ms is
        // roughly what the controller and the panel add.
        benchmark::DoNotOptimize(
            runTask(session->gateway->loadCoding(kNote, np::AuthService::clinicalWorkspaceBinding())));
        gateway += secondsOf(start);
        start = std::chrono::steady_clock::now();
        // The panel follows the controller synchronously: when the read is
        // adopted, its lists have been laid over the record.
        runTask(session->coding->load(true));
        full += secondsOf(start);
        if (!session->coding->canChange() || families->count() != 5)
            state.SkipWithError("the record was not adopted");
    }
    state.counters["document_bytes"] = benchmark::Counter(double(session->record.size()));
    state.counters["panel_ms"] = benchmark::Counter(full * 1000 / double(state.iterations()));
    // The gateway's own share, for telling where the time goes.
    state.counters["gateway_ms"] = benchmark::Counter(gateway * 1000 / double(state.iterations()));
    state.counters["bare_ms"] = benchmark::Counter(bare * 1000 / double(state.iterations()));
    state.counters["ratio"] = benchmark::Counter(full / bare);
}
BENCHMARK(unchangedBackgroundReadAgainstBareRead)->Unit(benchmark::kMillisecond)->MinTime(3.0);

} // namespace

int main(int argc, char **argv)
{
    // The application object comes first because the session's event handling needs it, and by C++
    // scope rules it is destroyed after the session.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    Session running;
    if (!running.start()) {
        // Tells a draft that never loaded from a coding record that did not open. The buffer
        // behind qPrintable lives until the whole call ends, so the pointer holds while it is
        // printed.
        std::fprintf(stderr,
                     "bench_coding_panel: the coding record could not be opened (draft %s, coding %s)\n",
                     running.draft && running.draft->workspace() ? "loaded" : "missing",
                     running.coding ? qPrintable(running.coding->stateName()) : "none");
        running.stop();
        return 2;
    }
    session = &running;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    session = nullptr;
    running.stop();
    return 0;
}
