// Search results handed to the patient search screen's list models again,
// at 25 to 25,000 rows: once unchanged, as a repeated search brings them,
// and once with a quarter of the rows changed (one row in sixteen gone, one
// new, one moved and one with a changed record), laid over the old list and
// back. The authorised charts' cards hold large records, the directory's
// matches small ones. Beside each, in the same loop, the least any keyed
// update does: a hash of the old keys, one look-up per new row and a
// comparison of the two records. Both are reported per row
// ("sync_ns_per_row", "anchor_ns_per_row"); the sync's time per row should
// stay within two times of itself from the smallest list to the largest,
// and "ratio" says how far it is from the anchor.

#include "app/patients/patient.h"
#include "app/patients/patient_directory_entry.h"
#include "app/patients/patient_directory_results_model.h"
#include "app/patients/patient_search_results_model.h"
#include "bench/bench_timing.h"

#include <QCoreApplication>
#include <QHash>
#include <QList>
#include <QString>

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;

// The cards of the authorised charts: large records, most fields empty.
struct SearchResults {
    using Record = np::Patient;
    using Model = np::PatientSearchResultsModel;
    static void set(Model &model, const QList<Record> &records) { model.setPatients(records); }
    static const QList<Record> &shown(const Model &model) { return model.patients(); }
    static const QString &keyOf(const Record &record) { return record.id; }
    static Record number(int i, int version)
    {
        const QString n = QString::number(i);
        np::Patient patient;
        patient.id = QStringLiteral("patient-") + n;
        patient.name = QStringLiteral("Ada Example ") + n;
        patient.firstName = QStringLiteral("Ada");
        patient.lastName = QStringLiteral("Example ") + n;
        patient.dob = QStringLiteral("19%1-0%2-1%3").arg(10 + i % 90).arg(1 + i % 9).arg(i % 10);
        patient.mrn = QStringLiteral("MRN-") + n;
        patient.gender = i % 2 ? QStringLiteral("male") : QStringLiteral("female");
        patient.primaryPhone = QStringLiteral("555-01") + n;
        patient.searchScore = 10.0 + i % 7 + version;
        return patient;
    }
};

// The directory's matches: small records, the template's own work.
struct DirectoryResults {
    using Record = np::PatientDirectoryEntry;
    using Model = np::PatientDirectoryResultsModel;
    static void set(Model &model, const QList<Record> &records) { model.setEntries(records); }
    static const QList<Record> &shown(const Model &model) { return model.entries(); }
    static const QString &keyOf(const Record &record) { return record.directoryId; }
    static Record number(int i, int version)
    {
        const QString n = QString::number(i);
        return {QStringLiteral("directory-") + n, QStringLiteral("Ada"), QStringLiteral("Example ") + n,
                1930 + i % 80 + version};
    }
};

// Every record built anew, as a reply read again would give it: nothing is
// shared with an earlier list.
template<typename Rows>
QList<typename Rows::Record> results(int count)
{
    QList<typename Rows::Record> records;
    records.reserve(count);
    for (int i = 0; i < count; ++i)
        records.append(Rows::number(i, 0));
    return records;
}

template<typename Rows>
QList<typename Rows::Record> quarterChanged(int count)
{
    QList<typename Rows::Record> records;
    QList<typename Rows::Record> moved;
    records.reserve(count);
    for (int i = 0; i < count; ++i) {
        switch (i % 16) {
        case 3:
            break;
        case 7:
            records.append(Rows::number(count + i, 0));
            break;
        case 11:
            moved.append(Rows::number(i, 0));
            break;
        case 15:
            records.append(Rows::number(i, 1));
            break;
        default:
            records.append(Rows::number(i, 0));
        }
        // Moved rows land a stretch further on.
        if (i % 64 == 63) {
            records.append(moved);
            moved.clear();
        }
    }
    records.append(moved);
    return records;
}

// The least a keyed update does for `next` over `old`.
template<typename Rows>
qsizetype bareKeyedLoop(const QList<typename Rows::Record> &old, const QList<typename Rows::Record> &next)
{
    QHash<QString, qsizetype> rowOf;
    rowOf.reserve(old.size());
    for (qsizetype row = 0; row < old.size(); ++row)
        rowOf.insert(Rows::keyOf(old.at(row)), row);
    qsizetype kept = 0;
    for (const typename Rows::Record &record : next) {
        const auto found = rowOf.constFind(Rows::keyOf(record));
        if (found != rowOf.cend() && old.at(*found) == record)
            ++kept;
    }
    return kept;
}

void report(benchmark::State &state, double syncs, double anchors, double rowsPerIteration)
{
    const double rows = double(state.iterations()) * rowsPerIteration;
    state.counters["sync_ns_per_row"] = benchmark::Counter(syncs * 1e9 / rows);
    state.counters["anchor_ns_per_row"] = benchmark::Counter(anchors * 1e9 / rows);
    state.counters["ratio"] = benchmark::Counter(syncs / anchors);
}

// The list is laid over the model and back: both syncs are timed, and both
// anchors.
template<typename Rows, bool changed>
void syncAgainstBareLoop(benchmark::State &state)
{
    const int count = int(state.range(0));
    const QList<typename Rows::Record> first = results<Rows>(count);
    const QList<typename Rows::Record> next = changed ? quarterChanged<Rows>(count) : results<Rows>(count);
    typename Rows::Model model;
    Rows::set(model, first);

    double syncs = 0;
    double anchors = 0;
    qsizetype kept = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        Rows::set(model, next);
        Rows::set(model, first);
        syncs += np::bench::secondsOf(start);

        start = Clock::now();
        kept = bareKeyedLoop<Rows>(first, next);
        kept += bareKeyedLoop<Rows>(next, first);
        benchmark::DoNotOptimize(kept);
        anchors += np::bench::secondsOf(start);
        if (Rows::shown(model) != first) {
            state.SkipWithError("the model does not show the list given");
            break;
        }
    }
    report(state, syncs, anchors, double(count + next.size()));
    state.counters["kept_per_sync"] = benchmark::Counter(double(kept) / 2);
}

BENCHMARK(syncAgainstBareLoop<SearchResults, false>)
    ->Name("searchResultsUnchanged")
    ->Arg(25)
    ->Arg(250)
    ->Arg(2500)
    ->Arg(25000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(syncAgainstBareLoop<SearchResults, true>)
    ->Name("searchResultsQuarterChanged")
    ->Arg(25)
    ->Arg(250)
    ->Arg(2500)
    ->Arg(25000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(syncAgainstBareLoop<DirectoryResults, false>)
    ->Name("directoryResultsUnchanged")
    ->Arg(25)
    ->Arg(250)
    ->Arg(2500)
    ->Arg(25000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(syncAgainstBareLoop<DirectoryResults, true>)
    ->Name("directoryResultsQuarterChanged")
    ->Arg(25)
    ->Arg(250)
    ->Arg(2500)
    ->Arg(25000)
    ->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    return np::bench::runInApplication(argc, argv);
}
