// A roster-sized patient list read into records, beside the JSON library's
// own parse of the same bytes in the same run: reading a reply should cost at
// most twice what parsing it alone costs ("ratio" counter).

#include "app/patients/patient.h"
#include "bench/bench_timing.h"
#include "foundation/json_document.h"

#include <QList>

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

using np::bench::secondsOf;

using Json = nlohmann::ordered_json;

// What the roster answers: "data" with every patient in the server's
// snake_case form, assignment fields and scopes included.
QByteArray rosterReply(int patients)
{
    Json data = Json::array();
    for (int i = 0; i < patients; ++i) {
        const std::string n = std::to_string(i);
        // Every inner pair opens with a string, so the library builds this list as an object; one
        // pair that did not would turn the whole record into an array. i % 10 is zero for patients
        // 0, 10, 20 and so on, so one in ten is historical-only: 500 of 5,000.
        data.push_back({{"id", "patient-" + n},
                        {"name", "Given" + n + " Family" + n},
                        {"first_name", "Given" + n},
                        {"middle_name", nullptr},
                        {"last_name", "Family" + n},
                        {"dob", "1961-04-12"},
                        {"gender", i % 2 ? "female" : "male"},
                        {"mrn", "MRN-" + n},
                        {"email", "patient" + n + "@example.test"},
                        {"primary_phone", "555-0100"},
                        {"address_line1", n + " Main Street"},
                        {"city", "Springfield"},
                        {"state", "IL"},
                        {"zip_code", "62701"},
                        {"country", "US"},
                        {"insurance_provider", "Example Health"},
                        {"insurance_policy_number", "POL-" + n},
                        {"preferred_language", "en"},
                        {"emergency_contact_name", "Contact " + n},
                        {"emergency_contact_phone", "555-0199"},
                        {"primary_care_provider", "Dr. Example"},
                        {"search_score", nullptr},
                        {"assignment_id", "assign-" + n},
                        {"assignment_access_mode", i % 10 ? "full" : "historical-only"},
                        {"patient_access_restricted", false},
                        {"managingOrganizationId", "org-demo"},
                        {"workspaceOrganizationId", "org-demo"}});
    }
    // The array is moved into the envelope, not copied, and dump() without an indent writes no
    // whitespace for either parse to skip.
    return QByteArray::fromStdString(Json{{"success", true}, {"data", std::move(data)}}.dump());
}

// Parses the bytes under a size cap, then turns the elements of "data" into records in the order
// of the reply. The parsed document is freed on return, so a timed call pays for building and for
// freeing it.
QList<np::Patient> readRoster(const QByteArray &bytes)
{
    const Json answer = np::parseJsonDocument(bytes, np::JsonDocumentLimits{.maxBytes = 32 << 20});
    // at() throws when "data" is absent. The reference points into answer, which therefore has to
    // outlive the loop below.
    const Json &data = answer.at("data");
    QList<np::Patient> patients;
    patients.reserve(qsizetype(data.size()));
    for (const Json &element : data)
        patients.append(np::Patient::fromJson(element));
    return patients;
}

// Both in one loop, so the ratio compares the same machine state.
void rosterIntoRecordsAgainstLibraryParse(benchmark::State &state)
{
    // Built once before the loop, so making the reply counts towards neither timing.
    const QByteArray bytes = rosterReply(int(state.range(0)));
    double records = 0;
    double library = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        // The parsed temporary dies at the end of this statement, before the clock is read again,
        // so freeing the document is timed here just as it is inside readRoster.
        benchmark::DoNotOptimize(Json::parse(bytes.begin(), bytes.end()));
        library += secondsOf(start);
        start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(readRoster(bytes));
        records += secondsOf(start);
    }
    // The sums are in seconds: 0.5 s over 10 iterations is reported as 50 ms.
    state.counters["records_ms"] = benchmark::Counter(records * 1000 / double(state.iterations()));
    state.counters["library_parse_ms"] = benchmark::Counter(library * 1000 / double(state.iterations()));
    // Both sums cover the same iterations, so the count cancels out.
    state.counters["ratio"] = benchmark::Counter(records / library);
    state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(rosterIntoRecordsAgainstLibraryParse)->Arg(5000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
