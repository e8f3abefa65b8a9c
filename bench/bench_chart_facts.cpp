// A long-standing patient's twelve fact replies (3,000 facts, 2,000 of them
// observations, about 3 MiB) read into facts and sorted into the chart's
// medical sections, beside the project's parse of the same bodies alone, in
// one loop: reading and sorting should cost at most 1.5 times the parse
// ("ratio" counter).
//
// An unchanged reload applied to the chart's row models (the cards' and the
// medical list's), beside comparing the rows alone, in one loop: applying
// should cost at most 1.5 times the comparison ("ratio_cards",
// "ratio_list"), and no row is rebuilt ("rows_touched" stays 0).

#include "app/chart/fact_service.h"
#include "app/chart/medical_section_models.h"
#include "app/chart/medical_sections.h"
#include "app/net/http_response.h"
#include "bench/bench_timing.h"
#include "foundation/json_document.h"

#include <QDate>

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using np::bench::secondsOf;
using Json = nlohmann::ordered_json;

const std::string kTagBase = np::factTagNamespace().toStdString() + "/fact/";

// Shapes one concept as a single coding plus its text. Json::array is spelled out because a brace
// list of string-keyed pairs turns into an object, and the coding has to stay a list of one.
Json codeable(const std::string &code, const std::string &display)
{
    return {{"coding",
             Json::array({{{"system", "http://snomed.info/sct"}, {"code", code}, {"display", display}}})},
            {"text", display}};
}

// What the backend sends with every resource: its provenance, its
// identifiers, its subject and a short narrative.
Json resource(const char *type, const std::string &id, int n, const char *approval)
{
    Json meta = {{"versionId", "3"}, {"lastUpdated", "2025-11-02T10:00:00Z"}};
    // The confidence code is text in exponent form and cycles with n: n = 7 gives "57e-2" and n =
    // 50 starts again at "50e-2", so it stays between 0.50 and 0.99.
    meta["tag"] = Json::array(
        {{{"system", kTagBase + "approval-status"}, {"code", approval}},
         {{"system", kTagBase + "source-type"}, {"code", "ehr-import"}},
         {{"system", kTagBase + "source-confidence"}, {"code", std::to_string(50 + n % 50) + "e-2"}}});
    return {
        {"resourceType", type},
        {"id", id},
        {"meta", std::move(meta)},
        {"identifier", Json::array({{{"system", "urn:oid:2.16.840.1.113883.3.42"}, {"value", "ID-" + id}}})},
        {"subject", {{"reference", "Patient/patient-1"}, {"display", "Ada Example"}}},
        {"text",
         {{"status", "generated"},
          {"div", "<div xmlns=\"http://www.w3.org/1999/xhtml\">" + std::string(type) + " " + id
                      + " recorded for the patient during a routine review of the chart.</div>"}}}};
}

// Counts back from a fixed day and not from today, so the bodies are the same in each run. A
// larger n is older, so the lists that pass a rising i run from newest to oldest.
std::string day(int n)
{
    return QDate(2026, 1, 5).addDays(-n).toString(Qt::ISODate).toStdString() + "T09:00:00Z";
}

Json conditions(const std::string &prefix, int count, const char *category, const char *approval)
{
    const char *const statuses[] = {"active", "resolved", "inactive", "recurrence"};
    Json list = Json::array();
    for (int i = 0; i < count; ++i) {
        // Ids wrap before the list ends, so the last tenth repeats the first ids with other codes:
        // with count 500 there are 450 distinct ids, and entry 450 is again "cond-0" but has code
        // 100450. With count 5 the integer division gives 0 and no id repeats. Two replies that
        // share a prefix share ids as well.
        Json fact = resource("Condition", prefix + std::to_string(i % (count - count / 10)), i, approval);
        fact["clinicalStatus"] = codeable(statuses[i % 4], statuses[i % 4]);
        fact["verificationStatus"] = codeable("confirmed", "Confirmed");
        fact["category"] = Json::array({codeable(category, category)});
        fact["code"] = codeable(std::to_string(100000 + i), "Condition number " + std::to_string(i));
        fact["recordedDate"] = day(i * 7);
        fact["onsetDateTime"] = day(i * 7 + 30);
        list.push_back(std::move(fact));
    }
    return list;
}

