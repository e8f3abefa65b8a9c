// The open items' draft list with patient names: 100 drafts of 20 patients,
// loaded through the drafts provider until every name is in (the drafts
// list, then each patient read once), against 20 bare patient GETs sent one
// after another on a pinned client, in the same run, from the contract
// backend on loopback. "ratio" is the list over the bare GETs.

#include "bench/bench_timing.h"
#include "bench/signed_in_clinician.h"

#include "app/encounters/open_note_drafts.h"
#include "app/identity/auth_service.h"
#include "app/net/pinned_http_client.h"
#include "app/patients/patient.h"
#include "foundation/json_document.h"
#include "tests/support/encounters_contract.h"
#include "tests/support/patients_contract.h"
#include "tests/support/run_task.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>

namespace {

using np::bench::secondsOf;
using np::test::runTask;
using Json = nlohmann::ordered_json;

constexpr int kPatients = 20;
// Five drafts for each patient, so a list that read a patient once per draft would send 100
// patient requests instead of 20.
constexpr int kDrafts = 100;

// The planted patients, their drafts and the bare URLs all take their ids from here, so they can't
// drift apart.
QString patientId(int index)
{
    return QStringLiteral("patient-bench-%1").arg(index);
}

// Holds the backend's planted data and the bare client. start() has to finish before either
// measured path is called, and stop() comes last.
struct Session : np::bench::SignedInClinician {
    std::shared_ptr<np::test::EncountersContract> encounters;
    std::shared_ptr<np::test::PatientsContract> patients;
    np::HttpClientPtr bareClient;

    // All patients, assignments and notes are planted before signIn(), so the signed-in session
    // starts with the data complete.
    void start()
    {
        prepare();
        encounters = np::test::installEncountersContract(backend);
        patients = np::test::installPatientsContract(backend);
        // An existing patient serves as the model. Only id and name are replaced, so every bench
        // patient keeps the model's other fields. value() throws if the model is missing.
        const Json model = patients->patient(QStringLiteral("patient-1")).value();
        for (int p = 0; p < kPatients; ++p) {
            Json patient = model;
            patient["id"] = patientId(p).toStdString();
            patient["name"] = "Bench Patient " + std::to_string(p);
            patients->putPatient(patient);
            patients->assign({QStringLiteral("assign-bench-%1").arg(p),
                              np::test::PatientsContract::demoClinicianId(), patientId(p),
                              QStringLiteral("full")});
        }
        // Only the bench's drafts are open.
        for (const QString &id : encounters->noteIds()) {
            Json note = encounters->note(id).value();
            note["status"] = "signed";
            encounters->putNote(note);
        }
        for (int d = 0; d < kDrafts; ++d) {
            // Drafts go round the patients by remainder: drafts 0, 20, 40, 60 and 80 belong to
            // patient 0, and draft 99 to patient 19. Neighbouring drafts therefore name different
            // patients.
            encounters->putNote({{"id", "draft-bench-" + std::to_string(d)},
                                 {"encounter_id", "enc-bench-" + std::to_string(d)},
                                 {"patient_id", patientId(d % kPatients).toStdString()},
                                 {"created_at", "2026-01-05T09:00:00.000Z"},
                                 {"status", "draft"},
                                 {"setting", "outpatient"},
                                 {"intent", "progress"},
                                 {"capture_mode", "dictation"},
                                 {"revision_type", "original"},
                                 {"version", 1},
                                 {"structured_data", Json::object()},
                                 {"raw_text", ""},
                                 {"updated_at", "2026-01-05T09:00:00.000Z"}});
        }
        signIn();
        bareClient = np::PinnedHttpClient::create();
    }

    void stop()
    {
        bareClient->close();
        signOff();
    }

    // What the open items show once every name is in.
    QList<np::OpenNoteDraft> throughProvider() const
    {
        // The container outlives the iterations, so the summaries are invalidated first. Otherwise
        // a repeated call could be answered from the previous result and would measure no
        // requests.
        container->invalidate(np::openNoteDraftSummariesProvider);
        const auto drafts = container->read(np::openNoteDraftsProvider);
        return runTask(drafts->future());
    }

    // Each GET is sent only after the answer before it has been parsed, so the time is the sum of
    // 20 round trips. The result counts the answers that are JSON objects, 20 when every one is.
    QCoro::Task<int> bare() const
    {
        const np::HttpClientPtr client = bareClient;
        // The options are built once for all GETs, with the same 1 MiB limit on the body that the
        // parser gets below.
        const np::HttpRequestOptions options = bareWorkspaceOptions(1 << 20);
        int read = 0;
        for (int p = 0; p < kPatients; ++p) {
            const QUrl url = backend.url(QStringLiteral("/api/v2/patients/") + patientId(p));
            const np::HttpResponse response = co_await client->get(url, options);
            const Json answer =
                np::parseJsonDocument(response.body, np::JsonDocumentLimits{.maxBytes = 1 << 20});
            read += answer.is_object() ? 1 : 0;
        }
        co_return read;
    }
};

// Set by main() for the duration of the run, as a benchmark function can't be passed the session
// directly.
Session *session = nullptr;

void openItemsNamesAgainstBarePatientGets(benchmark::State &state)
{
    // The connections are open before timing starts.
    runTask(session->bare());
    // The list is also loaded once untimed, and its names are checked here rather than in the
    // loop. A draft without a name would mean that the list did less work than the comparison
    // assumes, so the run ends before any timing.
    const auto warm = session->throughProvider();
    for (const auto &draft : warm) {
        if (!draft.patientName) {
            state.SkipWithError("a draft has no patient name");
            return;
        }
    }
    double list = 0;
    double bare = 0;
    for (auto _ : state) {
        // Bare GETs and list take turns within each iteration, so both sums cover the same number
        // of runs and share the machine's changes in speed.
        auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(runTask(session->bare()));
        bare += secondsOf(start);
        start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(session->throughProvider());
        list += secondsOf(start);
    }
    // The list needs one request more than the bare side, 21 against 20. If all cost the same and
    // ran one after another, the ratio would be 1.05. A value below 1 means that the list saved
    // time elsewhere, as overlapping patient reads would.
    state.counters["list_ms"] = benchmark::Counter(list * 1000 / double(state.iterations()));
    // The counter's name carries the number of patients, so it has to follow a change of
    // kPatients.
    state.counters["bare_20_gets_ms"] = benchmark::Counter(bare * 1000 / double(state.iterations()));
    state.counters["ratio"] = benchmark::Counter(list / bare);
}
// The framework's own time is that of both paths together, so the list has to be judged by the
// counters.
BENCHMARK(openItemsNamesAgainstBarePatientGets)->Unit(benchmark::kMillisecond)->MinTime(3.0);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // Created after the application object, so it is destroyed first, while Qt's networking still
    // has its application.
    Session running;
    running.start();
    session = &running;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Cleared before stop() closes the client, so the pointer never leads to a session that has
    // been shut down.
    session = nullptr;
    running.stop();
    return 0;
}
