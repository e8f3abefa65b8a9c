/*
 * Checks which billing MDM documents are accepted and, for refused ones, which message comes out.
 * The parameterised tests start from a valid document built by shared helpers, change it and
 * compare the outcome of fromJson with the expected text. The attestation is tested alone first,
 * then the workspace block that carries an attestation beside the copy passed in for the saved
 * revision. Two order tests break two rules at once, so that the message shows which check runs
 * first. The remaining tests read accepted documents back through their accessors: labels,
 * statement, level options and the suggested mark.
 */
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

// The outcome readOutcome has to give for a document that is read without a refusal. The three
// constants below are refusal texts compared in full, so rewording a message in the reader breaks
// these tests.
const std::string kAccepted = "accepted";
// Many rules share this text, so a case expecting it shows that the document was refused, but not
// by which rule. A new case should therefore break a single rule, and an order test needs at least
// one rule with a message of its own.
const std::string kInvalid = "Unsupported billing MDM evidence";
// The same text covers a malformed calendar date, a reversed range and a service date outside the
// range.
const std::string kDates = "Invalid coding reference dates";
// Expected where the prior-edition policy does not fit the service date or the version, or has an
// extra key. A null policy gives "Invalid coding response" instead.
const std::string kPolicy = "Invalid coding reference selection policy";

// Chains two changes, left to right. The order matters where the second overwrites a value set by
// the first: both(usePriorEdition, setAt("/reference/version", "CPT2024")) ends with CPT2024,
// while the reverse would put CPT2025 back.
std::function<void(Json &)> both(std::function<void(Json &)> first, std::function<void(Json &)> second)
{
    // Captures copies, because the returned function runs inside a test, after the two parameters
    // are gone.
    return [first, second](Json &json) {
        first(json);
        second(json);
    };
}

// The prior-edition reference: the 2025 edition kept for a 2026 service.
void usePriorEdition(Json &attestation)
{
    // An ordered_json object keeps its members in a vector, so adding a new key to the attestation
    // can invalidate this reference. Its last use comes before the catalog is touched.
    Json &reference = attestation["reference"];
    reference["version"] = "CPT2025";
    reference["effectiveFrom"] = "2025-01-01";
    reference["effectiveThrough"] = "2025-12-31";
    // A 2026 service lies after the range's end on 2025-12-31, which would otherwise be refused
    // with kDates. The policy names both years, as strings, and lets the older edition through.
    reference["selectionPolicy"] =
        Json{{"mode", "tenant_authorized_prior_edition"}, {"editionYear", "2025"}, {"serviceYear", "2026"}};
    // The catalog has to name the same version as the reference. CatalogOtherReferenceVersion
    // expects a refusal when they differ, so without this line the accepted case would fail.
    attestation["catalog"]["referenceVersion"] = "CPT2025";
}

// ---- The attestation document ----

struct AttestationCase {
    // Becomes part of the test's name through the lambda at the end of the list, so it has to be
    // unique there and made of letters, digits and underscores.
    const char *name;
    // Edits a valid document in place; an empty body leaves it valid.
    std::function<void(Json &)> change;
    // Either kAccepted or the full refusal text.
    std::string expected;
};

class MdmAttestationRules : public ::testing::TestWithParam<AttestationCase> {};

TEST_P(MdmAttestationRules, RefusesWithTheFirstFailingRule)
{
    const auto &c = GetParam();
    // Built anew for each case, so one case's change cannot leak into the next.
    Json document = billingMdmAttestation();
    c.change(document);
    // The record that was read is dropped here. These cases look at the refusal text or its
    // absence; the MdmAttestationRecord tests look at the values.
    EXPECT_EQ(readOutcome([&] { BillingMdmAttestation::fromJson(document); }), c.expected);
}

// Three strings that are too long for their fields, with the length in the name: k161 for the
// access binding, k513 for the reference version and k101 for the actor. They contain no blanks,
// so the refusal comes from the length and not from a rule about blanks.
const std::string k161(161, 'a');
const std::string k513(513, 'v');
const std::string k101(101, 'u');

