// A problem review queue answer of a server that ignores the page size:
// 2,000 items with 4 KiB payloads (about 8 MB) from the answer's bytes into
// items and the queue list's model, with the rows a screen first shows asked
// for, against the project's JSON reader on the same bytes, interleaved in
// one loop.

#include "app/care_team/problem_review_queue_items_model.h"
#include "app/care_team/problem_review_queue_service.h"
#include "app/net/http_request.h"
#include "app/net/http_response.h"
#include "app/session/rate_limit_monitor.h"
#include "app/session/rest_json_client.h"
#include "bench/bench_timing.h"
#include "foundation/json_document.h"
#include "tests/support/problem_review_contract.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;

void queueAgainstProjectParse(benchmark::State &state)
{
    np::HttpResponse response;
    response.status = 200;
    response.headers.insert("content-type", "application/json");
    response.body = QByteArray::fromStdString(
        np::test::ProblemReviewContract::largeQueueAnswer(int(state.range(0)), int(state.range(1))).dump());
    const QByteArray &bytes = response.body;
    if (bytes.size() > np::HttpRequestOptions::defaultBodyCap) {
        state.SkipWithError("the answer is over the request path's body cap");
        return;
    }
    const np::RateLimitMonitor monitor;

    double parses = 0;
    double loads = 0;
    int shownRows = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        benchmark::DoNotOptimize(np::parseJsonDocument(bytes, np::HttpResponse::jsonLimits));
        parses += np::bench::secondsOf(start);

        np::ProblemReviewQueueItemsModel model;
        start = Clock::now();
        // The service's own steps: the answer's rules, its "data", the page.
        np::ProblemReviewQueueListResponse page = np::ProblemReviewQueueListResponse::fromJson(
            np::ProblemReviewQueueService::dataOf(np::RestJsonClient::handleResponse(response, monitor)));
        model.setItems(page.items);
        const int rows = std::min(model.rowCount(), 20);
        for (int row = 0; row < rows; ++row)
            for (int role = np::ProblemReviewQueueItemsModel::ItemIdRole;
                 role <= np::ProblemReviewQueueItemsModel::FirstReasonCodeRole; ++role)
                benchmark::DoNotOptimize(model.data(model.index(row), role));
        shownRows = rows;
        loads += np::bench::secondsOf(start);
        if (model.rowCount() != state.range(0)) {
            state.SkipWithError("the model does not hold every item");
            break;
        }
    }
    const double iterations = double(state.iterations());
    state.counters["load_ms"] = benchmark::Counter(loads * 1e3 / iterations);
    state.counters["anchor_ms"] = benchmark::Counter(parses * 1e3 / iterations);
    state.counters["ratio"] = benchmark::Counter(loads / parses);
    state.counters["megabytes"] = benchmark::Counter(double(bytes.size()) / 1e6);
    state.counters["rows_drawn"] = benchmark::Counter(shownRows);
}
BENCHMARK(queueAgainstProjectParse)->Args({2000, 4096})->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return np::bench::runInApplication(argc, argv);
}
