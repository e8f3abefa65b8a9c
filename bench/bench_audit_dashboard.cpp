// An audit dashboard of 10,000 activity rows and 2,000 deleted records
// (about 8 MB) from the answer's bytes into records and the dashboard's list
// models, with the first rows of each list asked for as a screen would,
// against the project's JSON reader on the same bytes, interleaved in one
// loop.

#include "app/clinician/audit_dashboard_view_model.h"
#include "app/clinician/audit_service.h"
#include "app/net/http_response.h"
#include "bench/bench_timing.h"
#include "foundation/json_document.h"
#include "tests/support/audit_contract.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>

namespace {

using Clock = std::chrono::steady_clock;

// Each pass times the bare parse first and the full load second over one body, adding each to its
// own sum, so a slow spell of the machine tends to fall on both.
void dashboardAgainstProjectParse(benchmark::State &state)
{
    np::HttpResponse response;
    response.status = 200;
    response.headers.insert("content-type", "application/json");
    response.body = QByteArray::fromStdString(
        np::test::AuditContract::largeDashboard(int(state.range(0)), int(state.range(1))).dump());
    // A reference into the response, not a copy: the response must stay unchanged and alive for
    // the whole loop.
    const QByteArray &bytes = response.body;
    // Built once outside the loop, so its construction is in neither timing.
    const auto exports = std::make_shared<const np::ExportAuditResponse>();

    double parses = 0;
    double loads = 0;
    int shownRows = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        // The parsed document is a temporary destroyed at the end of this statement, so freeing it
        // counts towards the anchor.
        benchmark::DoNotOptimize(np::parseJsonDocument(bytes, np::HttpResponse::jsonLimits));
        parses += np::bench::secondsOf(start);

        // A fresh screen for each pass, built before the clock restarts and destroyed after the
        // load is summed, so neither counts.
        np::AuditDashboardViewModel screen;
        start = Clock::now();
        auto data = std::make_shared<const np::AuditDashboardData>(np::AuditService::readDashboard(response));
        screen.showLoaded(std::move(data), exports);
        shownRows = 0;
        for (QAbstractListModel *list : std::initializer_list<QAbstractListModel *>{
                 screen.systemActivity(), screen.deletedRecords(), screen.userActivity()}) {
            // A list shorter than 20 rows is read whole; a list of 2,000 gives 20 rows of four
            // roles, 80 reads.
            const int rows = std::min(list->rowCount(), 20);
            for (int row = 0; row < rows; ++row)
                for (int role = Qt::UserRole + 1; role <= Qt::UserRole + 4; ++role)
                    benchmark::DoNotOptimize(list->data(list->index(row), role));
            shownRows += rows;
        }
        benchmark::DoNotOptimize(screen.recentActivity());
        loads += np::bench::secondsOf(start);
        // Checked after the clock is read, so a load that dropped rows ends the run instead of
        // passing as a fast one.
        if (screen.systemActivity()->rowCount() != state.range(0)
            || screen.deletedRecords()->rowCount() != state.range(1)) {
            state.SkipWithError("the dashboard does not hold every row");
            break;
        }
    }
    const double iterations = double(state.iterations());
    state.counters["load_ms"] = benchmark::Counter(loads * 1e3 / iterations);
    state.counters["anchor_ms"] = benchmark::Counter(parses * 1e3 / iterations);
    // Both sums cover the same passes, so the iteration count cancels out.
    state.counters["ratio"] = benchmark::Counter(loads / parses);
    state.counters["megabytes"] = benchmark::Counter(double(bytes.size()) / 1e6);
    // Rows of the last pass alone, since the count restarts at zero in each.
    state.counters["rows_drawn"] = benchmark::Counter(shownRows);
}
// The two arguments arrive as range(0), the activity rows, and range(1), the deleted records.
BENCHMARK(dashboardAgainstProjectParse)->Args({10000, 2000})->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return np::bench::runInApplication(argc, argv);
}