// Neighbouring cases mark the limits. The service date may fall on 2026-01-01 or 2026-12-31 but
// not on 2027-01-05, so both ends of the range count as inside. A code of sixteen characters
// passes and one of seventeen fails. With the prior edition, a service on 2025-06-01 lies inside
// the 2025 range yet is refused with kPolicy, as the policy names 2026 as its service year. The
// service family and the catalog display must be present, though null passes for both.
INSTANTIATE_TEST_SUITE_P(
    OneRule, MdmAttestationRules,
    ::testing::Values(
        AttestationCase{"Valid", [](Json &) {}, kAccepted},
        AttestationCase{"KeysInAnotherOrder", [](Json &j) { j = withKeysReversed(j); }, kAccepted},
        AttestationCase{"ExtraKey", setAt("/note", "x"), kInvalid},
        AttestationCase{"MissingKey", eraseAt("/confirmedAt"), kInvalid},
        AttestationCase{"NotAnObject", [](Json &j) { j = Json::array({j}); }, kInvalid},
        AttestationCase{"ServiceContextNotObject", setAt("/serviceContext", "2026-03-10"), kInvalid},
        AttestationCase{"ReferenceNotObject", setAt("/reference", Json::array()), kInvalid},
        AttestationCase{"CatalogNull", setAt("/catalog", nullptr), kInvalid},
        AttestationCase{"ServiceContextExtraKey", setAt("/serviceContext/note", 1), kInvalid},
        AttestationCase{"ServiceContextMissingFamily", eraseAt("/serviceContext/serviceFamily"), kInvalid},
        AttestationCase{
            "ServiceFamilyAndStatusAnyValue",
            both(setAt("/serviceContext/serviceFamily", nullptr), setAt("/serviceContext/patientStatus", 7)),
            kAccepted},
        AttestationCase{"ReferenceExtraKey", setAt("/reference/note", "x"), kInvalid},
        AttestationCase{"ReferenceMissingAccessBinding", eraseAt("/reference/accessBindingId"), kInvalid},
        AttestationCase{"ReferenceUnavailable", setAt("/reference/status", "unavailable"),
                        "Invalid available coding reference"},
        AttestationCase{"ReferenceIdWithBlank", setAt("/reference/referenceId", "cpt 2026"),
                        "Invalid coding identifier"},
        // Too long fails the text rule, which keeps its own message.
        AttestationCase{"AccessBindingTooLong", setAt("/reference/accessBindingId", k161),
                        "Invalid coding response"},
        AttestationCase{"ReferenceVersionBlank", setAt("/reference/version", "  "),
                        "Invalid coding response"},
        AttestationCase{"ReferenceVersionTooLong", setAt("/reference/version", k513),
                        "Invalid coding response"},
        AttestationCase{"ContentHashUpperCase",
                        setAt("/reference/contentSha256",
                              "6F1ED002AB5595859014EBF0951522D9B4A2C81BEE1E4C2D6D5C1A9E8F0B3C7A"),
                        "Invalid coding fingerprint"},
        AttestationCase{"EffectiveFromNoSuchDay", setAt("/reference/effectiveFrom", "2026-02-30"), kDates},
        AttestationCase{"EffectiveThroughMonth13", setAt("/reference/effectiveThrough", "2026-13-01"),
                        kDates},
        AttestationCase{"RangeReversed", setAt("/reference/effectiveFrom", "2027-01-01"), kDates},
        AttestationCase{"ServiceDateAfterRange", setAt("/serviceContext/serviceDate", "2027-01-05"), kDates},
        AttestationCase{"ServiceDateOnFirstDay", setAt("/serviceContext/serviceDate", "2026-01-01"),
                        kAccepted},
        AttestationCase{"ServiceDateOnLastDay", setAt("/serviceContext/serviceDate", "2026-12-31"),
                        kAccepted},
        AttestationCase{"ServiceDateNull", setAt("/serviceContext/serviceDate", nullptr), kDates},
        AttestationCase{"ServiceDateWithTime", setAt("/serviceContext/serviceDate", "2026-03-10T00:00:00Z"),
                        kDates},
        AttestationCase{"PriorEditionFor2026Service", usePriorEdition, kAccepted},
        AttestationCase{"PriorEditionFor2025Service",
                        both(usePriorEdition, setAt("/serviceContext/serviceDate", "2025-06-01")), kPolicy},
        AttestationCase{"PriorEditionForAnotherVersion",
                        both(usePriorEdition, setAt("/reference/version", "CPT2024")), kPolicy},
        AttestationCase{"PriorEditionPolicyExtraKey",
                        both(usePriorEdition, setAt("/reference/selectionPolicy/note", "x")), kPolicy},
        AttestationCase{"PolicyNull", setAt("/reference/selectionPolicy", nullptr),
                        "Invalid coding response"},
        AttestationCase{"CatalogMissingDisplay", eraseAt("/catalog/display"), kInvalid},
        AttestationCase{"CatalogDisplayNotChecked", setAt("/catalog/display", nullptr), kAccepted},
        AttestationCase{"SchemaVersion", setAt("/schemaVersion", "billing-mdm-attestation-v2"), kInvalid},
        AttestationCase{"StatementVersion", setAt("/statementVersion", "personal-em-mdm-v2"), kInvalid},
        AttestationCase{"ConfirmedAsString", setAt("/mdmLevelConfirmed", "true"), kInvalid},
        AttestationCase{"ConfirmedFalse", setAt("/mdmLevelConfirmed", false), kInvalid},
        AttestationCase{"LevelUnknown", setAt("/mdmLevel", "extreme"), kInvalid},
        AttestationCase{"LevelAsLabel", setAt("/mdmLevel", "Moderate"), kInvalid},
        AttestationCase{"ActorWithBlank", setAt("/actorUserId", "clinician 17"), kInvalid},
        AttestationCase{"ActorTooLong", setAt("/actorUserId", k101), kInvalid},
        AttestationCase{"ActorNotString", setAt("/actorUserId", 17), kInvalid},
        AttestationCase{"ContextSchemaVersion",
                        setAt("/serviceContext/schemaVersion", "coding-service-context-v2"), kInvalid},
        AttestationCase{"ContextCodedByTime", setAt("/serviceContext/codingMethod", "time"), kInvalid},
        AttestationCase{"ReferenceFamilyIcd", setAt("/reference/family", "icd10cm"), kInvalid},
        AttestationCase{"CatalogFamilyIcd", setAt("/catalog/family", "icd10cm"), kInvalid},
        AttestationCase{"CatalogOtherReferenceId", setAt("/catalog/referenceId", "cpt-2025-ama"), kInvalid},
        AttestationCase{"CatalogOtherReferenceVersion", setAt("/catalog/referenceVersion", "CPT2025"),
                        kInvalid},
        AttestationCase{"CodeOfSixteen", setAt("/catalog/code", "ABCDEFGH12345678"), kAccepted},
        AttestationCase{"CodeOfSeventeen", setAt("/catalog/code", "ABCDEFGH123456789"), kInvalid},
        AttestationCase{"CodeWithHyphen", setAt("/catalog/code", "99-14"), kInvalid},
        AttestationCase{"CodeEmpty", setAt("/catalog/code", ""), kInvalid},
        AttestationCase{"CodeAsNumber", setAt("/catalog/code", 99214), kInvalid},
        // A pattern's end is the end of the text, not a final line break.
        AttestationCase{"CodeWithFinalLineBreak", setAt("/catalog/code", "99214\n"), kInvalid},
        AttestationCase{"ReferenceIdWithFinalLineBreak", setAt("/reference/referenceId", "cpt-2026-ama\n"),
                        "Invalid coding identifier"},
        AttestationCase{"ServiceDateWithFinalLineBreak", setAt("/serviceContext/serviceDate", "2026-03-10\n"),
                        kDates},
        AttestationCase{"CodeNonAsciiDigit", setAt("/catalog/code", "9921\u0664"), kInvalid}),
    [](const auto &info) { return std::string(info.param.name); });

