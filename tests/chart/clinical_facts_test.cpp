/*
 * Checks how clinical facts are read out of FHIR-style JSON: approval tags, codings, and the
 * readers for conditions, procedures, observations, medications, allergies and immunizations.
 * Small JSON texts or values go into the static readers, and the resulting fields are compared,
 * mostly from tables. The cases keep two outcomes apart: missing or unreadable detail leaves a
 * field empty, while a wrong shape in certain places throws `FormatException`. The tests share no
 * state and can run in any order.
 */
#include "app/chart/clinical_facts.h"
#include "foundation/format_exception.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace np::test {
namespace {

using Json = nlohmann::ordered_json;

// Malformed text throws the JSON library's own error, not `FormatException`, so a typo in a case
// cannot pass for an expected failure.
Json parse(const char *text)
{
    return Json::parse(text);
}

// Puts the path behind the namespace the build reports, so the cases hold whatever that namespace
// is. Without a display the key is left out altogether, which is different from a null display.
Json tag(const char *path, const char *code, const char *display = nullptr)
{
    Json tag = {{"system", (factTagNamespace() + QString::fromLatin1(path)).toStdString()}, {"code", code}};
    if (display)
        tag["display"] = display;
    return tag;
}

// In the three expected fields `nullopt` means that no tag supplied a value, which is not the same
// as an empty string.
struct MetaCase {
    const char *name;
    Json resource;
    std::optional<QString> approval;
    std::optional<QString> sourceType;
    std::optional<QString> confidence;
};

class FactMetaReading : public ::testing::TestWithParam<MetaCase> {};

TEST_P(FactMetaReading, TakesTheTagsOfTheBuildsNamespaceOnly)
{
    const MetaCase &c = GetParam();
    const FactMeta meta = FactMeta::fromResource(c.resource);
    EXPECT_EQ(meta.approvalStatus, c.approval) << c.name;
    EXPECT_EQ(meta.sourceType, c.sourceType) << c.name;
    EXPECT_EQ(meta.sourceConfidence, c.confidence) << c.name;
}

// The tag's system has to match exactly, so another origin or a capital letter in the path leaves
// the field unset. For two tags of one system the later one wins: suggested, then accepted, reads
// as accepted. Entries 42 and "x" are passed over without losing the tag after them. The
// confidence stays text, "0.92", and is not turned into a number.
INSTANTIATE_TEST_SUITE_P(
    Tags, FactMetaReading,
    ::testing::Values(
        MetaCase{"no meta", Json::object(), std::nullopt, std::nullopt, std::nullopt},
        MetaCase{"null meta", {{"meta", nullptr}}, std::nullopt, std::nullopt, std::nullopt},
        MetaCase{"meta without tags", {{"meta", Json::object()}}, std::nullopt, std::nullopt, std::nullopt},
        MetaCase{"all three",
                 {{"meta",
                   {{"tag", Json::array({tag("/fact/approval-status", "accepted"),
                                         tag("/fact/source-type", "ambient"),
                                         tag("/fact/source-confidence", "0.92")})}}}},
                 "accepted",
                 "ambient",
                 "0.92"},
        MetaCase{"the later of two tags of one system wins",
                 {{"meta",
                   {{"tag", Json::array({tag("/fact/approval-status", "suggested"),
                                         tag("/fact/approval-status", "accepted")})}}}},
                 "accepted",
                 std::nullopt,
                 std::nullopt},
        MetaCase{"the display wins over the code",
                 {{"meta", {{"tag", Json::array({tag("/fact/approval-status", "accepted", "Accepted")})}}}},
                 "Accepted",
                 std::nullopt,
                 std::nullopt},
        MetaCase{"the same path under another origin",
                 {{"meta",
                   {{"tag", Json::array({{{"system", "https://elsewhere.test/fact/approval-status"},
                                          {"code", "accepted"}}})}}}},
                 std::nullopt,
                 std::nullopt,
                 std::nullopt},
        MetaCase{
            "a system differing in case",
            {{"meta",
              {{"tag", Json::array({{{"system", (factTagNamespace() + QStringLiteral("/fact/Approval-Status"))
                                                    .toStdString()},
                                     {"code", "accepted"}}})}}}},
            std::nullopt,
            std::nullopt,
            std::nullopt},
        MetaCase{"tags that are not objects are skipped",
                 {{"meta", {{"tag", Json::array({42, "x", tag("/fact/source-type", "ehr-import")})}}}},
                 std::nullopt,
                 "ehr-import",
                 std::nullopt}));

// The counterpart to the lenient cases above: a null `meta` counts as absent, but text in its
// place is refused. In the same way odd entries in a tag list are skipped, while a single object
// instead of the list throws.
TEST(FactMetaReading, AMetaOrTagListOfAnotherKindIsAFormatError)
{
    EXPECT_THROW(FactMeta::fromResource(parse(R"({"meta": "accepted"})")), FormatException);
    EXPECT_THROW(FactMeta::fromResource(parse(R"({"meta": {"tag": {"system": "x"}}})")), FormatException);
}

TEST(FactReaders, FirstCodingTakesOnlyTheFirstObjectCoding)
{
    // A numeric code reads as its text, 42 as "42", and `text` stands in for a missing display.
    // The second coding is not consulted when the first is an object, and the wrong shapes listed
    // here give an empty reference without throwing.
    const struct {
        const char *json;
        const char *code;
        const char *display;
    } cases[] = {
        {R"({"coding": [{"code": "I10", "display": "Hypertension"}, {"code": "x", "display": "y"}]})", "I10",
         "Hypertension"},
        {R"({"coding": [{"code": 42, "text": "Shown as text"}]})", "42", "Shown as text"},
        {R"({"coding": []})", "", ""},
        {R"({"coding": ["I10"]})", "", ""},
        {R"({"coding": {"code": "I10"}})", "", ""},
        {R"(["I10"])", "", ""},
        {R"(null)", "", ""},
    };
    for (const auto &c : cases) {
        // Kept in a variable because `firstCoding` takes a pointer. That also lets a caller pass
        // null for a key that is not there, as the last check does.
        const Json value = parse(c.json);
        const CodingReference coding = firstCoding(&value);
        EXPECT_EQ(coding.code, QString::fromLatin1(c.code)) << c.json;
        EXPECT_EQ(coding.display, QString::fromLatin1(c.display)) << c.json;
    }
    EXPECT_EQ(firstCoding(nullptr), CodingReference{});
}

TEST(FactReaders, ConditionsReadTheirStatusCategoryAndRecordedDate)
{
    // Two categories are given and the first is kept. The recorded time 10:15 at +02:00 becomes
    // 08:15 UTC.
    const ConditionFact full = ConditionFact::fromJson(parse(R"({
        "id": 42, "code": {"coding": [{"code": "38341003", "display": "Hypertension"}]},
        "clinicalStatus": {"coding": [{"code": "active"}]},
        "category": [{"coding": [{"code": "problem-list-item"}]}, {"coding": [{"code": "other"}]}],
        "recordedDate": "2025-06-01T10:15:00+02:00"})"));
    EXPECT_EQ(full.id, QStringLiteral("42")) << "a numeric id is read as its text";
    EXPECT_EQ(full.code.display, QStringLiteral("Hypertension"));
    EXPECT_EQ(full.status, QStringLiteral("active"));
    EXPECT_EQ(full.category, QStringLiteral("problem-list-item"));
    // Asserted, not expected, because the next line dereferences the optional.
    ASSERT_TRUE(full.recorded);
    EXPECT_EQ(formatFactDate(*full.recorded), QStringLiteral("2025-06-01T08:15:00.000Z"))
        << "a zoned time is kept as its UTC instant";

    // Nothing here is fatal: absent fields, a category of the wrong kind and a date in free text
    // each leave one field empty. Only a condition that is not an object at all throws, as the
    // last check shows.
    const ConditionFact bare = ConditionFact::fromJson(parse(R"({
        "category": {"coding": [{"code": "problem-list-item"}]}, "recordedDate": "sometime last spring"})"));
    EXPECT_TRUE(bare.id.isEmpty());
    EXPECT_TRUE(bare.status.isEmpty()) << "no clinicalStatus";
    EXPECT_TRUE(bare.category.isEmpty()) << "a category object instead of a list";
    EXPECT_FALSE(bare.recorded) << "free text is no date, and the condition is still read";

    const ConditionFact dateOnly = ConditionFact::fromJson(parse(R"({"recordedDate": "2024-02-29"})"));
    ASSERT_TRUE(dateOnly.recorded);
    // A date without a time keeps its calendar day; 29 February also shows that a leap day is
    // accepted.
    EXPECT_EQ(dateOnly.recorded->date(), QDate(2024, 2, 29));

    EXPECT_THROW(ConditionFact::fromJson(parse(R"(["not", "an", "object"])")), FormatException);
}

TEST(FactReaders, ProceduresTakeThePeriodStartAndASingleCategoryConcept)
{
    // A procedure's category is a single concept, the very shape that a condition ignores because
    // it expects a list. The date comes from the start of the period, and formatting adds the
    // milliseconds.
    const ProcedureFact fact = ProcedureFact::fromJson(parse(R"({
        "id": "proc.1", "status": "completed",
        "category": {"coding": [{"code": "surgical-procedure"}]},
        "performedPeriod": {"start": "2020-03-04T05:06:07Z"}})"));
    EXPECT_EQ(fact.id, QStringLiteral("proc.1"));
    EXPECT_EQ(fact.category, QStringLiteral("surgical-procedure"));
    ASSERT_TRUE(fact.date);
    EXPECT_EQ(formatFactDate(*fact.date), QStringLiteral("2020-03-04T05:06:07.000Z"));
}

struct ObservationCase {
    const char *json;
    const char *value;
};

class ObservationValue : public ::testing::TestWithParam<ObservationCase> {};

TEST_P(ObservationValue, ShowsTheFirstValueThatIsThere)
{
    // Compared as UTF-8 text, with the JSON printed on failure so the case can be told from its
    // neighbours.
    EXPECT_EQ(ObservationFact::fromJson(parse(GetParam().json)).value, QString::fromUtf8(GetParam().value))
        << GetParam().json;
}

INSTANTIATE_TEST_SUITE_P(
    Values, ObservationValue,
    ::testing::Values(ObservationCase{R"({"valueQuantity": {"value": 120, "unit": "mmHg"}})", "120 mmHg"},
                      ObservationCase{R"({"valueQuantity": {"value": 98.6}})", "98.6"},
                      ObservationCase{R"({"valueQuantity": {"value": 37.0, "unit": "Cel"}})", "37.0 Cel"},
                      ObservationCase{R"({"valueQuantity": {"unit": "kg"}})", "kg"},
                      ObservationCase{R"({"valueQuantity": {"value": 0.1, "unit": ""}})", "0.1"},
                      ObservationCase{R"({"valueString": "Former smoker", "valueCodeableConcept":
                                          {"coding": [{"display": "ignored"}]}})",
                                      "Former smoker"},
                      ObservationCase{R"({"valueCodeableConcept": {"coding": [{"display": "Positive"}]}})",
                                      "Positive"},
                      ObservationCase{R"({"valueString": null})", ""}, ObservationCase{R"({})", ""}));

