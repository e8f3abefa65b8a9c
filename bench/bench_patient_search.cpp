// One keystroke in the patient search box while the screen shows 25
// authorised charts: the text changes, the field's snapshot reaches the
// screen's view-model and its card model, and the wait before searching
// starts again. Beside it, in the same loop, the least any search box does
// per keystroke: trim the text and restart one timer. The keystroke should
// cost at most three times that ("ratio"), and no card row may be rebuilt
// ("rows_rebuilt").

#include "app/patients/patient.h"
#include "app/patients/patient_search_field_controller.h"
#include "app/patients/patient_search_results_model.h"
#include "app/patients/patient_search_screen_view_model.h"
#include "app/patients/patient_search_snapshot.h"
#include "foundation/provider_container.h"
#include "foundation/timer.h"
#include "foundation/timer_factory.h"

#include <QCoreApplication>
#include <QList>
#include <QObject>

#include "bench/bench_timing.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

namespace {

using Clock = std::chrono::steady_clock;

QList<np::Patient> shownPatients(int count)
{
    QList<np::Patient> patients;
    for (int i = 0; i < count; ++i) {
        const QString n = QString::number(i);
        np::Patient patient;
        patient.id = QStringLiteral("patient-") + n;
        patient.name = QStringLiteral("Ada Example ") + n;
        patient.firstName = QStringLiteral("Ada");
        patient.lastName = QStringLiteral("Example ") + n;
        patient.dob = QStringLiteral("1961-04-12");
        patient.gender = QStringLiteral("female");
        patient.primaryPhone = QStringLiteral("555-0100");
        patient.email = QStringLiteral("ada") + n + QStringLiteral("@example.test");
        patient.searchScore = 0.25;
        patient.workspaceOrganizationId = QStringLiteral("org-demo");
        patients.append(patient);
    }
    return patients;
}

double secondsBetween(Clock::time_point start, Clock::time_point end)
{
    return std::chrono::duration<double>(end - start).count();
}

void keystrokeAgainstTrimAndTimerRestart(benchmark::State &state)
{
    np::ProviderContainer container;
    np::PatientSearchScreenViewModel screen;
    screen.attach(container);
    np::PatientSearchFieldController &field = *screen.field();

    np::PatientSearchSnapshot shown;
    shown.query = QStringLiteral("ada");
    shown.results = shownPatients(int(state.range(0)));
    shown.hasSearched = true;

    int rebuilt = 0;
    const auto count = [&rebuilt] { ++rebuilt; };
    np::PatientSearchResultsModel *model = screen.results();
    QObject::connect(model, &QAbstractItemModel::rowsInserted, count);
    QObject::connect(model, &QAbstractItemModel::rowsRemoved, count);
    QObject::connect(model, &QAbstractItemModel::rowsMoved, count);
    QObject::connect(model, &QAbstractItemModel::modelReset, count);

    const std::unique_ptr<np::Timer> timer =
        np::TimerFactory::current().createTimer(np::TimerMode::SingleShot, [] {});
    const QString before = QStringLiteral("ada");
    const QString typed = QStringLiteral("adam");

    double keystrokes = 0;
    double anchors = 0;
    double clockCost = 0;
    int rebuiltWhileTyping = 0;
    for (auto _ : state) {
        // The screen as it is before each keystroke: the box holds "ada"
        // and its 25 results are shown.
        field.edit(before);
        emit field.snapshotPublished(shown);
        if (screen.resultCount() != shown.results.size() || model->rowCount() != shown.results.size()) {
            state.SkipWithError("the results are not shown");
            break;
        }
        const int rebuiltBefore = rebuilt;

        auto start = Clock::now();
        field.edit(typed);
        auto end = Clock::now();
        keystrokes += secondsBetween(start, end);
        rebuiltWhileTyping += rebuilt - rebuiltBefore;

        start = Clock::now();
        const QString trimmed = typed.trimmed();
        timer->start(np::PatientSearchFieldController::debounceDelay);
        end = Clock::now();
        benchmark::DoNotOptimize(trimmed);
        anchors += secondsBetween(start, end);

        start = Clock::now();
        end = Clock::now();
        clockCost += secondsBetween(start, end);
    }
    if (!field.isWaiting())
        state.SkipWithError("the keystroke did not start the wait");
    const double iterations = double(state.iterations());
    state.counters["keystroke_ns"] = benchmark::Counter((keystrokes - clockCost) * 1e9 / iterations);
    state.counters["anchor_ns"] = benchmark::Counter((anchors - clockCost) * 1e9 / iterations);
    state.counters["clock_ns"] = benchmark::Counter(clockCost * 1e9 / iterations);
    state.counters["ratio"] = benchmark::Counter((keystrokes - clockCost) / (anchors - clockCost));
    state.counters["ratio_with_clock"] = benchmark::Counter(keystrokes / anchors);
    state.counters["rows_rebuilt"] = benchmark::Counter(rebuiltWhileTyping);
}
BENCHMARK(keystrokeAgainstTrimAndTimerRestart)->Arg(25)->Unit(benchmark::kMicrosecond);

} // namespace

// The timers are Qt's own, which need an application object.
int main(int argc, char **argv)
{
    return np::bench::runInApplication(argc, argv);
}