// Confirmation times: a zone designator at the end, and a real date-time.
struct ConfirmedAtCase {
    const char *name;
    const char *confirmedAt;
    // False stands for kInvalid: a bad confirmation time gets the general text, even for a day
    // that does not exist, and not the text for reference dates.
    bool accepted;
};

class MdmConfirmedAt : public ::testing::TestWithParam<ConfirmedAtCase> {};

TEST_P(MdmConfirmedAt, NeedsAZoneAndARealDateTime)
{
    const auto &c = GetParam();
    Json document = billingMdmAttestation();
    document["confirmedAt"] = c.confirmedAt;
    EXPECT_EQ(readOutcome([&] { BillingMdmAttestation::fromJson(document); }),
              c.accepted ? kAccepted : kInvalid);
}

// Seconds may be left out and a fraction may follow them, but the zone has to be a capital Z or an
// offset with a colon, such as +05:30. Hour 24 and second 60 are refused, and so is 30 February,
// which a check of the digit pattern alone would let through.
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
                      ConfirmedAtCase{"FinalLineBreak", "2026-03-10T14:22:05Z\n", false},
                      ConfirmedAtCase{"Empty", "", false}),
    [](const auto &info) { return std::string(info.param.name); });

// Two broken rules: which one the reader names.
TEST(MdmAttestationOrder, KeySetsComeBeforeTheReferenceAndTheReferenceBeforeValues)
{
    // Applies both changes to one document and returns the one text that comes out, which belongs
    // to the rule checked first. The two changes touch different places, so the order in which
    // they are applied does not decide the result.
    auto outcome = [](std::function<void(Json &)> first, std::function<void(Json &)> second) {
        Json document = billingMdmAttestation();
        first(document);
        second(document);
        return readOutcome([&] { BillingMdmAttestation::fromJson(document); });
    };
    // The document's key set is checked before anything inside it.
    EXPECT_EQ(outcome(setAt("/note", 1), setAt("/reference/status", "unavailable")), kInvalid);
    // The service context's key set before the reference.
    EXPECT_EQ(outcome(setAt("/serviceContext/note", 1), setAt("/reference/status", "unavailable")), kInvalid);
    // The reference check before the catalog's key set.
    EXPECT_EQ(outcome(eraseAt("/catalog/display"), setAt("/reference/status", "unavailable")),
              "Invalid available coding reference");
    // The reference check before the value rules, the schema version included.
    EXPECT_EQ(outcome(setAt("/schemaVersion", "x"), setAt("/reference/effectiveFrom", "2026-02-30")), kDates);
    // Within the reference: its status before its identifiers, ids before dates.
    EXPECT_EQ(outcome(setAt("/reference/status", "unavailable"), setAt("/reference/referenceId", "a b")),
              "Invalid available coding reference");
    // Both rules have their own text here, so the result tells them apart directly: the identifier
    // with a blank is reported, not the malformed date.
    EXPECT_EQ(outcome(setAt("/reference/referenceId", "a b"), setAt("/reference/effectiveFrom", "x")),
              "Invalid coding identifier");
}