TEST(FactReaders, MedicationsReadTheFirstDosage)
{
    // A dose may be a number or numeric text, so "2.5" reads as 2.5. The word "two" gives no dose
    // but leaves the unit in place. Only the first dosage is read, so the stray string after it
    // does no harm, and empty lists count as no dosage.
    const struct {
        const char *json;
        std::optional<double> dose;
        std::optional<QString> unit;
        const char *route;
    } cases[] = {
        {R"({"dosage": [{"route": {"coding": [{"display": "Oral"}]},
             "doseAndRate": [{"doseQuantity": {"value": "2.5", "unit": "mg"}}]}, "ignored"]})",
         2.5, QStringLiteral("mg"), "Oral"},
        {R"({"dosage": [{"doseAndRate": [{"doseQuantity": {"value": 0.25, "unit": "mg"}}]}]})", 0.25,
         QStringLiteral("mg"), ""},
        {R"({"dosage": [{"doseAndRate": [{"doseQuantity": {"value": "two", "unit": "mg"}}]}]})", std::nullopt,
         QStringLiteral("mg"), ""},
        {R"({"dosage": [{"doseAndRate": []}]})", std::nullopt, std::nullopt, ""},
        {R"({"dosage": []})", std::nullopt, std::nullopt, ""},
        {R"({})", std::nullopt, std::nullopt, ""},
    };
    for (const auto &c : cases) {
        const MedicationFact fact = MedicationFact::fromJson(parse(c.json));
        // Exact comparison of doubles works here because 2.5 and 0.25 both have an exact binary
        // form. A new case such as 0.1 would rest on both sides rounding alike.
        EXPECT_EQ(fact.dose, c.dose) << c.json;
        EXPECT_EQ(fact.unit, c.unit) << c.json;
        EXPECT_EQ(fact.route, QString::fromLatin1(c.route)) << c.json;
    }
}

