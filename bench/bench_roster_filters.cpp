// The roster's two costs a clinician waits for, each beside its anchor in the
// same loop, interleaved, so both see the same machine state ("ratio").
//
// A keystroke in the name filter: the view-model filters every patient by its
// three keys, sorts what is left by name and hands the result to the list.
// The anchor is the least any roster filter does: the same contains tests
// and sort over lower-case keys worked out beforehand, in a plain loop. The
// keystroke should cost at most one and a half times that. The first
// keystroke after a load also makes the filter keys ("first_keystroke_us").
//
// A load: the roster answer's bytes read into patients as the service reads
// them, the roster shown and its first rows drawn. The anchor is the JSON
// library's own parse of the same bytes; the load should cost at most three
// times that. Forgetting what the device holds about restricted patients
// waits on storage and is not part of it. "read_us_per_patient" shows that
// reading stays linear as the roster grows.

#include "app/net/http_response.h"
#include "app/patients/patient.h"
#include "app/patients/patient_service.h"
#include "app/roster/my_patients_screen_view_model.h"
#include "app/session/rate_limit_monitor.h"
#include "app/session/rest_json_client.h"
#include "bench/bench_timing.h"

#include <QCoreApplication>
#include <QList>
#include <QString>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Names, birth dates and MRNs that vary as a real roster's do.
QList<np::Patient> roster(int count)
{
    static const char *const firsts[] = {"Ada", "Ben", "Cleo",  "Dev", "Elena", "Farid", "Gus",  "Hana",
                                         "Ivo", "Jun", "Kemal", "Lou", "Mira",  "Noor",  "Otto", "Pia"};
    static const char *const lasts[] = {"Example", "Sample", "Tester",   "Archive", "Rivera",   "Okafor",
                                        "Chen",    "Okoye",  "Nakamura", "Moss",    "Baptiste", "Lindqvist"};
    QList<np::Patient> patients;
    for (int i = 0; i < count; ++i) {
        np::Patient patient;
        patient.id = QStringLiteral("patient-%1").arg(i);
        patient.firstName = QString::fromLatin1(firsts[(i * 7) % 16]);
        patient.lastName = QString::fromLatin1(lasts[(i * 5) % 12]) + QString::number(i % 97);
        patient.name = *patient.firstName + QLatin1Char(' ') + *patient.lastName;
        patient.dob = QStringLiteral("%1-%2-%3")
                          .arg(1930 + i % 80)
                          .arg(1 + i % 12, 2, 10, QLatin1Char('0'))
                          .arg(1 + i % 28, 2, 10, QLatin1Char('0'));
        patient.mrn = (i % 3 == 0 ? QStringLiteral("MRN-%1") : QStringLiteral("mrn-%1"))
                          .arg(i, 5, 10, QLatin1Char('0'));
        patient.gender = i % 2 ? QStringLiteral("male") : QStringLiteral("female");
        patient.assignmentId = QStringLiteral("assign-%1").arg(i);
        if (i % 50 == 0)
            patient.assignmentAccessMode = np::Patient::historicalOnlyAccessMode;
        patients.append(patient);
    }
    return patients;
}

