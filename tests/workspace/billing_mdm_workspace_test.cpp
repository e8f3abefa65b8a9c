#include "app/workspace/billing_mdm_workspace.h"
#include "foundation/format_exception.h"
#include "tests/support/billing_documents.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>

namespace np::test {
namespace {

using Json = nlohmann::ordered_json;
using Pointer = Json::json_pointer;

const std::string kAccepted = "accepted";
const std::string kInvalid = "Unsupported billing MDM evidence";
const std::string kDates = "Invalid coding reference dates";
const std::string kPolicy = "Invalid coding reference selection policy";

// A copy of the object with its keys in reverse order at every depth.
Json reversed(const Json &value)
{
    if (value.is_object()) {
        Json copy = Json::object();
        for (auto it = value.rbegin(); it != value.rend(); ++it)
            copy[it.key()] = reversed(it.value());
        return copy;
    }
    if (value.is_array()) {
        Json copy = Json::array();
        for (const auto &element : value)
            copy.push_back(reversed(element));
        return copy;
    }
    return value;
}

std::function<void(Json &)> set(const char *pointer, Json value)
{
    return [pointer, value](Json &json) { json[Pointer(pointer)] = value; };
}

std::function<void(Json &)> erase(const char *pointer)
{
    return [pointer](Json &json) {
        const Pointer path(pointer);
        json[path.parent_pointer()].erase(path.back());
    };
}

std::function<void(Json &)> both(std::function<void(Json &)> first, std::function<void(Json &)> second)
{
    return [first, second](Json &json) {
        first(json);
        second(json);
    };
}

// The prior-edition reference: the 2025 edition kept for a 2026 service.
void usePriorEdition(Json &attestation)
{
    Json &reference = attestation["reference"];
    reference["version"] = "CPT2025";
    reference["effectiveFrom"] = "2025-01-01";
    reference["effectiveThrough"] = "2025-12-31";
    reference["selectionPolicy"] =
        Json{{"mode", "tenant_authorized_prior_edition"}, {"editionYear", "2025"}, {"serviceYear", "2026"}};
    attestation["catalog"]["referenceVersion"] = "CPT2025";
}

// ---- The attestation document ----

struct AttestationCase {
    const char *name;
    std::function<void(Json &)> change;
    std::string expected;
};

class MdmAttestationRules : public ::testing::TestWithParam<AttestationCase> {};

TEST_P(MdmAttestationRules, RefusesWithTheFirstFailingRule)
{
    const auto &c = GetParam();
    Json document = billingMdmAttestation();
    c.change(document);
    EXPECT_EQ(readOutcome([&] { BillingMdmAttestation::fromJson(document); }), c.expected);
}

const std::string k161(161, 'a');
const std::string k513(513, 'v');
const std::string k101(101, 'u');

INSTANTIATE_TEST_SUITE_P(
    OneRule, MdmAttestationRules,
    ::testing::Values(
        AttestationCase{"Valid", [](Json &) {}, kAccepted},
        AttestationCase{"KeysInAnotherOrder", [](Json &j) { j = reversed(j); }, kAccepted},
        AttestationCase{"ExtraKey", set("/note", "x"), kInvalid},
        AttestationCase{"MissingKey", erase("/confirmedAt"), kInvalid},
        AttestationCase{"NotAnObject", [](Json &j) { j = Json::array({j}); }, kInvalid},
        AttestationCase{"ServiceContextNotObject", set("/serviceContext", "2026-03-10"), kInvalid},
        AttestationCase{"ReferenceNotObject", set("/reference", Json::array()), kInvalid},
        AttestationCase{"CatalogNull", set("/catalog", nullptr), kInvalid},
        AttestationCase{"ServiceContextExtraKey", set("/serviceContext/note", 1), kInvalid},
        AttestationCase{"ServiceContextMissingFamily", erase("/serviceContext/serviceFamily"), kInvalid},
        AttestationCase{"ServiceFamilyAndStatusAnyValue",
                        both(set("/serviceContext/serviceFamily", nullptr),
                             set("/serviceContext/patientStatus", 7)),
                        kAccepted},
        AttestationCase{"ReferenceExtraKey", set("/reference/note", "x"), kInvalid},
        AttestationCase{"ReferenceMissingAccessBinding", erase("/reference/accessBindingId"), kInvalid},
        AttestationCase{"ReferenceUnavailable", set("/reference/status", "unavailable"),
                        "Invalid available coding reference"},
        AttestationCase{"ReferenceIdWithBlank", set("/reference/referenceId", "cpt 2026"),
                        "Invalid coding identifier"},
        AttestationCase{"AccessBindingTooLong", set("/reference/accessBindingId", k161), "Invalid coding identifier"},
        AttestationCase{"ReferenceVersionBlank", set("/reference/version", "  "), "Invalid coding response"},
        AttestationCase{"ReferenceVersionTooLong", set("/reference/version", k513), "Invalid coding response"},
        AttestationCase{"ContentHashUpperCase",
                        set("/reference/contentSha256",
                            "6F1ED002AB5595859014EBF0951522D9B4A2C81BEE1E4C2D6D5C1A9E8F0B3C7A"),
                        "Invalid coding fingerprint"},
        AttestationCase{"EffectiveFromNoSuchDay", set("/reference/effectiveFrom", "2026-02-30"), kDates},
        AttestationCase{"EffectiveThroughMonth13", set("/reference/effectiveThrough", "2026-13-01"), kDates},
        AttestationCase{"RangeReversed", set("/reference/effectiveFrom", "2027-01-01"), kDates},
        AttestationCase{"ServiceDateAfterRange", set("/serviceContext/serviceDate", "2027-01-05"), kDates},
        AttestationCase{"ServiceDateOnFirstDay", set("/serviceContext/serviceDate", "2026-01-01"), kAccepted},
        AttestationCase{"ServiceDateOnLastDay", set("/serviceContext/serviceDate", "2026-12-31"), kAccepted},
        AttestationCase{"ServiceDateNull", set("/serviceContext/serviceDate", nullptr), kDates},
        AttestationCase{"ServiceDateWithTime", set("/serviceContext/serviceDate", "2026-03-10T00:00:00Z"), kDates},
        AttestationCase{"PriorEditionFor2026Service", usePriorEdition, kAccepted},
        AttestationCase{"PriorEditionFor2025Service",
                        both(usePriorEdition, set("/serviceContext/serviceDate", "2025-06-01")), kPolicy},
        AttestationCase{"PriorEditionForAnotherVersion",
                        both(usePriorEdition, set("/reference/version", "CPT2024")), kPolicy},
        AttestationCase{"PriorEditionPolicyExtraKey",
                        both(usePriorEdition, set("/reference/selectionPolicy/note", "x")), kPolicy},
        AttestationCase{"PolicyNull", set("/reference/selectionPolicy", nullptr), "Invalid coding response"},
        AttestationCase{"CatalogMissingDisplay", erase("/catalog/display"), kInvalid},
        AttestationCase{"CatalogDisplayNotChecked", set("/catalog/display", nullptr), kAccepted},
        AttestationCase{"SchemaVersion", set("/schemaVersion", "billing-mdm-attestation-v2"), kInvalid},
        AttestationCase{"StatementVersion", set("/statementVersion", "personal-em-mdm-v2"), kInvalid},
        AttestationCase{"ConfirmedAsString", set("/mdmLevelConfirmed", "true"), kInvalid},
        AttestationCase{"ConfirmedFalse", set("/mdmLevelConfirmed", false), kInvalid},
        AttestationCase{"LevelUnknown", set("/mdmLevel", "extreme"), kInvalid},
        AttestationCase{"LevelAsLabel", set("/mdmLevel", "Moderate"), kInvalid},
        AttestationCase{"ActorWithBlank", set("/actorUserId", "clinician 17"), kInvalid},
        AttestationCase{"ActorTooLong", set("/actorUserId", k101), kInvalid},
        AttestationCase{"ActorNotString", set("/actorUserId", 17), kInvalid},
        AttestationCase{"ContextSchemaVersion", set("/serviceContext/schemaVersion", "coding-service-context-v2"),
                        kInvalid},
        AttestationCase{"ContextCodedByTime", set("/serviceContext/codingMethod", "time"), kInvalid},
        AttestationCase{"ReferenceFamilyIcd", set("/reference/family", "icd10cm"), kInvalid},
        AttestationCase{"CatalogFamilyIcd", set("/catalog/family", "icd10cm"), kInvalid},
        AttestationCase{"CatalogOtherReferenceId", set("/catalog/referenceId", "cpt-2025-ama"), kInvalid},
        AttestationCase{"CatalogOtherReferenceVersion", set("/catalog/referenceVersion", "CPT2025"), kInvalid},
        AttestationCase{"CodeOfSixteen", set("/catalog/code", "ABCDEFGH12345678"), kAccepted},
        AttestationCase{"CodeOfSeventeen", set("/catalog/code", "ABCDEFGH123456789"), kInvalid},
        AttestationCase{"CodeWithHyphen", set("/catalog/code", "99-14"), kInvalid},
        AttestationCase{"CodeEmpty", set("/catalog/code", ""), kInvalid},
        AttestationCase{"CodeAsNumber", set("/catalog/code", 99214), kInvalid},
        AttestationCase{"CodeNonAsciiDigit", set("/catalog/code", "9921\u0664"), kInvalid}),
    [](const auto &info) { return std::string(info.param.name); });

// Confirmation times: a zone designator at the end, and a real date-time.
struct ConfirmedAtCase {
    const char *name;
    const char *confirmedAt;
    bool accepted;
};

class MdmConfirmedAt : public ::testing::TestWithParam<ConfirmedAtCase> {};

TEST_P(MdmConfirmedAt, NeedsAZoneAndARealDateTime)
{
    const auto &c = GetParam();
    Json document = billingMdmAttestation();
    document["confirmedAt"] = c.confirmedAt;
    EXPECT_EQ(readOutcome([&] { BillingMdmAttestation::fromJson(document); }), c.accepted ? kAccepted : kInvalid);
}

INSTANTIATE_TEST_SUITE_P(
    Instants, MdmConfirmedAt,
    ::testing::Values(ConfirmedAtCase{"Utc", "2026-03-10T14:22:05Z", true},
                      ConfirmedAtCase{"UtcWithMillis", "2026-03-10T14:22:05.120Z", true},
                      ConfirmedAtCase{"PositiveOffset", "2026-03-10T19:52:05+05:30", true},
                      ConfirmedAtCase{"NegativeOffset", "2026-03-10T09:22:05-05:00", true},
                      ConfirmedAtCase{"WithoutSeconds", "2026-03-10T14:22Z", true},
                      ConfirmedAtCase{"NoZone", "2026-03-10T14:22:05", false},
                      ConfirmedAtCase{"LowerCaseZone", "2026-03-10T14:22:05z", false},
                      ConfirmedAtCase{"OffsetWithoutColon", "2026-03-10T14:22:05+0530", false},
                      ConfirmedAtCase{"DateOnly", "2026-03-10Z", false},
                      ConfirmedAtCase{"NoSuchDay", "2026-02-30T10:00:00Z", false},
                      ConfirmedAtCase{"Hour24", "2026-03-10T24:00:00Z", false},
                      ConfirmedAtCase{"Second60", "2026-03-10T23:59:60Z", false},
                      ConfirmedAtCase{"LeadingBlank", " 2026-03-10T14:22:05Z", false},
                      ConfirmedAtCase{"ZoneOnly", "Z", false},
                      ConfirmedAtCase{"Empty", "", false}),
    [](const auto &info) { return std::string(info.param.name); });

// Two broken rules: which one the reader names.
TEST(MdmAttestationOrder, KeySetsComeBeforeTheReferenceAndTheReferenceBeforeValues)
{
    auto outcome = [](std::function<void(Json &)> first, std::function<void(Json &)> second) {
        Json document = billingMdmAttestation();
        first(document);
        second(document);
        return readOutcome([&] { BillingMdmAttestation::fromJson(document); });
    };
    // The document's key set is checked before anything inside it.
    EXPECT_EQ(outcome(set("/note", 1), set("/reference/status", "unavailable")), kInvalid);
    // The service context's key set before the reference.
    EXPECT_EQ(outcome(set("/serviceContext/note", 1), set("/reference/status", "unavailable")), kInvalid);
    // The reference check before the catalog's key set.
    EXPECT_EQ(outcome(erase("/catalog/display"), set("/reference/status", "unavailable")),
              "Invalid available coding reference");
    // The reference check before the value rules, the schema version included.
    EXPECT_EQ(outcome(set("/schemaVersion", "x"), set("/reference/effectiveFrom", "2026-02-30")), kDates);
    // Within the reference: its status before its identifiers, ids before dates.
    EXPECT_EQ(outcome(set("/reference/status", "unavailable"), set("/reference/referenceId", "a b")),
              "Invalid available coding reference");
    EXPECT_EQ(outcome(set("/reference/referenceId", "a b"), set("/reference/effectiveFrom", "x")),
              "Invalid coding identifier");
}

TEST(MdmAttestationRecord, KeepsLevelCodeUserAndReferenceAsReceived)
{
    Json document = billingMdmAttestation();
    document["reference"] = reversed(document["reference"]);
    const auto attestation = BillingMdmAttestation::fromJson(document);
    EXPECT_EQ(attestation.mdmLevel(), u"moderate");
    EXPECT_EQ(attestation.code(), u"99214");
    EXPECT_EQ(attestation.actorUserId(), u"clinician_17");
    EXPECT_EQ(attestation.referenceJson(), document["reference"].dump());
    EXPECT_EQ(attestation.reference().dump(), document["reference"].dump());
    EXPECT_EQ(attestation.levelLabel(), u"Moderate");
    EXPECT_EQ(attestation.toString(), u"BillingMdmAttestation");
}

TEST(MdmAttestationRecord, InputIsExactlyLevelAndConfirmation)
{
    const auto attestation = BillingMdmAttestation::fromJson(billingMdmAttestation());
    EXPECT_EQ(attestation.toInput().dump(), R"({"mdmLevel":"moderate","mdmLevelConfirmed":true})");
}

struct StatementCase {
    const char *level;
    const char *statement;
};

class MdmStatement : public ::testing::TestWithParam<StatementCase> {};

TEST_P(MdmStatement, NamesTheLabelOfTheConfirmedLevel)
{
    Json document = billingMdmAttestation();
    document["mdmLevel"] = GetParam().level;
    EXPECT_EQ(BillingMdmAttestation::fromJson(document).statement().toStdString(), GetParam().statement);
}

INSTANTIATE_TEST_SUITE_P(
    Levels, MdmStatement,
    ::testing::Values(
        StatementCase{"straightforward", "Medical decision making complexity for this encounter: Straightforward."},
        StatementCase{"low", "Medical decision making complexity for this encounter: Low."},
        StatementCase{"moderate", "Medical decision making complexity for this encounter: Moderate."},
        StatementCase{"high", "Medical decision making complexity for this encounter: High."}));

// ---- The block ----

struct WorkspaceCase {
    const char *name;
    // Changes the block and the revision's statement (none when absent).
    std::function<void(Json &, std::optional<Json> &)> change;
    std::string expected;
};

std::function<void(Json &, std::optional<Json> &)> block(std::function<void(Json &)> change)
{
    return [change](Json &json, std::optional<Json> &) { change(json); };
}

// The same change to the statement on both sides, so that only its own
// rules decide.
std::function<void(Json &, std::optional<Json> &)> statement(std::function<void(Json &)> change)
{
    return [change](Json &json, std::optional<Json> &revision) {
        change(json["attestation"]);
        change(*revision);
    };
}

Json levelsOf(std::initializer_list<const char *> codes)
{
    static const std::map<std::string, std::string> labels{
        {"straightforward", "Straightforward"}, {"low", "Low"}, {"moderate", "Moderate"}, {"high", "High"}};
    Json levels = Json::array();
    for (const char *code : codes)
        levels.push_back(Json{{"level", code}, {"label", labels.at(code)}});
    return levels;
}

class MdmWorkspaceRules : public ::testing::TestWithParam<WorkspaceCase> {};

TEST_P(MdmWorkspaceRules, RefusesWithTheFirstFailingRule)
{
    const auto &c = GetParam();
    Json document = billingMdmWorkspace(billingMdmAttestation());
    std::optional<Json> revision = billingMdmAttestation();
    c.change(document, revision);
    EXPECT_EQ(readOutcome([&] { BillingMdmWorkspace::fromJson(document, revision); }), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    OneRule, MdmWorkspaceRules,
    ::testing::Values(
        WorkspaceCase{"Valid", block([](Json &) {}), kAccepted},
        WorkspaceCase{"ExtraKey", block(set("/note", 1)), kInvalid},
        WorkspaceCase{"MissingReferenceReason", block(erase("/referenceReason")), kInvalid},
        WorkspaceCase{"NotAnObject", block([](Json &j) { j = nullptr; }), kInvalid},
        WorkspaceCase{"SchemaVersion", block(set("/schemaVersion", "billing-mdm-workspace-v2")), kInvalid},
        WorkspaceCase{"LevelsEmpty", block(set("/levels", Json::array())), kAccepted},
        WorkspaceCase{"LevelsNull", block(set("/levels", nullptr)), kAccepted},
        WorkspaceCase{"LevelsNotAList", block(set("/levels", "low")), kAccepted},
        WorkspaceCase{"AllFourLevels", block(set("/levels", levelsOf({"straightforward", "low", "moderate", "high"}))),
                      kAccepted},
        WorkspaceCase{"FiveLevels",
                      block(set("/levels", levelsOf({"straightforward", "low", "moderate", "high", "low"}))),
                      kInvalid},
        WorkspaceCase{"LevelTwice", block(set("/levels", levelsOf({"low", "low"}))), kInvalid},
        WorkspaceCase{"LabelInLowerCase", block(set("/levels/1/label", "moderate")), kInvalid},
        WorkspaceCase{"LabelOfAnotherLevel", block(set("/levels/1/label", "High")), kInvalid},
        WorkspaceCase{"LevelUnknown", block(set("/levels/1/level", "extreme")), kInvalid},
        WorkspaceCase{"LevelObjectExtraKey", block(set("/levels/0/suggested", true)), kInvalid},
        WorkspaceCase{"LevelElementNotObject", block(set("/levels/0", "low")), kInvalid},
        WorkspaceCase{"SuggestionNull", block(set("/suggestion", nullptr)), kAccepted},
        WorkspaceCase{"SuggestionNotObject", block(set("/suggestion", "moderate")), kInvalid},
        WorkspaceCase{"SuggestionLevelUnknown", block(set("/suggestion/level", "urgent")), kInvalid},
        WorkspaceCase{"SuggestionLevelNotString", block(set("/suggestion/level", 3)), kInvalid},
        WorkspaceCase{"SuggestionWithoutEvidence", block(erase("/suggestion/evidenceRefs")), kInvalid},
        WorkspaceCase{"EvidenceEmptyList", block(set("/suggestion/evidenceRefs", Json::array())), kAccepted},
        WorkspaceCase{"EvidenceRepeated", block(set("/suggestion/evidenceRefs", Json::array({"a", "a"}))), kAccepted},
        WorkspaceCase{"EvidenceEmptyString", block(set("/suggestion/evidenceRefs/1", "")), kInvalid},
        WorkspaceCase{"EvidenceNotString", block(set("/suggestion/evidenceRefs/1", 1)), kInvalid},
        WorkspaceCase{"EvidenceNotList", block(set("/suggestion/evidenceRefs", "hpi.onset")), kInvalid},
        WorkspaceCase{"AvailableWithReason", block(set("/referenceReason", "not_licensed")), kInvalid},
        WorkspaceCase{"UnavailableWithReason",
                      block(both(set("/referenceStatus", "unavailable"), set("/referenceReason", "not_licensed"))),
                      kAccepted},
        WorkspaceCase{"UnavailableWithoutReason", block(set("/referenceStatus", "unavailable")), kAccepted},
        WorkspaceCase{"ReasonNotString",
                      block(both(set("/referenceStatus", "unavailable"), set("/referenceReason", 5))), kInvalid},
        WorkspaceCase{"StatusUnknown", block(set("/referenceStatus", "pending")), kInvalid},
        WorkspaceCase{"StatementKeysInAnotherOrder",
                      [](Json &j, std::optional<Json> &) { j["attestation"] = reversed(j["attestation"]); },
                      kAccepted},
        WorkspaceCase{"RevisionHasNoStatement", [](Json &, std::optional<Json> &r) { r.reset(); }, kInvalid},
        WorkspaceCase{"RevisionStatementNull", [](Json &, std::optional<Json> &r) { r = nullptr; }, kInvalid},
        WorkspaceCase{"BlockHasNoStatement", block(set("/attestation", nullptr)), kInvalid},
        WorkspaceCase{"NeitherHasAStatement",
                      [](Json &j, std::optional<Json> &r) {
                          j["attestation"] = nullptr;
                          r.reset();
                      },
                      kAccepted},
        WorkspaceCase{"NeitherHasAStatementRevisionNull",
                      [](Json &j, std::optional<Json> &r) {
                          j["attestation"] = nullptr;
                          r = nullptr;
                      },
                      kAccepted},
        WorkspaceCase{"RevisionOtherActor",
                      [](Json &, std::optional<Json> &r) { (*r)["actorUserId"] = "clinician_18"; }, kInvalid},
        WorkspaceCase{"RevisionConfirmedAsNumber",
                      [](Json &, std::optional<Json> &r) { (*r)["mdmLevelConfirmed"] = 1.0; }, kInvalid},
        WorkspaceCase{"StatementNotObject", statement([](Json &a) { a = "moderate"; }), kInvalid},
        WorkspaceCase{"StatementBrokenOnBothSides", statement(set("/mdmLevelConfirmed", "true")), kInvalid},
        WorkspaceCase{"StatementReferenceOnBothSides", statement(set("/reference/effectiveThrough", "2026-02-01")),
                      kDates}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(MdmWorkspaceOrder, BlockRulesComeBeforeTheStatementAndTheComparisonBeforeItsReading)
{
    auto outcome = [](std::function<void(Json &, std::optional<Json> &)> first,
                      std::function<void(Json &, std::optional<Json> &)> second) {
        Json document = billingMdmWorkspace(billingMdmAttestation());
        std::optional<Json> revision = billingMdmAttestation();
        first(document, revision);
        second(document, revision);
        return readOutcome([&] { BillingMdmWorkspace::fromJson(document, revision); });
    };
    const auto brokenReference = statement(set("/reference/status", "unavailable"));
    EXPECT_EQ(outcome(brokenReference, [](Json &, std::optional<Json> &) {}), "Invalid available coding reference");
    // Each rule of the block is checked before the statement is read.
    EXPECT_EQ(outcome(brokenReference, block(set("/schemaVersion", "x"))), kInvalid);
    EXPECT_EQ(outcome(brokenReference, block(set("/suggestion/evidenceRefs/0", ""))), kInvalid);
    EXPECT_EQ(outcome(brokenReference, block(set("/levels", levelsOf({"low", "low"})))), kInvalid);
    EXPECT_EQ(outcome(brokenReference, block(set("/referenceReason", "x"))), kInvalid);
    // A statement the revision does not share is refused before its reference is checked.
    EXPECT_EQ(outcome(brokenReference, [](Json &, std::optional<Json> &r) { (*r)["actorUserId"] = "other"; }),
              kInvalid);
}

TEST(MdmWorkspaceRecord, MarksTheSuggestedOptionInDocumentOrder)
{
    const auto workspace = BillingMdmWorkspace::fromJson(billingMdmWorkspace(), std::nullopt);
    ASSERT_EQ(workspace.levels().size(), 2);
    EXPECT_EQ(workspace.levels()[0].level(), u"low");
    EXPECT_FALSE(workspace.levels()[0].suggested());
    EXPECT_EQ(workspace.levels()[1].level(), u"moderate");
    EXPECT_EQ(workspace.levels()[1].label(), u"Moderate");
    EXPECT_TRUE(workspace.levels()[1].suggested());
    EXPECT_EQ(workspace.levels()[1].toJson().dump(), R"({"level":"moderate","label":"Moderate"})");
    EXPECT_EQ(workspace.resolvedOptions(), workspace.levels());
    EXPECT_FALSE(workspace.attestation().has_value());
}

TEST(MdmWorkspaceRecord, ASuggestionOutsideTheListMarksNoOption)
{
    Json document = billingMdmWorkspace();
    document["suggestion"]["level"] = "high";
    const auto workspace = BillingMdmWorkspace::fromJson(document, std::nullopt);
    ASSERT_EQ(workspace.levels().size(), 2);
    EXPECT_FALSE(workspace.levels()[0].suggested());
    EXPECT_FALSE(workspace.levels()[1].suggested());
}

TEST(MdmWorkspaceRecord, WithoutLevelsOffersTheFourDefaultsUnsuggested)
{
    for (const Json &levels : {Json::array(), Json(nullptr)}) {
        Json document = billingMdmWorkspace();
        document["levels"] = levels;
        const auto workspace = BillingMdmWorkspace::fromJson(document, std::nullopt);
        EXPECT_TRUE(workspace.levels().isEmpty());
        const auto options = workspace.resolvedOptions();
        ASSERT_EQ(options.size(), 4);
        const char *codes[] = {"straightforward", "low", "moderate", "high"};
        const char *labels[] = {"Straightforward", "Low", "Moderate", "High"};
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(options[i].level(), QLatin1String(codes[i]));
            EXPECT_EQ(options[i].label(), QLatin1String(labels[i]));
            EXPECT_FALSE(options[i].suggested());
        }
        EXPECT_EQ(options, BillingMdmWorkspace::defaultOptions());
    }
}

TEST(MdmWorkspaceRecord, HoldsTheSavedStatement)
{
    const auto workspace =
        BillingMdmWorkspace::fromJson(billingMdmWorkspace(billingMdmAttestation()), billingMdmAttestation());
    ASSERT_TRUE(workspace.attestation().has_value());
    EXPECT_EQ(workspace.attestation()->code(), u"99214");
    EXPECT_EQ(workspace.toString(), u"BillingMdmWorkspace");
}

} // namespace
} // namespace np::test