Json procedures(int count)
{
    const char *const categories[] = {"surgical-procedure", "diagnostic-imaging", "counselling"};
    Json list = Json::array();
    for (int i = 0; i < count; ++i) {
        Json fact = resource("Procedure", "proc-" + std::to_string(i), i, "accepted");
        fact["status"] = "completed";
        // Category is a single concept here, where conditions and observations carry a list of
        // them, so the reader meets both shapes.
        fact["category"] = codeable(categories[i % 3], categories[i % 3]);
        fact["code"] = codeable(std::to_string(200000 + i), "Procedure " + std::to_string(i));
        fact["performedPeriod"] = {{"start", day(i * 30)}, {"end", day(i * 30)}};
        list.push_back(std::move(fact));
    }
    return list;
}

Json medications(int count)
{
    Json list = Json::array();
    for (int i = 0; i < count; ++i) {
        Json fact = resource("MedicationStatement", "med-" + std::to_string(i), i, "accepted");
        fact["status"] = i % 3 ? "active" : "stopped";
        fact["medicationCodeableConcept"] =
            codeable(std::to_string(300000 + i), "Medication " + std::to_string(i));
        // One dosage holding one dose. The value climbs in quarters from 0.25 to 2.0 and starts
        // over after eight entries: i = 5 gives 1.5. Quarters are exact in binary, so they are
        // written without rounding digits.
        fact["dosage"] = Json::array(
            {{{"text", "Once daily"},
              {"route", codeable("26643006", "Oral")},
              {"doseAndRate",
               Json::array({{{"doseQuantity", {{"value", 0.25 * (i % 8 + 1)}, {"unit", "mg"}}}}})}}});
        list.push_back(std::move(fact));
    }
    return list;
}

Json allergies(int count)
{
    Json list = Json::array();
    for (int i = 0; i < count; ++i) {
        Json fact = resource("AllergyIntolerance", "allergy-" + std::to_string(i), i, "accepted");
        fact["clinicalStatus"] = codeable("active", "Active");
        fact["criticality"] = i % 2 ? "low" : "high";
        fact["code"] = codeable(std::to_string(400000 + i), "Allergen " + std::to_string(i));
        list.push_back(std::move(fact));
    }
    return list;
}

Json observations(const char *category, int count)
{
    Json list = Json::array();
    for (int i = 0; i < count; ++i) {
        // The category is part of the id, which keeps the three observation replies free of common
        // ids although each counts from 0.
        Json fact =
            resource("Observation", std::string("obs.") + category + "." + std::to_string(i), i, "accepted");
        fact["status"] = "final";
        fact["category"] = Json::array({codeable(category, category)});
        fact["code"] = codeable("8867-4", "Heart rate");
        fact["effectiveDateTime"] = day(i);
        // Every third value is text and the others are numbers, so both kinds go through the
        // reader. The number runs from 36.5 to 37.4; i = 7 gives 37.2. Dividing by 10.0 keeps the
        // tenths, which integer division would drop.
        if (i % 3 == 0)
            fact["valueString"] = "Within normal limits";
        else
            fact["valueQuantity"] = {{"value", 36.5 + (i % 10) / 10.0}, {"unit", "Cel"}};
        list.push_back(std::move(fact));
    }
    return list;
}

Json immunizations(int count)
{
    Json list = Json::array();
    for (int i = 0; i < count; ++i) {
        Json fact = resource("Immunization", "imm-" + std::to_string(i), i, "accepted");
        fact["status"] = "completed";
        fact["vaccineCode"] = codeable(std::to_string(500000 + i), "Vaccine " + std::to_string(i));
        list.push_back(std::move(fact));
    }
    return list;
}

