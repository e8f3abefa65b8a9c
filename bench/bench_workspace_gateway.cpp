// The price of the session-bound workspace gateway: a 4 MiB coding record
// loaded through it (identity checks, the session guard, a fresh workspace
// client per call, the streamed read with its per-chunk checks and the
// strict reader), against the same GET sent bare on a pinned client and read
// by the same reader, in the same run, from the contract backend on
// loopback. "ratio" is gateway over bare.

#include "bench/bench_timing.h"
#include "bench/signed_in_clinician.h"

#include "app/identity/auth_service.h"
#include "app/net/pinned_http_client.h"
#include "app/workspace/coding_workspace.h"
#include "app/workspace/session_canonical_workspace_gateway.h"
#include "foundation/json_document.h"
#include "tests/support/coding_documents.h"
#include "tests/support/run_task.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>

namespace {

using np::bench::secondsOf;

using Json = nlohmann::ordered_json;
using np::test::runTask;

constexpr qsizetype kCodingBodyCap = 4'194'304;
const QString kNote = QStringLiteral("note-1");
const QString kCodingPath = QStringLiteral("/api/v2/notes/note-1/workspace/coding");

// A clinician signed in on loopback, with the coding record as the one
// resource, set up once for the whole run.
struct Session : np::bench::SignedInClinician {
    std::shared_ptr<np::SessionCanonicalWorkspaceGateway> gateway;
    np::HttpClientPtr bareClient;
    QByteArray record;

    void start()
    {
        prepare();
        record = QByteArray::fromStdString(np::testing::largeCodingWorkspaceJson(kCodingBodyCap, 12).dump());
        const QByteArray body = record;
        backend.route("GET", QStringLiteral("/api/v2/notes/{noteId}/workspace/coding"),
                      [body](const np::test::ContractRequest &) {
                          return np::test::ContractReply{200, {{"Content-Type", "application/json"}}, body};
                      });
        signIn();

        gateway = np::SessionCanonicalWorkspaceGateway::create(
            *container, backend.origin(), QStringLiteral("patient-1"), QStringLiteral("encounter-1"),
            QStringLiteral("org-1"));
        bareClient = np::PinnedHttpClient::create();
    }

    void stop()
    {
        gateway->close();
        bareClient->close();
        gateway.reset();
        signOff();
    }

    bool signedInClinically() const
    {
        const auto binding = np::AuthService::clinicalWorkspaceBinding();
        return binding && binding->isClinical();
    }

    QCoro::Task<np::CanonicalCodingWorkspace> throughGateway() const
    {
        return gateway->loadCoding(kNote, np::AuthService::clinicalWorkspaceBinding());
    }

    // The request the gateway's client sends, without the gateway.
    QCoro::Task<np::CanonicalCodingWorkspace> bare() const
    {
        const np::HttpClientPtr client = bareClient;
        const np::HttpRequestOptions options = bareWorkspaceOptions(kCodingBodyCap);
        const QUrl url = backend.url(kCodingPath);
        const np::HttpResponse response = co_await client->get(url, options);
        const np::CanonicalCodingWorkspace read = np::CanonicalCodingWorkspace::fromJson(
            np::parseJsonDocument(response.body, np::JsonDocumentLimits{.maxBytes = kCodingBodyCap}));
        co_return read;
    }
};

Session *session = nullptr;

// Both in one loop, alternating, so the ratio compares the same machine state.
void codingRecordThroughGatewayAgainstBareRequest(benchmark::State &state)
{
    // The connections are open before timing starts.
    runTask(session->bare());
    runTask(session->throughGateway());
    double gateway = 0;
    double bare = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(runTask(session->bare()));
        bare += secondsOf(start);
        start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(runTask(session->throughGateway()));
        gateway += secondsOf(start);
    }
    state.counters["document_bytes"] = benchmark::Counter(double(session->record.size()));
    state.counters["gateway_ms"] = benchmark::Counter(gateway * 1000 / double(state.iterations()));
    state.counters["bare_ms"] = benchmark::Counter(bare * 1000 / double(state.iterations()));
    state.counters["ratio"] = benchmark::Counter(gateway / bare);
    state.SetBytesProcessed(state.iterations() * session->record.size() * 2);
}
BENCHMARK(codingRecordThroughGatewayAgainstBareRequest)->Unit(benchmark::kMillisecond)->MinTime(3.0);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    Session running;
    running.start();
    if (!running.signedInClinically()) {
        std::fprintf(stderr, "bench_workspace_gateway: no clinical session could be set up\n");
        return 2;
    }
    session = &running;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    session = nullptr;
    running.stop();
    return 0;
}