TEST(MdmAttestationRecord, KeepsLevelCodeUserAndReferenceAsReceived)
{
    Json document = billingMdmAttestation();
    // Puts the keys in another order than the builder's. The comparison of dumps below then fails
    // if the reader sorts or rebuilds the reference.
    document["reference"] = withKeysReversed(document["reference"]);
    const auto attestation = BillingMdmAttestation::fromJson(document);
    // The level stays the lower-case code from the document; levelLabel() gives the capitalised
    // form for display.
    EXPECT_EQ(attestation.mdmLevel(), u"moderate");
    EXPECT_EQ(attestation.code(), u"99214");
    EXPECT_EQ(attestation.actorUserId(), u"clinician_17");
    EXPECT_EQ(attestation.reference().dump(), document["reference"].dump());
    EXPECT_EQ(attestation.levelLabel(), u"Moderate");
    EXPECT_EQ(attestation.toString(), u"BillingMdmAttestation");
}

TEST(MdmAttestationRecord, InputIsExactlyLevelAndConfirmation)
{
    const auto attestation = BillingMdmAttestation::fromJson(billingMdmAttestation());
    // Comparing the dumped text fixes the member order and leaves no room for extra members such
    // as the code or the actor.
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
    // The level is the one value that changes, so the sentence has to be composed from it: low
    // must end in "Low.", the label and not the code.
    document["mdmLevel"] = GetParam().level;
    EXPECT_EQ(BillingMdmAttestation::fromJson(document).statement().toStdString(), GetParam().statement);
}

INSTANTIATE_TEST_SUITE_P(
    Levels, MdmStatement,
    ::testing::Values(
        StatementCase{"straightforward",
                      "Medical decision making complexity for this encounter: Straightforward."},
        StatementCase{"low", "Medical decision making complexity for this encounter: Low."},
        StatementCase{"moderate", "Medical decision making complexity for this encounter: Moderate."},
        StatementCase{"high", "Medical decision making complexity for this encounter: High."}));

// ---- The block ----

