/*
 * Pins down how a clinical summary is read from JSON and written back. Reading is lenient about
 * what is absent, where missing and null keys give defaults, but strict about what is present,
 * where one value of the wrong type rejects the summary as a whole. Writing uses one fixed layout,
 * and reading that layout again must give an equal summary. All of it runs on literal JSON texts,
 * with no server or service involved.
 */
#include "app/chart/clinical_summary.h"
#include "foundation/format_exception.h"

#include <gtest/gtest.h>

namespace np::test {
namespace {

using Json = nlohmann::ordered_json;

// The text must be valid JSON: a syntax error would throw the parser's own exception, not the
// FormatException the mismatch test expects.
ClinicalSummary read(const char *json)
{
    return ClinicalSummary::fromJson(Json::parse(json));
}

TEST(ClinicalSummaryReading, AbsentOrNullKeysGiveEmptyValues)
{
    // One text has no keys and the other has null for some of them; both must end in the same
    // empty values.
    for (const char *json : {R"({})", R"({"metrics": null, "problems": null, "vitals": null, "alerts": null,
                                        "summary_text": null, "lab_results": null})"}) {
        const ClinicalSummary summary = read(json);
        // An empty object and not null, so callers can look up a metric without first checking the
        // type.
        EXPECT_EQ(summary.metrics, Json::object()) << json;
        EXPECT_TRUE(summary.problems.isEmpty() && summary.labResults.isEmpty()
                    && summary.communications.isEmpty());
        EXPECT_FALSE(summary.vitals) << json;
        EXPECT_EQ(summary.alerts, Json::object()) << json;
        EXPECT_TRUE(summary.summaryText.isEmpty()) << json;
    }
}

TEST(ClinicalSummaryReading, RecordsTakeTheirDefaultsAndFlags)
{
    // Each record shows one rule of reading: a default, an older key, a flag that is not a plain
    // boolean, or a key that is accepted but not kept.
    const ClinicalSummary summary = read(R"({
        "metrics": {"problems": 2, "active_meds": 1},
        "problems": [{"id": 1, "patient_id": 7, "name": "Hypertension"},
                     {"id": 2, "patient_id": 7, "name": "Gout", "status": null, "created_at": "2020-01-01"},
                     {"id": 3, "patient_id": 7, "status": "resolved"}],
        "medications": [{"id": 1, "patient_id": 7, "name": "Metformin", "active": 1},
                        {"id": 2, "patient_id": 7, "medication": "Digoxin", "name": "ignored", "active": "true"}],
        "allergies": [{"id": 1, "patient_id": 7, "allergen": "Latex", "verified": true, "verified_at": "2020"},
                      {"id": 2, "patient_id": 7, "allergen": "Dust", "verified": 0}],
        "vitals": {"id": 1, "patient_id": 7, "temperature": 98, "heart_rate": 72, "bmi": 26, "calculated_bmi": 26.1},
        "communications": [{"id": 1, "patient_id": 7, "type": "letter", "direction": "out",
                            "follow_up_required": "1"}],
        "alerts": {"critical": ["Digoxin level due"]},
        "summary_text": {"overview": "Stable.", "plan": "Review."}})");

    // Asserted, as the lines below index into the list.
    ASSERT_EQ(summary.problems.size(), 3);
    EXPECT_EQ(summary.problems[0].status, QStringLiteral("active")) << "absent";
    EXPECT_EQ(summary.problems[1].status, QStringLiteral("active")) << "null";
    EXPECT_EQ(summary.problems[2].name, QString()) << "an absent text is empty";
    ASSERT_EQ(summary.medications.size(), 2);
    // The name is a fallback: the first record has only "name", while the second has both keys and
    // "medication" wins.
    EXPECT_EQ(summary.medications[0].medication, QStringLiteral("Metformin")) << "taken from \"name\"";
    // Flags are true for true and for the number 1. The texts "true" and "1" and the number 0 give
    // false, without an error.
    EXPECT_TRUE(summary.medications[0].active) << "the number 1";
    EXPECT_EQ(summary.medications[1].medication, QStringLiteral("Digoxin"));
    EXPECT_FALSE(summary.medications[1].active) << "the text \"true\"";
    EXPECT_TRUE(summary.allergies[0].verified);
    EXPECT_FALSE(summary.allergies[1].verified);
    ASSERT_TRUE(summary.vitals);
    EXPECT_EQ(summary.vitals->temperature, 98.0) << "an integer is widened";
    EXPECT_EQ(summary.vitals->heartRate, 72);
    EXPECT_FALSE(summary.communications[0].followUpRequired) << "the text \"1\"";
    EXPECT_EQ(summary.summaryText.value(QStringLiteral("plan")), QStringLiteral("Review."));

    // Written back: a name under "medication" only, absent values as null,
    // dropped keys gone.
    const Json written = summary.toJson();
    // Comparing the dumped text also fixes the order of the keys, which an ordered JSON object
    // keeps as they were added. The flag read from 1 is written as a real true.
    EXPECT_EQ(
        written.at("medications").at(0).dump(),
        R"({"id":1,"patient_id":7,"medication":"Metformin","dose":null,"route":null,"frequency":null,)"
        R"("start_date":null,"end_date":null,"active":true,"prescribed_by":null,"pharmacy":null,"notes":null})");
    EXPECT_FALSE(written.at("problems").at(1).contains("created_at"));
    EXPECT_FALSE(written.at("vitals").contains("calculated_bmi"));
    EXPECT_FALSE(written.at("allergies").at(0).contains("verified_at"));
    // The top-level keys are collected in the order written. Sections the input never had, such as
    // lab_results, are written too.
    std::vector<std::string> keys;
    for (const auto &item : written.items())
        keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"metrics", "problems", "medications", "allergies", "vitals",
                                              "lab_results", "imaging_reports", "genetic_results",
                                              "communications", "alerts", "summary_text"}));
    // The fallbacks are already resolved in the written form, so this reading takes the plain path
    // and must still give the same values.
    EXPECT_EQ(ClinicalSummary::fromJson(written), summary) << "what is written reads back the same";
}

TEST(ClinicalSummaryReading, AnyMismatchFailsTheWholeSummary)
{
    // One fault per text: an id as text, missing, or 1.0 instead of an integer; a fractional heart
    // rate; a list or object in the wrong place. Keys that are dropped on writing, such as
    // calculated_bmi and verified_at, are still checked for their type.
    for (const char *json : {
             R"({"problems": [{"id": "1", "patient_id": 7}]})",
             R"({"problems": [{"patient_id": 7}]})",
             R"({"problems": [{"id": 1.0, "patient_id": 7}]})",
             R"({"vitals": {"id": 1, "patient_id": 7, "heart_rate": 72.5}})",
             R"({"vitals": {"id": 1, "patient_id": 7, "calculated_bmi": "26"}})",
             R"({"summary_text": {"overview": "fine", "count": 3}})",
             R"({"problems": ["Hypertension"]})",
             R"({"problems": {"id": 1}})",
             R"({"metrics": [1, 2]})",
             R"({"allergies": [{"id": 1, "patient_id": 7, "verified_at": 5}]})",
             R"({"lab_results": [{"id": 1, "patient_id": 7, "updated_at": false}]})",
             R"({"imaging_reports": [{"id": 1, "patient_id": 7, "impression": 3}]})",
         })
        EXPECT_THROW(read(json), FormatException) << json;
}

} // namespace
} // namespace np::test