// One response as it would arrive: the fact type that factsFrom is told, and the serialized body
// it reads.
struct Reply {
    QString factType;
    QByteArray body;
};

// The twelve replies of the loading plan, in its order.
std::vector<Reply> patientReplies()
{
    // Wraps the list in the success and data envelope and serializes it once, so no measured loop
    // pays for building a body.
    const auto reply = [](const char *type, Json data) {
        return Reply{QString::fromLatin1(type),
                     QByteArray::fromStdString(Json{{"success", true}, {"data", std::move(data)}}.dump())};
    };
    // readAndSort picks replies by position, so a reply added, dropped or moved here needs the
    // same change there. The counts add up to 3,000: 700 conditions, 2,000 observations and 300
    // others.
    return {
        reply("conditions", conditions("cond-", 500, "problem-list-item", "accepted")),
        reply("conditions", conditions("dx-", 20, "encounter-diagnosis", "accepted")),
        reply("conditions", conditions("cond-", 150, "medical-history", "accepted")),
        reply("conditions", conditions("sdx-", 5, "encounter-diagnosis", "suggested")),
        reply("conditions", conditions("sug-", 25, "problem-list-item", "suggested")),
        reply("procedures", procedures(100)),
        reply("medications", medications(150)),
        reply("allergies", allergies(30)),
        reply("observations", observations("social-history", 100)),
        reply("observations", observations("vital-signs", 1800)),
        reply("observations", observations("personalized-medicine", 100)),
        reply("immunizations", immunizations(20)),
    };
}

// Hands a stored body to the app's reader as if it had just come back with status 200. The patient
// id matches the subject that resource() writes. Fact and factType are chosen separately and must
// fit each other; the compiler cannot check that pair.
template<typename Fact>
QList<Fact> read(const Reply &reply)
{
    np::HttpResponse response;
    response.status = 200;
    response.body = reply.body;
    return np::factsFrom<Fact>(response, QStringLiteral("patient-1"), reply.factType);
}

np::MedicalSections readAndSort(const std::vector<Reply> &replies)
{
    np::MedicalFacts facts;
    facts.conditions = read<np::ConditionFact>(replies[0]);
    facts.encounterDiagnoses = read<np::ConditionFact>(replies[1]);
    facts.historicalConditions = read<np::ConditionFact>(replies[2]);
    // Two replies make up the suggestions, 5 encounter diagnoses followed by 25 problem-list
    // items, so the twelve replies fill eleven lists.
    facts.suggestedConditions = read<np::ConditionFact>(replies[3]) + read<np::ConditionFact>(replies[4]);
    facts.procedures = read<np::ProcedureFact>(replies[5]);
    facts.medications = read<np::MedicationFact>(replies[6]);
    facts.allergies = read<np::AllergyFact>(replies[7]);
    facts.socialHistory = read<np::ObservationFact>(replies[8]);
    facts.vitalSigns = read<np::ObservationFact>(replies[9]);
    facts.personalizedMedicine = read<np::ObservationFact>(replies[10]);
    facts.immunizations = read<np::ImmunizationFact>(replies[11]);
    return np::MedicalSections::fromFacts(facts);
}