// The same change to the statement on both sides, so that only its own
// rules decide.
BlockChange statement(std::function<void(Json &)> change)
{
    // Applies the change twice, to the attestation inside the block and to the revision. The
    // revision must hold a value, since the dereference does not check for one. Changing one side
    // alone would be refused by the comparison of the two, and the rule under test would not be
    // reached.
    return [change](Json &json, std::optional<Json> &revision) {
        change(json["attestation"]);
        change(*revision);
    };
}

// Builds the list in the order given and keeps repeats, so {"low", "low"} yields two equal objects
// for the duplicate case.
Json levelsOf(std::initializer_list<const char *> codes)
{
    // Looked up with at(), which throws for a code without a label instead of adding an empty one,
    // so a typing error in a case cannot pass unnoticed.
    static const std::map<std::string, std::string> labels{
        {"straightforward", "Straightforward"}, {"low", "Low"}, {"moderate", "Moderate"}, {"high", "High"}};
    // Starting from an array keeps the result a list even when no codes are given; a default Json
    // would be null.
    Json levels = Json::array();
    for (const char *code : codes)
        levels.push_back(Json{{"level", code}, {"label", labels.at(code)}});
    return levels;
}

// Runs two sets of cases: the rules of the block, and the pairing of its statement with the one
// from the revision.
class MdmWorkspaceRules : public ::testing::TestWithParam<BlockCase> {};

TEST_P(MdmWorkspaceRules, RefusesWithTheFirstFailingRule)
{
    const auto &c = GetParam();
    // The block and the revision start with equal statements, so a case that touches neither gets
    // past the comparison between them.
    Json document = billingMdmWorkspace(billingMdmAttestation());
    // Optional because the reader also takes nullopt, as the record tests show. The change
    // receives it by reference and may alter or clear it.
    std::optional<Json> revision = billingMdmAttestation();
    c.change(document, revision);
    EXPECT_EQ(readOutcome([&] { BillingMdmWorkspace::fromJson(document, revision); }), c.expected);
}

