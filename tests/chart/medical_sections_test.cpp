/*
 * Exercises MedicalSections::fromFacts, which turns a MedicalFacts bundle into lists of key/value
 * rows plus problem counts. The helpers build small facts and reduce rows to their ids, so a test
 * can compare membership and order in one step. The tests cover how facts are sorted into
 * sections, how repeated ids are merged, how the problem list is ordered, what text a row carries
 * and what an empty bundle gives. Each test fills its own facts, and the shared state is limited
 * to two constant timestamps.
 */
#include "app/chart/medical_sections.h"

#include <gtest/gtest.h>

#include <optional>

namespace np::test {
namespace {

// Fixed UTC times keep the expected strings independent of the clock and the machine's time zone.
// Being UTC, they come back in rows with a trailing Z.
const QDateTime kToday(QDate(2026, 1, 5), QTime(9, 0), Qt::UTC);
const QDateTime kLastYear(QDate(2025, 1, 5), QTime(9, 0), Qt::UTC);

// Confidence is held as text, so a test can supply a number such as "0.4" or a word such as "high"
// that cannot be parsed as one.
FactMeta confidence(const char *value)
{
    FactMeta meta;
    meta.sourceConfidence = QString::fromLatin1(value);
    return meta;
}

// The defaults give an undated problem-list item with no metadata, so a test spells out just the
// fields it depends on. The display name is derived from the id: "c.1" becomes "Condition c.1",
// which the row tests rely on.
ConditionFact condition(const char *id, const char *status, const char *category = "problem-list-item",
                        std::optional<QDateTime> recorded = std::nullopt, FactMeta meta = {})
{
    ConditionFact fact;
    fact.id = QString::fromLatin1(id);
    fact.code.display = QStringLiteral("Condition ") + fact.id;
    fact.status = QString::fromLatin1(status);
    fact.category = QString::fromLatin1(category);
    fact.recorded = recorded;
    fact.meta = meta;
    return fact;
}

// Keeps row order, so comparing the result checks sorting as well as membership. A row with a
// missing or null factId yields an empty string and still takes a place in the list.
QStringList idsOf(const MedicalRows &rows)
{
    QStringList ids;
    for (const MedicalRow &row : rows)
        ids << row.value(QStringLiteral("factId")).toString();
    return ids;
}

struct HistoricalCase {
    const char *category;
    const char *status;
    bool historical;
};

class HistoricalRule : public ::testing::TestWithParam<HistoricalCase> {};

TEST_P(HistoricalRule, SortsAConditionIntoPastHistoryOrTheProblemList)
{
    const HistoricalCase &c = GetParam();
    MedicalFacts facts;
    // With a single condition, the section sizes and the counts must agree: a historical one gives
    // counts of 0, 0, 1 and a current one 1, 0, 0, in the order active, pending, historical.
    facts.conditions = {condition("c1", c.status, c.category)};
    const MedicalSections sections = MedicalSections::fromFacts(facts);
    EXPECT_EQ(sections.pastMedicalHistory.size(), c.historical ? 1 : 0) << c.category << " " << c.status;
    EXPECT_EQ(sections.problemList.size(), c.historical ? 0 : 1) << c.category << " " << c.status;
    EXPECT_EQ(sections.problemCounts, (ProblemCounts{c.historical ? 0 : 1, 0, c.historical ? 1 : 0}));
}

// A history category wins over the status: "past-surgical-history" with "relapse" is historical,
// while "problem-list-item" with "relapse" is current. Status ignores case, as "Inactive" and
// "ACTIVE" show, but category does not, so "Medical-History" with "active" stays on the problem
// list. A blank status counts as historical.
INSTANTIATE_TEST_SUITE_P(Conditions, HistoricalRule,
                         ::testing::Values(HistoricalCase{"medical-history", "active", true},
                                           HistoricalCase{"past-surgical-history", "relapse", true},
                                           HistoricalCase{"problem-list-item", "resolved", true},
                                           HistoricalCase{"problem-list-item", "Inactive", true},
                                           HistoricalCase{"", "completed", true},
                                           HistoricalCase{"problem-list-item", "remission", true},
                                           HistoricalCase{"problem-list-item", "", true},
                                           HistoricalCase{"problem-list-item", "recurrence", false},
                                           HistoricalCase{"problem-list-item", "relapse", false},
                                           HistoricalCase{"problem-list-item", "ACTIVE", false},
                                           HistoricalCase{"Medical-History", "active", false}));

TEST(MedicalSectionsFromFacts, ProceduresLandInBothSectionsOrNeither)
{
    // The two flags are independent: "surgical-scan" lands in both sections, "counselling" in
    // neither, and the other categories in one. A blank category is treated as surgical, so an
    // uncategorised procedure still shows up.
    const struct {
        const char *category;
        bool surgical;
        bool imaging;
    } cases[] = {
        {"surgical-procedure", true, false},
        {"diagnostic-imaging", false, true},
        {"", true, false},
        {"counselling", false, false},
        {"Procedure", true, false},
        {"past-surgical-history", true, false},
        {"operative", true, false},
        {"X-Ray", false, true},
        {"surgical-scan", true, true},
    };
    for (const auto &c : cases) {
        ProcedureFact procedure;
        procedure.id = QStringLiteral("p1");
        procedure.category = QString::fromLatin1(c.category);
        procedure.code.display = QStringLiteral("Procedure");
        procedure.status = QStringLiteral("completed");
        procedure.date = kToday;
        MedicalFacts facts;
        facts.procedures = {procedure};
        const MedicalSections sections = MedicalSections::fromFacts(facts);
        EXPECT_EQ(sections.pastSurgicalHistory.size(), c.surgical ? 1 : 0) << c.category;
        // Asserted rather than expected because front() below must not be called on an empty list.
        // A failure here ends the whole test, so later cases are not run.
        ASSERT_EQ(sections.imagingReports.size(), c.imaging ? 1 : 0) << c.category;
        if (c.imaging) {
            const MedicalRow &row = sections.imagingReports.front();
            EXPECT_EQ(row.value(QStringLiteral("title")).toString(), QStringLiteral("Procedure"));
            EXPECT_EQ(row.value(QStringLiteral("date")).toString(),
                      QStringLiteral("2026-01-05T09:00:00.000Z"));
            EXPECT_EQ(row.value(QStringLiteral("status")).toString(), QStringLiteral("completed"));
        }
    }
}

TEST(MedicalSectionsFromFacts, MedicationsSplitByStatusAndShowTheDoseAsReceived)
{
    // The number is written in its short form, so 10.0 gives "10" and 1e-7 gives "1e-07". For "
    // mcg " the result has two spaces after 0.125, the separator plus the unit's own leading
    // space, while the trailing one is dropped. A unit without a dose gives null, not a bare "mg".
    // Unlike a condition, a medication with a blank status counts as active.
    const struct {
        const char *status;
        std::optional<double> dose;
        std::optional<QString> unit;
        bool inactive;
        QVariant dosage;
    } cases[] = {
        {"active", 0.25, QStringLiteral("mg"), false, QStringLiteral("0.25 mg")},
        {"on-hold", 2.5, QStringLiteral("mg"), false, QStringLiteral("2.5 mg")},
        {"", 10.0, std::nullopt, false, QStringLiteral("10")},
        {"Stopped", 100.0, QStringLiteral("mg"), true, QStringLiteral("100 mg")},
        {"entered-in-error", 0.125, QStringLiteral(" mcg "), true, QStringLiteral("0.125  mcg")},
        {"RESOLVED", std::nullopt, QStringLiteral("mg"), true, QVariant::fromValue(nullptr)},
        {"completed", 1e-7, QStringLiteral("g"), true, QStringLiteral("1e-07 g")},
    };
    for (const auto &c : cases) {
        MedicationFact medication;
        medication.id = QStringLiteral("m1");
        medication.status = QString::fromLatin1(c.status);
        medication.dose = c.dose;
        medication.unit = c.unit;
        MedicalFacts facts;
        facts.medications = {medication};
        const MedicalSections sections = MedicalSections::fromFacts(facts);
        // Picks the list the medication should be in; the other list is then checked to be empty,
        // so a row copied into both would fail.
        const MedicalRows &rows = c.inactive ? sections.inactiveMedications : sections.medications;
        ASSERT_EQ(rows.size(), 1) << c.status;
        EXPECT_EQ((c.inactive ? sections.medications : sections.inactiveMedications).size(), 0) << c.status;
        // Compared as variants because text would not tell a null dosage from an empty one.
        EXPECT_EQ(rows.front().value(QStringLiteral("dosage")), c.dosage) << c.status;
        EXPECT_TRUE(rows.front().value(QStringLiteral("route")).isNull()) << "an empty route is null";
    }
}

TEST(MedicalSectionsFromFacts, AFactIdStandsOnceInAListAndRowsWithoutOneAreKept)
{
    MedicalFacts facts;
    // The same id is repeated within this list and again in the conditions below, so merging is
    // checked both inside one source and across two.
    facts.encounterDiagnoses = {condition("dx-1", "active", "encounter-diagnosis", kToday),
                                condition("dx-1", "active", "encounter-diagnosis", kToday)};
    facts.conditions = {
        condition("dx-1", "active", "encounter-diagnosis", kToday), // also an encounter diagnosis
        condition("", "active", "problem-list-item", kLastYear),
        condition("", "active", "problem-list-item", kLastYear),
        condition("old-1", "resolved"),
        condition("cur-1", "active", "problem-list-item", kToday),
    };
    // "old-1" also arrives above as a resolved condition, so past history has to merge its two
    // sources by id and end with two rows, not three.
    facts.historicalConditions = {condition("old-1", "inactive"), condition("old-2", "inactive")};
    facts.suggestedConditions = {condition("s-1", "active"), condition("s-1", "active")};

    const MedicalSections sections = MedicalSections::fromFacts(facts);
    EXPECT_EQ(idsOf(sections.encounterDiagnoses), QStringList{"dx-1"});
    // "cur-1" comes before the rows without an id because it is dated a year later, not because it
    // has an id.
    EXPECT_EQ(idsOf(sections.problemList), (QStringList{"dx-1", "cur-1", "", ""}))
        << "the encounter's diagnosis is not listed twice; both conditions without an id are kept";
    EXPECT_EQ(idsOf(sections.pastMedicalHistory), (QStringList{"old-1", "old-2"}));
    EXPECT_EQ(idsOf(sections.problemReview), (QStringList{"s-1", "s-1"})) << "suggestions are not merged";
    // The counts follow the finished lists, not the input: four active are dx-1, cur-1 and the two
    // without an id, two pending are the unmerged suggestions, and two historical are old-1 and
    // old-2.
    EXPECT_EQ(sections.problemCounts, (ProblemCounts{4, 2, 2}));
    EXPECT_EQ(sections.problemCounts.toMap(),
              (QVariantMap{{"active", 4}, {"pending", 2}, {"historical", 2}}));
}

TEST(MedicalSectionsFromFacts, TheProblemListPutsEncounterDiagnosesThenNewestThenMostConfidentFirst)
{
    MedicalFacts facts;
    // Dated a year before "today" yet expected ahead of it, which shows that the source of a row
    // outranks its date.
    facts.encounterDiagnoses = {condition("dx-last-year", "active", "encounter-diagnosis", kLastYear)};
    // The input order is deliberately unlike the expected one, so the test cannot pass if rows are
    // left as they came. Confidence is set just on undated rows, where the date cannot decide.
    facts.conditions = {
        condition("undated-unsure", "active", "problem-list-item", std::nullopt),
        condition("undated-0.4", "active", "problem-list-item", std::nullopt, confidence("0.4")),
        condition("last-year", "active", "problem-list-item", kLastYear),
        condition("undated-0.9", "active", "problem-list-item", std::nullopt, confidence("0.9")),
        condition("today", "active", "problem-list-item", kToday),
        condition("undated-word", "active", "problem-list-item", std::nullopt, confidence("high")),
    };
    const MedicalSections sections = MedicalSections::fromFacts(facts);
    const QStringList order = idsOf(sections.problemList);
    ASSERT_EQ(order.size(), 7);
    EXPECT_EQ(order.mid(0, 5),
              (QStringList{"dx-last-year", "today", "last-year", "undated-0.9", "undated-0.4"}));
    // The last two rows both count as having no confidence, so their order relative to each other
    // is left open and only their presence in the tail is checked.
    EXPECT_TRUE(QStringList(order.mid(5)).contains(QStringLiteral("undated-unsure")));
    EXPECT_TRUE(QStringList(order.mid(5)).contains(QStringLiteral("undated-word")))
        << "a confidence that does not parse counts as none";
}

TEST(MedicalSectionsFromFacts, RowsCarryTheFactsIdentityAndProvenance)
{
    FactMeta tagged;
    tagged.approvalStatus = QStringLiteral("Accepted");
    tagged.sourceType = QStringLiteral("ambient");
    // An empty confidence, as opposed to an unset one, checks that the joined metadata text gains
    // no dangling separator.
    tagged.sourceConfidence = QStringLiteral("");
    ConditionFact tagCondition = condition("c.1", "active", "problem-list-item", kToday, tagged);
    MedicalFacts facts;
    // "c.2" has no date and therefore sorts after "c.1"; the checks on rows 0 and 1 below depend
    // on that.
    facts.conditions = {tagCondition, condition("c.2", "active")};
    ObservationFact vital;
    vital.id = QStringLiteral("obs.bp.1");
    vital.code.display = QStringLiteral("Heart rate");
    vital.value = QStringLiteral("72 /min");
    vital.effective = QDateTime(QDate(2026, 1, 5), QTime(9, 5), Qt::LocalTime);
    facts.vitalSigns = {vital};
    ImmunizationFact immunization;
    immunization.code.display = QStringLiteral("Influenza");
    immunization.status = QStringLiteral("completed");
    facts.immunizations = {immunization};

    const MedicalSections sections = MedicalSections::fromFacts(facts);
    ASSERT_EQ(sections.problemList.size(), 2);
    const MedicalRow &row = sections.problemList[0];
    EXPECT_EQ(row.value(QStringLiteral("factId")).toString(), QStringLiteral("c.1"));
    EXPECT_EQ(row.value(QStringLiteral("factType")).toString(), QStringLiteral("conditions"));
    EXPECT_EQ(row.value(QStringLiteral("meta")).value<FactMeta>(), tagged);
    // The status key is lower-cased for the row, while the metadata text keeps "Accepted" as
    // received.
    EXPECT_EQ(row.value(QStringLiteral("approvalStatus")).toString(), QStringLiteral("accepted"));
    EXPECT_EQ(row.value(QStringLiteral("metaText")).toString(), QStringLiteral("Accepted \u2022 ambient"))
        << "empty parts are left out";
    EXPECT_EQ(row.value(QStringLiteral("diagnosis_name")).toString(), QStringLiteral("Condition c.1"));
    EXPECT_EQ(row.value(QStringLiteral("recorded")).toString(), QStringLiteral("2026-01-05T09:00:00.000Z"));

    const MedicalRow &untagged = sections.problemList[1];
    // A fact with no approval status is labelled "suggested", yet its row stays on the problem
    // list; the label alone does not move it to the review list.
    EXPECT_EQ(untagged.value(QStringLiteral("approvalStatus")).toString(), QStringLiteral("suggested"));
    EXPECT_TRUE(untagged.value(QStringLiteral("metaText")).isNull());
    EXPECT_TRUE(untagged.value(QStringLiteral("recorded")).isNull());

    ASSERT_EQ(sections.vitalSigns.size(), 1);
    const MedicalRow &vitalRow = sections.vitalSigns.front();
    EXPECT_EQ(vitalRow.value(QStringLiteral("factType")).toString(), QStringLiteral("observations"));
    // This key holds the observation's display name whatever the vital sign is, so a heart rate
    // appears under "blood_pressure" and its reading under "value".
    EXPECT_EQ(vitalRow.value(QStringLiteral("blood_pressure")).toString(), QStringLiteral("Heart rate"));
    EXPECT_EQ(vitalRow.value(QStringLiteral("value")).toString(), QStringLiteral("72 /min"));
    EXPECT_EQ(vitalRow.value(QStringLiteral("date_time")).toString(),
              QStringLiteral("2026-01-05T09:05:00.000"))
        << "a local time is written back without a zone";
    ASSERT_EQ(sections.immunizations.size(), 1);
    // An immunization's status is what fills the "value" key.
    EXPECT_EQ(sections.immunizations.front().value(QStringLiteral("value")).toString(),
              QStringLiteral("completed"));
    // No id was set on this fact, and the row is still kept, with an id that reads as empty text.
    EXPECT_EQ(sections.immunizations.front().value(QStringLiteral("factId")).toString(), QString());
}

TEST(MedicalSectionsFromFacts, NoFactsGiveTheEmptySections)
{
    const MedicalSections sections = MedicalSections::fromFacts({});
    // Compares the whole structure, so a section that gained a placeholder row for missing facts
    // would fail here. The count map still carries its three keys, each at zero, so a reader of
    // the map need not handle absent ones.
    EXPECT_EQ(sections, MedicalSections::empty());
    EXPECT_EQ(sections.problemCounts.toMap(),
              (QVariantMap{{"active", 0}, {"pending", 0}, {"historical", 0}}));
}

} // namespace
} // namespace np::test