// Both in one loop, so the ratio compares the same machine state.
void factsIntoSectionsAgainstParse(benchmark::State &state)
{
    const std::vector<Reply> replies = patientReplies();
    qint64 bytes = 0;
    for (const Reply &reply : replies)
        bytes += reply.body.size();
    double sections = 0;
    double parse = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        // The parsed document is a temporary destroyed within the statement, so freeing it is part
        // of the measured time, as it is for the sections below.
        for (const Reply &reply : replies)
            benchmark::DoNotOptimize(np::parseJsonDocument(reply.body, np::HttpResponse::jsonLimits));
        parse += secondsOf(start);
        start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(readAndSort(replies));
        sections += secondsOf(start);
    }
    // The library's own time covers both halves of the loop together, so each half is reported
    // through its own counter, in milliseconds per iteration.
    state.counters["sections_ms"] = benchmark::Counter(sections * 1000 / double(state.iterations()));
    state.counters["parse_ms"] = benchmark::Counter(parse * 1000 / double(state.iterations()));
    // The sections time contains a parse of its own, so 1.0 would mean that reading and sorting
    // cost nothing; with 20 ms for the parse and 28 ms for the sections the ratio is 1.4.
    state.counters["ratio"] = benchmark::Counter(sections / parse);
    state.counters["reply_MiB"] = benchmark::Counter(double(bytes) / (1 << 20));
    state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(factsIntoSectionsAgainstParse)->Unit(benchmark::kMillisecond);

// Every row a view was told about: changed, inserted, removed or reset.
void countTouches(QAbstractItemModel &model, double &touched)
{
    // Adds one per signal, however many rows the range spans; the caller only tests whether the
    // sum is above zero. The counter is held by reference and must live as long as the model can
    // signal.
    QObject::connect(&model, &QAbstractItemModel::dataChanged, &model, [&touched] { ++touched; });
    // Both ends belong to the range: first 2 and last 4 add 3.
    QObject::connect(&model, &QAbstractItemModel::rowsInserted, &model,
                     [&touched](const QModelIndex &, int first, int last) { touched += last - first + 1; });
    QObject::connect(&model, &QAbstractItemModel::rowsRemoved, &model,
                     [&touched](const QModelIndex &, int first, int last) { touched += last - first + 1; });
    // A reset names no rows, so it adds a million, which sets it apart from a few touched rows in
    // the reported figure.
    QObject::connect(&model, &QAbstractItemModel::modelReset, &model, [&touched] { touched += 1e6; });
}

// Both sections read from the same replies, so equal but sharing nothing:
// every comparison goes down to the values.
void unchangedReloadAgainstCompare(benchmark::State &state)
{
    const std::vector<Reply> replies = patientReplies();
    const np::MedicalSections shown = readAndSort(replies);
    const np::MedicalSections reloaded = readAndSort(replies);
    np::MedicalSectionsView cards;
    cards.applySections(shown);
    np::MedicalSectionsView list;
    list.setListMode(true);
    list.applySections(shown);
    double touched = 0;
    // Connected after the first fill, so the rows that applySections(shown) brings in do not
    // count.
    countTouches(*list.listModel(), touched);
    for (const char *key :
         {"problemList", "vitalSigns", "medications", "socialHistory", "personalizedMedicine"})
        countTouches(*cards.rows(QString::fromLatin1(key)), touched);

    double compare = 0;
    double applyCards = 0;
    double applyList = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(shown == reloaded);
        compare += secondsOf(start);
        start = std::chrono::steady_clock::now();
        cards.applySections(reloaded);
        applyCards += secondsOf(start);
        start = std::chrono::steady_clock::now();
        list.applySections(reloaded);
        applyList += secondsOf(start);
    }
    const auto perIteration = [&state](double seconds) {
        return seconds * 1000 / double(state.iterations());
    };
    state.counters["compare_ms"] = benchmark::Counter(perIteration(compare));
    state.counters["cards_ms"] = benchmark::Counter(perIteration(applyCards));
    state.counters["list_ms"] = benchmark::Counter(perIteration(applyList));
    state.counters["ratio_cards"] = benchmark::Counter(applyCards / compare);
    state.counters["ratio_list"] = benchmark::Counter(applyList / compare);
    state.counters["rows_touched"] = benchmark::Counter(touched);
    // Tested after the loop, so a touch in any iteration fails the run instead of leaving only a
    // time to look at.
    if (touched > 0)
        state.SkipWithError("an unchanged reload touched rows");
}
BENCHMARK(unchangedReloadAgainstCompare)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