void nameKeystrokeAgainstBareLoop(benchmark::State &state)
{
    const QList<np::Patient> patients = roster(int(state.range(0)));
    np::MyPatientsScreenViewModel screen;
    screen.showLoadedRoster(patients, nullptr);

    // The anchor's keys, as a load would have made them.
    std::vector<QString> names;
    std::vector<QString> dobs;
    std::vector<QString> mrns;
    for (const np::Patient &patient : patients) {
        names.push_back((*patient.firstName + QLatin1Char(' ') + *patient.lastName).toLower());
        dobs.push_back(patient.dob->toLower());
        mrns.push_back(patient.mrn->toLower());
    }
    const QString typed = QStringLiteral("a");
    const QString none;

    auto start = Clock::now();
    screen.setNameFilter(typed);
    const double firstKeystroke = np::bench::secondsOf(start);

    double keystrokes = 0;
    double anchors = 0;
    qsizetype kept = 0;
    for (auto _ : state) {
        screen.setNameFilter(QString());

        start = Clock::now();
        screen.setNameFilter(typed);
        keystrokes += np::bench::secondsOf(start);
        kept = screen.shownCount();

        start = Clock::now();
        const QString filter = typed.toLower();
        std::vector<int> shown;
        shown.reserve(names.size());
        for (size_t i = 0; i < names.size(); ++i) {
            if (names[i].contains(filter) && dobs[i].contains(none) && mrns[i].contains(none))
                shown.push_back(int(i));
        }
        std::sort(shown.begin(), shown.end(),
                  [&names](int a, int b) { return names[size_t(a)] < names[size_t(b)]; });
        benchmark::DoNotOptimize(shown.data());
        anchors += np::bench::secondsOf(start);
        if (qsizetype(shown.size()) != kept) {
            state.SkipWithError("the screen and the anchor keep different patients");
            break;
        }
    }
    const double iterations = double(state.iterations());
    state.counters["keystroke_us"] = benchmark::Counter(keystrokes * 1e6 / iterations);
    state.counters["anchor_us"] = benchmark::Counter(anchors * 1e6 / iterations);
    state.counters["ratio"] = benchmark::Counter(keystrokes / anchors);
    state.counters["kept"] = benchmark::Counter(double(kept));
    state.counters["first_keystroke_us"] = benchmark::Counter(firstKeystroke * 1e6);
}
BENCHMARK(nameKeystrokeAgainstBareLoop)->Arg(5000)->Arg(20000)->Unit(benchmark::kMicrosecond);

// The roster answer as the server sends it: {"success": true, "data": [...]}.
QByteArray rosterReply(const QList<np::Patient> &patients)
{
    nlohmann::ordered_json data = nlohmann::ordered_json::array();
    for (const np::Patient &patient : patients)
        data.push_back(patient.toJson());
    return QByteArray::fromStdString(
        nlohmann::ordered_json{{"success", true}, {"data", std::move(data)}}.dump());
}

void loadAgainstLibraryParse(benchmark::State &state)
{
    const int count = int(state.range(0));
    np::HttpResponse response;
    response.status = 200;
    response.headers.insert("content-type", "application/json");
    response.body = rosterReply(roster(count));
    const QByteArray &bytes = response.body;
    const np::RateLimitMonitor monitor;

    double parses = 0;
    double loads = 0;
    double reads = 0;
    int firstRows = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        benchmark::DoNotOptimize(nlohmann::ordered_json::parse(bytes.begin(), bytes.end()));
        parses += np::bench::secondsOf(start);

        np::MyPatientsScreenViewModel screen;
        start = Clock::now();
        QList<np::Patient> patients;
        {
            // The service lets go of the document once it has the patients.
            const nlohmann::ordered_json answer = np::RestJsonClient::handleResponse(response, monitor);
            patients = np::PatientServiceRefactored::patientsFrom(answer);
        }
        reads += np::bench::secondsOf(start);
        screen.showLoadedRoster(std::move(patients), nullptr);
        np::RosterListModel *rows = screen.patients();
        firstRows = std::min(rows->rowCount(), 20);
        for (int row = 0; row < firstRows; ++row) {
            for (const int role : {np::RosterListModel::TitleRole, np::RosterListModel::DobLineRole,
                                   np::RosterListModel::AccessibleNameRole})
                benchmark::DoNotOptimize(rows->data(rows->index(row), role));
        }
        loads += np::bench::secondsOf(start);
        if (screen.shownCount() != count) {
            state.SkipWithError("the roster does not show every patient");
            break;
        }
    }
    const double iterations = double(state.iterations());
    state.counters["load_ms"] = benchmark::Counter(loads * 1e3 / iterations);
    state.counters["anchor_ms"] = benchmark::Counter(parses * 1e3 / iterations);
    state.counters["ratio"] = benchmark::Counter(loads / parses);
    state.counters["read_us_per_patient"] = benchmark::Counter(reads * 1e6 / iterations / count);
    state.counters["rows_drawn"] = benchmark::Counter(firstRows);
}
BENCHMARK(loadAgainstLibraryParse)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return np::bench::runInApplication(argc, argv);
}