TEST(FactReaders, AMisshapenDosageFailsTheMedication)
{
    // Each text breaks one level: the dosage entry, the route, the dose list, an entry in that
    // list, and the quantity. A wrong shape rejects the whole medication, unlike an empty list or
    // an unreadable number, which only leaves the dose unset.
    for (const char *json :
         {R"({"dosage": ["daily"]})", R"({"dosage": [{"route": "oral"}]})",
          R"({"dosage": [{"doseAndRate": {"doseQuantity": {}}}]})", R"({"dosage": [{"doseAndRate": [5]}]})",
          R"({"dosage": [{"doseAndRate": [{"doseQuantity": 5}]}]})"})
        EXPECT_THROW(MedicationFact::fromJson(parse(json)), FormatException) << json;
}

TEST(FactReaders, AllergiesAndImmunizationsReadTheirStatus)
{
    // An allergy's status sits inside a coded `clinicalStatus`, while its criticality is plain
    // text.
    const AllergyFact allergy = AllergyFact::fromJson(parse(R"({"id": "a1",
        "code": {"coding": [{"display": "Penicillin"}]}, "clinicalStatus": {"coding": [{"code": "active"}]},
        "criticality": "high"})"));
    EXPECT_EQ(allergy.code.display, QStringLiteral("Penicillin"));
    EXPECT_EQ(allergy.status, QStringLiteral("active"));
    EXPECT_EQ(allergy.criticality, QStringLiteral("high"));

    // An immunization differs on both counts: its code comes from `vaccineCode`, and its status is
    // a plain string.
    const ImmunizationFact immunization = ImmunizationFact::fromJson(
        parse(R"({"vaccineCode": {"coding": [{"display": "Influenza"}]}, "status": "completed"})"));
    EXPECT_EQ(immunization.code.display, QStringLiteral("Influenza"));
    EXPECT_EQ(immunization.status, QStringLiteral("completed"));
}

TEST(FactTypes, AreTheSixListNames)
{
    // The list is compared with its order, so moving a name fails the test as much as renaming
    // one.
    EXPECT_EQ(factTypes(), (QStringList{"conditions", "procedures", "medications", "allergies",
                                        "observations", "immunizations"}));
    // Names are matched whole and with their case, so neither a capital letter nor a path in front
    // of a valid name is accepted.
    EXPECT_FALSE(isFactType(QStringLiteral("Conditions")));
    EXPECT_FALSE(isFactType(QStringLiteral("../conditions")));
}

} // namespace
} // namespace np::test