// A levels value that is null, empty or not a list is accepted, but the entries of a real list
// must be known levels with their exact labels and without repeats; in FiveLevels the fifth entry
// also repeats low. A reason may accompany an unavailable reference but not an available one.
// Repeated evidence passes, while an empty string in it does not. RevisionConfirmedAsNumber puts
// 1.0 in place of true, and the two must not count as equal.
INSTANTIATE_TEST_SUITE_P(
    OneRule, MdmWorkspaceRules,
    ::testing::Values(
        BlockCase{"Valid", blockOnly([](Json &) {}), kAccepted},
        BlockCase{"ExtraKey", blockOnly(setAt("/note", 1)), kInvalid},
        BlockCase{"MissingReferenceReason", blockOnly(eraseAt("/referenceReason")), kInvalid},
        BlockCase{"NotAnObject", blockOnly([](Json &j) { j = nullptr; }), kInvalid},
        BlockCase{"SchemaVersion", blockOnly(setAt("/schemaVersion", "billing-mdm-workspace-v2")), kInvalid},
        BlockCase{"LevelsEmpty", blockOnly(setAt("/levels", Json::array())), kAccepted},
        BlockCase{"LevelsNull", blockOnly(setAt("/levels", nullptr)), kAccepted},
        BlockCase{"LevelsNotAList", blockOnly(setAt("/levels", "low")), kAccepted},
        BlockCase{"AllFourLevels",
                  blockOnly(setAt("/levels", levelsOf({"straightforward", "low", "moderate", "high"}))),
                  kAccepted},
        BlockCase{
            "FiveLevels",
            blockOnly(setAt("/levels", levelsOf({"straightforward", "low", "moderate", "high", "low"}))),
            kInvalid},
        BlockCase{"LevelTwice", blockOnly(setAt("/levels", levelsOf({"low", "low"}))), kInvalid},
        BlockCase{"LabelInLowerCase", blockOnly(setAt("/levels/1/label", "moderate")), kInvalid},
        BlockCase{"LabelOfAnotherLevel", blockOnly(setAt("/levels/1/label", "High")), kInvalid},
        BlockCase{"LevelUnknown", blockOnly(setAt("/levels/1/level", "extreme")), kInvalid},
        BlockCase{"LevelObjectExtraKey", blockOnly(setAt("/levels/0/suggested", true)), kInvalid},
        BlockCase{"LevelElementNotObject", blockOnly(setAt("/levels/0", "low")), kInvalid},
        BlockCase{"SuggestionNull", blockOnly(setAt("/suggestion", nullptr)), kAccepted},
        BlockCase{"SuggestionNotObject", blockOnly(setAt("/suggestion", "moderate")), kInvalid},
        BlockCase{"SuggestionLevelUnknown", blockOnly(setAt("/suggestion/level", "urgent")), kInvalid},
        BlockCase{"SuggestionLevelNotString", blockOnly(setAt("/suggestion/level", 3)), kInvalid},
        BlockCase{"SuggestionWithoutEvidence", blockOnly(eraseAt("/suggestion/evidenceRefs")), kInvalid},
        BlockCase{"EvidenceEmptyList", blockOnly(setAt("/suggestion/evidenceRefs", Json::array())),
                  kAccepted},
        BlockCase{"EvidenceRepeated", blockOnly(setAt("/suggestion/evidenceRefs", Json::array({"a", "a"}))),
                  kAccepted},
        BlockCase{"EvidenceEmptyString", blockOnly(setAt("/suggestion/evidenceRefs/1", "")), kInvalid},
        BlockCase{"EvidenceNotString", blockOnly(setAt("/suggestion/evidenceRefs/1", 1)), kInvalid},
        BlockCase{"EvidenceNotList", blockOnly(setAt("/suggestion/evidenceRefs", "hpi.onset")), kInvalid},
        BlockCase{"AvailableWithReason", blockOnly(setAt("/referenceReason", "not_licensed")), kInvalid},
        BlockCase{"UnavailableWithReason",
                  blockOnly(both(setAt("/referenceStatus", "unavailable"),
                                 setAt("/referenceReason", "not_licensed"))),
                  kAccepted},
        BlockCase{"UnavailableWithoutReason", blockOnly(setAt("/referenceStatus", "unavailable")), kAccepted},
        BlockCase{"ReasonNotString",
                  blockOnly(both(setAt("/referenceStatus", "unavailable"), setAt("/referenceReason", 5))),
                  kInvalid},
        BlockCase{"StatusUnknown", blockOnly(setAt("/referenceStatus", "pending")), kInvalid},
        BlockCase{"RevisionOtherActor",
                  [](Json &, std::optional<Json> &r) { (*r)["actorUserId"] = "clinician_18"; }, kInvalid},
        BlockCase{"RevisionConfirmedAsNumber",
                  [](Json &, std::optional<Json> &r) { (*r)["mdmLevelConfirmed"] = 1.0; }, kInvalid},
        BlockCase{"StatementBrokenOnBothSides", statement(setAt("/mdmLevelConfirmed", "true")), kInvalid},
        BlockCase{"StatementReferenceOnBothSides",
                  statement(setAt("/reference/effectiveThrough", "2026-02-01")), kDates}),
    [](const auto &info) { return std::string(info.param.name); });

