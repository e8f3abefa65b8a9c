/*
 * Checks how strictly the billing time block and its parts are read from JSON. The rule tables
 * start from a valid document, apply one change and compare the outcome of the read with either
 * acceptance or a single refusal text. The three types nest: the workspace holds an estimate and
 * an optional attestation, and the attestation holds an estimate of its own, so a fault deep
 * inside must also refuse the whole. The other tests check the suggestion formula at its edges and
 * the values and texts that a good document gives.
 */
#include "app/workspace/billing_time_workspace.h"
#include "tests/support/billing_documents.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

namespace np::test {
namespace {

using Json = nlohmann::ordered_json;
using Pointer = Json::json_pointer;

const std::string kAccepted = "accepted";
// The tables expect this same text for each refusal, so a failing read does not tell which rule
// caught it. A case should therefore break just one rule and keep the others satisfied.
const std::string kInvalid = "Unsupported billing time evidence";

// Builds a change that writes one value at a JSON pointer. A key that is not there yet is added,
// which is how `/note` makes an extra key, and `/serviceFamilies/1` replaces the second list
// entry. The closure keeps the pointer argument itself, so pass a string literal.
std::function<void(Json &)> set(const char *pointer, Json value)
{
    return [pointer, value](Json &json) { json[Pointer(pointer)] = value; };
}

// Builds a change that removes a key. A JSON pointer cannot be erased directly, so it is split
// into the parent object and the last key: `/sourceBasis` gives the root and `sourceBasis`.
std::function<void(Json &)> erase(const char *pointer)
{
    return [pointer](Json &json) {
        const Pointer path(pointer);
        json[path.parent_pointer()].erase(path.back());
    };
}

// Rebuilds an object with its keys in reverse, nested objects included. This only works because
// `ordered_json` keeps insertion order. Arrays and plain values come back as they are, since order
// in a list carries meaning.
Json reversed(const Json &value)
{
    if (!value.is_object())
        return value;
    // Starts as an object and not as null, so an empty object stays an empty object.
    Json copy = Json::object();
    for (auto it = value.rbegin(); it != value.rend(); ++it)
        copy[it.key()] = reversed(it.value());
    return copy;
}

struct Case {
    // Becomes part of the test's name, so it must be unique within its table and use only letters,
    // digits and underscores.
    const char *name;
    std::function<void(Json &)> change;
    std::string expected;
};

// Generic, so it serves each parameter type here that has a `name`. Without it gtest would number
// the cases.
auto caseName = [](const auto &info) { return std::string(info.param.name); };

// ---- The capture estimate ----

class TimeEstimateRules : public ::testing::TestWithParam<Case> {};

TEST_P(TimeEstimateRules, RefusesEveryBrokenRule)
{
    // Built anew for each case, so no change carries over to the next.
    Json document = billingTimeEstimate();
    GetParam().change(document);
    EXPECT_EQ(readOutcome([&] { CaptureTimeEstimate::fromJson(document); }), GetParam().expected);
}

const Json kUnavailable = billingUnavailableTimeEstimate();

// Paired changes keep the formula true so that only the intended rule is broken: 0 ms gives 0
// minutes, and -30000 ms gives -1, which leaves just the sign of the capture to refuse. Numbers
// must be stored as integers, so 600000.0 is refused although it equals 600000.
INSTANTIATE_TEST_SUITE_P(
    OneRule, TimeEstimateRules,
    ::testing::Values(
        Case{"Valid", [](Json &) {}, kAccepted},
        Case{"KeysInAnotherOrder", [](Json &j) { j = reversed(j); }, kAccepted},
        Case{"ExtraKey", set("/note", 1), kInvalid},
        Case{"MissingKey", erase("/sourceBasis"), kInvalid},
        Case{"NotAnObject", [](Json &j) { j = Json::array(); }, kInvalid},
        Case{"SchemaVersion", set("/schemaVersion", "billing-time-estimate-v2"), kInvalid},
        Case{"FormulaVersion", set("/formulaVersion", "active-capture-times-three-v1"), kInvalid},
        Case{"StatusUnknown", set("/status", "partial"), kInvalid},
        Case{"StatusMissingValue", set("/status", nullptr), kInvalid},
        Case{"TransientCounterBasis", set("/sourceBasis", "transient_active_capture_counter"), kAccepted},
        Case{"BasisUnknown", set("/sourceBasis", "manual_entry"), kInvalid},
        Case{"BasisNullWhenAvailable", set("/sourceBasis", nullptr), kInvalid},
        Case{"AvailableMarkedUnavailable", set("/sourceCompleteness", "unavailable"), kInvalid},
        Case{"AvailableMarkedComplete", set("/sourceCompleteness", "complete"), kInvalid},
        Case{"CaptureZero", [](Json &j) { j["activeCaptureMs"] = 0; j["suggestedMinutes"] = 0; }, kInvalid},
        Case{"CaptureNegative", [](Json &j) { j["activeCaptureMs"] = -30000; j["suggestedMinutes"] = -1; },
             kInvalid},
        Case{"CaptureAsFraction", set("/activeCaptureMs", 600000.0), kInvalid},
        Case{"CaptureAsString", set("/activeCaptureMs", "600000"), kInvalid},
        Case{"CaptureNull", set("/activeCaptureMs", nullptr), kInvalid},
        Case{"SuggestionOneLess", set("/suggestedMinutes", 19), kInvalid},
        Case{"SuggestionOneMore", set("/suggestedMinutes", 21), kInvalid},
        Case{"SuggestionAsFraction", set("/suggestedMinutes", 20.0), kInvalid},
        Case{"SuggestionNull", set("/suggestedMinutes", nullptr), kInvalid},
        Case{"Unavailable", [](Json &j) { j = kUnavailable; }, kAccepted},
        Case{"UnavailableWithBasis",
             [](Json &j) {
                 // Replaces the whole document first, then gives one field the value of an
                 // available estimate. An unavailable estimate may not carry any part of an
                 // available one.
                 j = kUnavailable;
                 j["sourceBasis"] = "ambient_recording_durations";
             },
             kInvalid},
        Case{"UnavailableWithCapture",
             [](Json &j) {
                 j = kUnavailable;
                 j["activeCaptureMs"] = 600000;
             },
             kInvalid},
        Case{"UnavailableWithSuggestion",
             [](Json &j) {
                 // 20 would be the right suggestion for 600000 ms, but there is no capture here to
                 // derive it from.
                 j = kUnavailable;
                 j["suggestedMinutes"] = 20;
             },
             kInvalid},
        Case{"UnavailableMarkedUnverified",
             [](Json &j) {
                 j = kUnavailable;
                 j["sourceCompleteness"] = "unverified";
             },
             kInvalid}),
    caseName);

struct EstimateEdge {
    const char *name;
    qint64 capturedMs;
    qint64 suggestedMinutes;
};

class TimeEstimateFormula : public ::testing::TestWithParam<EstimateEdge> {};

// Two minutes for each captured minute is one per started 30000 ms. So 30000 ms gives 1, 30001 ms
// gives 2, and 600001 ms gives 21.
TEST_P(TimeEstimateFormula, SuggestsTwiceTheCapturedMinutesRoundedUp)
{
    const auto &c = GetParam();
    EXPECT_EQ(CaptureTimeEstimate::suggestedMinutesFor(c.capturedMs), c.suggestedMinutes);
    Json document = billingTimeEstimate();
    // Both fields change together, because the reader recomputes the suggestion from the capture
    // and refuses a pair that does not agree.
    document["activeCaptureMs"] = c.capturedMs;
    document["suggestedMinutes"] = c.suggestedMinutes;
    const auto estimate = CaptureTimeEstimate::fromJson(document);
    EXPECT_EQ(estimate.activeCaptureMs(), c.capturedMs);
    EXPECT_EQ(estimate.suggestedMinutes(), c.suggestedMinutes);
    EXPECT_EQ(estimate.sourceBasis(), QStringLiteral("ambient_recording_durations"));
    // One minute either way is not the formula's answer.
    for (const qint64 wrong : {c.suggestedMinutes - 1, c.suggestedMinutes + 1}) {
        document["suggestedMinutes"] = wrong;
        EXPECT_EQ(readOutcome([&] { CaptureTimeEstimate::fromJson(document); }), kInvalid) << wrong;
    }
}

// For the largest capture, 9007199254740991 / 30000 is about 300239975158.03, which rounds up to
// 300239975159.
INSTANTIATE_TEST_SUITE_P(Edges, TimeEstimateFormula,
                         ::testing::Values(EstimateEdge{"OneMillisecond", 1, 1},
                                           EstimateEdge{"HalfAMinute", 30000, 1},
                                           EstimateEdge{"JustOverHalfAMinute", 30001, 2},
                                           EstimateEdge{"TenMinutes", 600000, 20},
                                           EstimateEdge{"TenMinutesAndOneMillisecond", 600001, 21},
                                           // The largest capture a JSON number holds exactly:
                                           // the floating-point quotient still rounds up.
                                           EstimateEdge{"LargestCapture", 9007199254740991, 300239975159}),
                         caseName);

TEST(TimeEstimateFormula, RefusesACaptureBeyondWhatAJsonNumberHoldsExactly)
{
    Json document = billingTimeEstimate();
    document["activeCaptureMs"] = 9007199254740992;
    // Taken from the formula so that the pair agrees and only the size of the capture, one above
    // the largest accepted, can be the reason for the refusal.
    document["suggestedMinutes"] = CaptureTimeEstimate::suggestedMinutesFor(9007199254740992);
    EXPECT_EQ(readOutcome([&] { CaptureTimeEstimate::fromJson(document); }), kInvalid);
    // Too large for a signed 64-bit integer. Converted to one without a range check it would turn
    // into -1, so the refusal must not depend on the converted value alone.
    document["activeCaptureMs"] = std::numeric_limits<std::uint64_t>::max();
    EXPECT_EQ(readOutcome([&] { CaptureTimeEstimate::fromJson(document); }), kInvalid);
}

TEST(TimeEstimateRecord, AnUnavailableDocumentGivesTheSharedUnavailableEstimate)
{
    const auto estimate = CaptureTimeEstimate::fromJson(billingUnavailableTimeEstimate());
    EXPECT_EQ(estimate, CaptureTimeEstimate::unavailable());
    EXPECT_FALSE(estimate.isAvailable());
    // The missing numbers are empty and not zero, so a caller cannot mistake an unavailable
    // estimate for a capture of no length.
    EXPECT_FALSE(estimate.activeCaptureMs().has_value());
    EXPECT_FALSE(estimate.suggestedMinutes().has_value());
    EXPECT_FALSE(estimate.sourceBasis().has_value());
}

// ---- The attestation ----

class TimeAttestationRules : public ::testing::TestWithParam<Case> {};

TEST_P(TimeAttestationRules, RefusesEveryBrokenRule)
{
    Json document = billingTimeAttestation();
    GetParam().change(document);
    EXPECT_EQ(readOutcome([&] { BillingTimeAttestation::fromJson(document); }), GetParam().expected);
}

// Minutes run from 1 to 1440, the length of a day (24 × 60), with 0 and 1441 just outside. The
// time of confirmation needs a zone and a real date: April has 30 days, so the 31st is refused.
// The nested estimate keeps its own rules, so a suggestion of 21 where 20 is due refuses the whole
// attestation.
INSTANTIATE_TEST_SUITE_P(
    OneRule, TimeAttestationRules,
    ::testing::Values(
        Case{"Valid", [](Json &) {}, kAccepted},
        Case{"KeysInAnotherOrder", [](Json &j) { j = reversed(j); }, kAccepted},
        Case{"ExtraKey", set("/note", 1), kInvalid},
        Case{"MissingKey", erase("/captureEstimate"), kInvalid},
        Case{"NotAnObject", [](Json &j) { j = "statement"; }, kInvalid},
        Case{"SchemaVersion", set("/schemaVersion", "billing-time-attestation-v2"), kInvalid},
        Case{"StatementVersion", set("/statementVersion", "personal-em-mdm-v1"), kInvalid},
        Case{"NotConfirmed", set("/qualifyingTimeConfirmed", false), kInvalid},
        Case{"ConfirmedAsString", set("/qualifyingTimeConfirmed", "true"), kInvalid},
        Case{"FamilyEmergency", set("/serviceFamily", "emergency_department"), kInvalid},
        Case{"FamilyAsLabel", set("/serviceFamily", "Office / outpatient"), kInvalid},
        Case{"FamilyNursing", set("/serviceFamily", "nursing_facility"), kAccepted},
        Case{"OneMinute", set("/totalMinutes", 1), kAccepted},
        Case{"WholeDay", set("/totalMinutes", 1440), kAccepted},
        Case{"NoMinutes", set("/totalMinutes", 0), kInvalid},
        Case{"MoreThanADay", set("/totalMinutes", 1441), kInvalid},
        Case{"FractionalMinutes", set("/totalMinutes", 45.5), kInvalid},
        Case{"MinutesWrittenAsFraction", set("/totalMinutes", 45.0), kInvalid},
        Case{"MinutesAsString", set("/totalMinutes", "45"), kInvalid},
        Case{"ActorWithSlash", set("/actorUserId", "clinician/17"), kInvalid},
        Case{"ActorEmpty", set("/actorUserId", ""), kInvalid},
        Case{"ConfirmedAtUtc", set("/confirmedAt", "2026-03-10T14:22:05Z"), kAccepted},
        Case{"ConfirmedAtNoZone", set("/confirmedAt", "2026-03-10T14:22:05"), kInvalid},
        Case{"ConfirmedAtNoSuchDay", set("/confirmedAt", "2026-04-31T10:00:00+02:00"), kInvalid},
        Case{"ConfirmedAtNotString", set("/confirmedAt", 1773152525), kInvalid},
        Case{"EstimateUnavailable", set("/captureEstimate", billingUnavailableTimeEstimate()), kAccepted},
        Case{"EstimateBroken", set("/captureEstimate/suggestedMinutes", 21), kInvalid},
        Case{"EstimateNull", set("/captureEstimate", nullptr), kInvalid}),
    caseName);

TEST(TimeAttestationRecord, KeepsFamilyMinutesAndUser)
{
    const auto attestation = BillingTimeAttestation::fromJson(billingTimeAttestation());
    EXPECT_EQ(attestation.serviceFamily(), u"office_outpatient");
    EXPECT_EQ(attestation.totalMinutes(), 45);
    EXPECT_EQ(attestation.actorUserId(), u"clinician_17");
    EXPECT_EQ(attestation.toString(), u"BillingTimeAttestation");
}

TEST(TimeAttestationRecord, StatementGivesTheConfirmedMinutes)
{
    EXPECT_EQ(BillingTimeAttestation::fromJson(billingTimeAttestation()).statement().toStdString(),
              "Total E/M time personally spent on the date of this encounter: 45 minutes. Time spent performing "
              "separately reported services is excluded.");
    // The minutes go into the sentence as a plain number: 1440 is neither turned into hours nor
    // given a thousands separator.
    Json document = billingTimeAttestation();
    document["totalMinutes"] = 1440;
    EXPECT_EQ(BillingTimeAttestation::fromJson(document).statement().toStdString(),
              "Total E/M time personally spent on the date of this encounter: 1440 minutes. Time spent performing "
              "separately reported services is excluded.");
}

// Comparing the dumped text fixes the order of the keys as well as their values, and shows that
// the user, the time of confirmation and the estimate are left out.
TEST(TimeAttestationRecord, InputIsExactlyFamilyMinutesAndConfirmation)
{
    EXPECT_EQ(BillingTimeAttestation::fromJson(billingTimeAttestation()).toInput().dump(),
              R"({"serviceFamily":"office_outpatient","totalMinutes":45,"qualifyingTimeConfirmed":true})");
}

// ---- The block ----

struct WorkspaceCase {
    const char *name;
    // Takes the block and the revision's own copy of the statement, since the two must agree. An
    // empty optional means that the revision has none.
    std::function<void(Json &, std::optional<Json> &)> change;
    std::string expected;
};

// Adapts a change to the block alone, so `set` and `erase` can be used here too. The revision's
// statement stays valid.
std::function<void(Json &, std::optional<Json> &)> block(std::function<void(Json &)> change)
{
    return [change](Json &json, std::optional<Json> &) { change(json); };
}

class TimeWorkspaceRules : public ::testing::TestWithParam<WorkspaceCase> {};

TEST_P(TimeWorkspaceRules, RefusesEveryBrokenRule)
{
    Json document = billingTimeWorkspace(billingTimeAttestation());
    // Starts equal to the statement in the block, so a case creates a mismatch by changing one
    // side only.
    std::optional<Json> revision = billingTimeAttestation();
    GetParam().change(document, revision);
    EXPECT_EQ(readOutcome([&] { BillingTimeWorkspace::fromJson(document, revision); }), GetParam().expected);
}

// The two statements must match by content, not by plain JSON equality. `ordered_json` takes key
// order into account when it compares objects, yet another order is accepted here. It also treats
// 45 and 45.0 as equal, yet the fraction is refused. Families may come in any order but not twice:
// `FamilyTwice` overwrites home_residence with a second office_outpatient.
INSTANTIATE_TEST_SUITE_P(
    OneRule, TimeWorkspaceRules,
    ::testing::Values(
        WorkspaceCase{"Valid", block([](Json &) {}), kAccepted},
        WorkspaceCase{"ExtraKey", block(set("/note", 1)), kInvalid},
        WorkspaceCase{"MissingKey", block(erase("/attestation")), kInvalid},
        WorkspaceCase{"SchemaVersion", block(set("/schemaVersion", "billing-mdm-workspace-v1")), kInvalid},
        WorkspaceCase{"FamiliesEmpty", block(set("/serviceFamilies", Json::array())), kInvalid},
        WorkspaceCase{"FamiliesNotList", block(set("/serviceFamilies", "office_outpatient")), kInvalid},
        WorkspaceCase{"FamilyEmergency", block(set("/serviceFamilies/1", "emergency_department")), kInvalid},
        WorkspaceCase{"FamilyTwice", block(set("/serviceFamilies/1", "office_outpatient")), kInvalid},
        WorkspaceCase{"FamilyNotString", block(set("/serviceFamilies/1", 2)), kInvalid},
        WorkspaceCase{"AllFourFamilies",
                      block(set("/serviceFamilies", Json::array({"home_residence", "nursing_facility",
                                                                 "inpatient_observation", "office_outpatient"}))),
                      kAccepted},
        WorkspaceCase{"EstimateNull", block(set("/captureEstimate", nullptr)), kInvalid},
        WorkspaceCase{"EstimateBroken", block(set("/captureEstimate/status", "partial")), kInvalid},
        WorkspaceCase{"EstimateUnavailable", block(set("/captureEstimate", billingUnavailableTimeEstimate())),
                      kAccepted},
        WorkspaceCase{"StatementKeysInAnotherOrder",
                      [](Json &j, std::optional<Json> &) { j["attestation"] = reversed(j["attestation"]); },
                      kAccepted},
        WorkspaceCase{"RevisionHasNoStatement", [](Json &, std::optional<Json> &r) { r.reset(); }, kInvalid},
        WorkspaceCase{"BlockHasNoStatement", block(set("/attestation", nullptr)), kInvalid},
        WorkspaceCase{"NeitherHasAStatement",
                      [](Json &j, std::optional<Json> &r) {
                          // Both sides have to be emptied. The two cases above show that a
                          // statement missing on one side only is refused.
                          j["attestation"] = nullptr;
                          r.reset();
                      },
                      kAccepted},
        WorkspaceCase{"RevisionOtherMinutes", [](Json &, std::optional<Json> &r) { (*r)["totalMinutes"] = 46; },
                      kInvalid},
        WorkspaceCase{"RevisionMinutesAsFraction",
                      [](Json &, std::optional<Json> &r) { (*r)["totalMinutes"] = 45.0; }, kInvalid},
        WorkspaceCase{"StatementNotObject",
                      [](Json &j, std::optional<Json> &r) {
                          // The same bare number on both sides, so they agree and the refusal must
                          // come from the shape of the statement.
                          j["attestation"] = 45;
                          r = 45;
                      },
                      kInvalid},
        WorkspaceCase{"StatementBrokenOnBothSides",
                      [](Json &j, std::optional<Json> &r) {
                          // Zero on both sides again passes the comparison, which leaves the range
                          // of the minutes as the rule that refuses. Agreement does not replace
                          // validation.
                          j["attestation"]["totalMinutes"] = 0;
                          (*r)["totalMinutes"] = 0;
                      },
                      kInvalid}),
    caseName);

TEST(TimeWorkspaceRecord, HoldsEstimateFamiliesAndStatement)
{
    const auto workspace =
        BillingTimeWorkspace::fromJson(billingTimeWorkspace(billingTimeAttestation()), billingTimeAttestation());
    EXPECT_EQ(workspace.captureEstimate().suggestedMinutes(), 20);
    // The families keep the order of the document.
    EXPECT_EQ(workspace.serviceFamilies(), (QStringList{"office_outpatient", "home_residence"}));
    ASSERT_TRUE(workspace.attestation().has_value());
    EXPECT_EQ(workspace.attestation()->totalMinutes(), 45);
    EXPECT_EQ(workspace.toString(), u"BillingTimeWorkspace");
    EXPECT_EQ(BillingTimeWorkspace::familyLabel(QStringLiteral("home_residence")), u"Home / residence");

    // A revision statement that is present but null counts as none, just like the empty optional
    // in the table above.
    const auto empty = BillingTimeWorkspace::fromJson(billingTimeWorkspace(), Json(nullptr));
    EXPECT_FALSE(empty.attestation().has_value());
}

} // namespace
} // namespace np::test