// Reuses the test body above with cases from a shared helper, which is given this block's refusal
// text. The prefix keeps their names apart from the OneRule cases.
INSTANTIATE_TEST_SUITE_P(StatementPairing, MdmWorkspaceRules,
                         ::testing::ValuesIn(statementPairingCases(kInvalid)),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(MdmWorkspaceOrder, BlockRulesComeBeforeTheStatementAndTheComparisonBeforeItsReading)
{
    // Works like the helper in the attestation's order test, but a change sees both the block and
    // the revision, so it can break one side or both.
    auto outcome = [](BlockChange first, BlockChange second) {
        Json document = billingMdmWorkspace(billingMdmAttestation());
        std::optional<Json> revision = billingMdmAttestation();
        first(document, revision);
        second(document, revision);
        return readOutcome([&] { BillingMdmWorkspace::fromJson(document, revision); });
    };
    // Broken alike on both sides, so the comparison passes and the reader gets as far as the
    // reference. Its message differs from kInvalid, which shows below whether another rule came
    // first.
    const auto brokenReference = statement(setAt("/reference/status", "unavailable"));
    EXPECT_EQ(outcome(brokenReference, [](Json &, std::optional<Json> &) {}),
              "Invalid available coding reference");
    // Each rule of the block is checked before the statement is read.
    EXPECT_EQ(outcome(brokenReference, blockOnly(setAt("/schemaVersion", "x"))), kInvalid);
    EXPECT_EQ(outcome(brokenReference, blockOnly(setAt("/suggestion/evidenceRefs/0", ""))), kInvalid);
    EXPECT_EQ(outcome(brokenReference, blockOnly(setAt("/levels", levelsOf({"low", "low"})))), kInvalid);
    // The block starts with an available reference, for which a reason is not allowed, so the
    // reason alone breaks a rule.
    EXPECT_EQ(outcome(brokenReference, blockOnly(setAt("/referenceReason", "x"))), kInvalid);
    // A statement the revision does not share is refused before its reference is checked.
    EXPECT_EQ(outcome(brokenReference, [](Json &, std::optional<Json> &r) { (*r)["actorUserId"] = "other"; }),
              kInvalid);
}

TEST(MdmWorkspaceRecord, MarksTheSuggestedOptionInDocumentOrder)
{
    // A block without a statement is accepted together with nullopt for the revision.
    const auto workspace = BillingMdmWorkspace::fromJson(billingMdmWorkspace(), std::nullopt);
    // ASSERT rather than EXPECT, since the indexing below would run past the end of a shorter
    // list.
    ASSERT_EQ(workspace.levels().size(), 2);
    EXPECT_EQ(workspace.levels()[0].level(), u"low");
    EXPECT_FALSE(workspace.levels()[0].suggested());
    EXPECT_EQ(workspace.levels()[1].level(), u"moderate");
    EXPECT_EQ(workspace.levels()[1].label(), u"Moderate");
    EXPECT_TRUE(workspace.levels()[1].suggested());
    // The suggested mark comes from comparing an option with the block's suggestion. It is not
    // part of the option's JSON, where an extra key would be refused on reading.
    EXPECT_EQ(workspace.levels()[1].toJson().dump(), R"({"level":"moderate","label":"Moderate"})");
    // A list that has entries is offered as it stands; the defaults step in when it is empty.
    EXPECT_EQ(workspace.resolvedOptions(), workspace.levels());
    EXPECT_FALSE(workspace.attestation().has_value());
}

TEST(MdmWorkspaceRecord, ASuggestionOutsideTheListMarksNoOption)
{
    Json document = billingMdmWorkspace();
    // A known level, so the document is still accepted, but the list holds low and moderate and
    // neither matches.
    document["suggestion"]["level"] = "high";
    const auto workspace = BillingMdmWorkspace::fromJson(document, std::nullopt);
    ASSERT_EQ(workspace.levels().size(), 2);
    EXPECT_FALSE(workspace.levels()[0].suggested());
    EXPECT_FALSE(workspace.levels()[1].suggested());
}

TEST(MdmWorkspaceRecord, WithoutLevelsOffersTheFourDefaultsUnsuggested)
{
    // Both elements are Json, so the braces form a list of two values, an empty array and a null.
    // The reader has to treat them alike.
    for (const Json &levels : {Json::array(), Json(nullptr)}) {
        Json document = billingMdmWorkspace();
        document["levels"] = levels;
        const auto workspace = BillingMdmWorkspace::fromJson(document, std::nullopt);
        // levels() still shows that the document offered nothing, while resolvedOptions() supplies
        // the defaults.
        EXPECT_TRUE(workspace.levels().isEmpty());
        const auto options = workspace.resolvedOptions();
        ASSERT_EQ(options.size(), 4);
        // Compared by index, so the order of the defaults is tested along with their texts.
        const char *codes[] = {"straightforward", "low", "moderate", "high"};
        const char *labels[] = {"Straightforward", "Low", "Moderate", "High"};
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(options[i].level(), QLatin1String(codes[i]));
            EXPECT_EQ(options[i].label(), QLatin1String(labels[i]));
            // The block still suggests moderate, which was marked in the first record test, yet
            // the default options carry no mark.
            EXPECT_FALSE(options[i].suggested());
        }
        EXPECT_EQ(options, BillingMdmWorkspace::defaultOptions());
    }
}

TEST(MdmWorkspaceRecord, HoldsTheSavedStatement)
{
    // The same statement goes in twice, inside the block and as the revision's copy, because the
    // reader refuses two that differ.
    const auto workspace =
        BillingMdmWorkspace::fromJson(billingMdmWorkspace(billingMdmAttestation()), billingMdmAttestation());
    ASSERT_TRUE(workspace.attestation().has_value());
    EXPECT_EQ(workspace.attestation()->code(), u"99214");
    EXPECT_EQ(workspace.toString(), u"BillingMdmWorkspace");
}

} // namespace
} // namespace np::test
