#include "app/workspace/billing_time_workspace.h"
#include "tests/support/billing_documents.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

namespace np::test {
namespace {

using Json = nlohmann::ordered_json;

const std::string kAccepted = "accepted";
const std::string kInvalid = "Unsupported billing time evidence";

struct Case {
    const char *name;
    std::function<void(Json &)> change;
    std::string expected;
};

auto caseName = [](const auto &info) { return std::string(info.param.name); };

// ---- The capture estimate ----

class TimeEstimateRules : public ::testing::TestWithParam<Case> {};

TEST_P(TimeEstimateRules, RefusesEveryBrokenRule)
{
    Json document = billingTimeEstimate();
    GetParam().change(document);
    EXPECT_EQ(readOutcome([&] { CaptureTimeEstimate::fromJson(document); }), GetParam().expected);
}

const Json kUnavailable = billingUnavailableTimeEstimate();

INSTANTIATE_TEST_SUITE_P(
    OneRule, TimeEstimateRules,
    ::testing::Values(
        Case{"Valid", [](Json &) {}, kAccepted},
        Case{"KeysInAnotherOrder", [](Json &j) { j = withKeysReversed(j); }, kAccepted},
        Case{"ExtraKey", setAt("/note", 1), kInvalid}, Case{"MissingKey", eraseAt("/sourceBasis"), kInvalid},
        Case{"NotAnObject", [](Json &j) { j = Json::array(); }, kInvalid},
        Case{"SchemaVersion", setAt("/schemaVersion", "billing-time-estimate-v2"), kInvalid},
        Case{"FormulaVersion", setAt("/formulaVersion", "active-capture-times-three-v1"), kInvalid},
        Case{"StatusUnknown", setAt("/status", "partial"), kInvalid},
        Case{"StatusMissingValue", setAt("/status", nullptr), kInvalid},
        Case{"TransientCounterBasis", setAt("/sourceBasis", "transient_active_capture_counter"), kAccepted},
        Case{"BasisUnknown", setAt("/sourceBasis", "manual_entry"), kInvalid},
        Case{"BasisNullWhenAvailable", setAt("/sourceBasis", nullptr), kInvalid},
        Case{"AvailableMarkedUnavailable", setAt("/sourceCompleteness", "unavailable"), kInvalid},
        Case{"AvailableMarkedComplete", setAt("/sourceCompleteness", "complete"), kInvalid},
        Case{"CaptureZero",
             [](Json &j) {
                 j["activeCaptureMs"] = 0;
                 j["suggestedMinutes"] = 0;
             },
             kInvalid},
        Case{"CaptureNegative",
             [](Json &j) {
                 j["activeCaptureMs"] = -30000;
                 j["suggestedMinutes"] = -1;
             },
             kInvalid},
        Case{"CaptureAsFraction", setAt("/activeCaptureMs", 600000.0), kInvalid},
        Case{"CaptureAsString", setAt("/activeCaptureMs", "600000"), kInvalid},
        Case{"CaptureNull", setAt("/activeCaptureMs", nullptr), kInvalid},
        Case{"SuggestionOneLess", setAt("/suggestedMinutes", 19), kInvalid},
        Case{"SuggestionOneMore", setAt("/suggestedMinutes", 21), kInvalid},
        Case{"SuggestionAsFraction", setAt("/suggestedMinutes", 20.0), kInvalid},
        Case{"SuggestionNull", setAt("/suggestedMinutes", nullptr), kInvalid},
        Case{"Unavailable", [](Json &j) { j = kUnavailable; }, kAccepted},
        Case{"UnavailableWithBasis",
             [](Json &j) {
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

TEST_P(TimeEstimateFormula, SuggestsTwiceTheCapturedMinutesRoundedUp)
{
    const auto &c = GetParam();
    EXPECT_EQ(CaptureTimeEstimate::suggestedMinutesFor(c.capturedMs), c.suggestedMinutes);
    Json document = billingTimeEstimate();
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
    document["suggestedMinutes"] = CaptureTimeEstimate::suggestedMinutesFor(9007199254740992);
    EXPECT_EQ(readOutcome([&] { CaptureTimeEstimate::fromJson(document); }), kInvalid);
    document["activeCaptureMs"] = std::numeric_limits<std::uint64_t>::max();
    EXPECT_EQ(readOutcome([&] { CaptureTimeEstimate::fromJson(document); }), kInvalid);
}

TEST(TimeEstimateRecord, AnUnavailableDocumentGivesTheSharedUnavailableEstimate)
{
    const auto estimate = CaptureTimeEstimate::fromJson(billingUnavailableTimeEstimate());
    EXPECT_EQ(estimate, CaptureTimeEstimate::unavailable());
    EXPECT_FALSE(estimate.isAvailable());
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

INSTANTIATE_TEST_SUITE_P(
    OneRule, TimeAttestationRules,
    ::testing::Values(
        Case{"Valid", [](Json &) {}, kAccepted},
        Case{"KeysInAnotherOrder", [](Json &j) { j = withKeysReversed(j); }, kAccepted},
        Case{"ExtraKey", setAt("/note", 1), kInvalid},
        Case{"MissingKey", eraseAt("/captureEstimate"), kInvalid},
        Case{"NotAnObject", [](Json &j) { j = "statement"; }, kInvalid},
        Case{"SchemaVersion", setAt("/schemaVersion", "billing-time-attestation-v2"), kInvalid},
        Case{"StatementVersion", setAt("/statementVersion", "personal-em-mdm-v1"), kInvalid},
        Case{"NotConfirmed", setAt("/qualifyingTimeConfirmed", false), kInvalid},
        Case{"ConfirmedAsString", setAt("/qualifyingTimeConfirmed", "true"), kInvalid},
        Case{"FamilyEmergency", setAt("/serviceFamily", "emergency_department"), kInvalid},
        Case{"FamilyAsLabel", setAt("/serviceFamily", "Office / outpatient"), kInvalid},
        Case{"FamilyNursing", setAt("/serviceFamily", "nursing_facility"), kAccepted},
        Case{"OneMinute", setAt("/totalMinutes", 1), kAccepted},
        Case{"WholeDay", setAt("/totalMinutes", 1440), kAccepted},
        Case{"NoMinutes", setAt("/totalMinutes", 0), kInvalid},
        Case{"MoreThanADay", setAt("/totalMinutes", 1441), kInvalid},
        Case{"FractionalMinutes", setAt("/totalMinutes", 45.5), kInvalid},
        Case{"MinutesWrittenAsFraction", setAt("/totalMinutes", 45.0), kInvalid},
        Case{"MinutesAsString", setAt("/totalMinutes", "45"), kInvalid},
        Case{"ActorWithSlash", setAt("/actorUserId", "clinician/17"), kInvalid},
        Case{"ActorEmpty", setAt("/actorUserId", ""), kInvalid},
        Case{"ConfirmedAtUtc", setAt("/confirmedAt", "2026-03-10T14:22:05Z"), kAccepted},
        Case{"ConfirmedAtNoZone", setAt("/confirmedAt", "2026-03-10T14:22:05"), kInvalid},
        Case{"ConfirmedAtNoSuchDay", setAt("/confirmedAt", "2026-04-31T10:00:00+02:00"), kInvalid},
        Case{"ConfirmedAtNotString", setAt("/confirmedAt", 1773152525), kInvalid},
        Case{"EstimateUnavailable", setAt("/captureEstimate", billingUnavailableTimeEstimate()), kAccepted},
        Case{"EstimateBroken", setAt("/captureEstimate/suggestedMinutes", 21), kInvalid},
        Case{"EstimateNull", setAt("/captureEstimate", nullptr), kInvalid}),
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
    EXPECT_EQ(
        BillingTimeAttestation::fromJson(billingTimeAttestation()).statement().toStdString(),
        "Total E/M time personally spent on the date of this encounter: 45 minutes. Time spent performing "
        "separately reported services is excluded.");
    Json document = billingTimeAttestation();
    document["totalMinutes"] = 1440;
    EXPECT_EQ(
        BillingTimeAttestation::fromJson(document).statement().toStdString(),
        "Total E/M time personally spent on the date of this encounter: 1440 minutes. Time spent performing "
        "separately reported services is excluded.");
}

TEST(TimeAttestationRecord, InputIsExactlyFamilyMinutesAndConfirmation)
{
    EXPECT_EQ(BillingTimeAttestation::fromJson(billingTimeAttestation()).toInput().dump(),
              R"({"serviceFamily":"office_outpatient","totalMinutes":45,"qualifyingTimeConfirmed":true})");
}

// ---- The block ----

class TimeWorkspaceRules : public ::testing::TestWithParam<BlockCase> {};

TEST_P(TimeWorkspaceRules, RefusesEveryBrokenRule)
{
    Json document = billingTimeWorkspace(billingTimeAttestation());
    std::optional<Json> revision = billingTimeAttestation();
    GetParam().change(document, revision);
    EXPECT_EQ(readOutcome([&] { BillingTimeWorkspace::fromJson(document, revision); }), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(OneRule, TimeWorkspaceRules,
                         ::testing::Values(BlockCase{"Valid", blockOnly([](Json &) {}), kAccepted},
                                           BlockCase{"ExtraKey", blockOnly(setAt("/note", 1)), kInvalid},
                                           BlockCase{"MissingKey", blockOnly(eraseAt("/attestation")),
                                                     kInvalid},
                                           BlockCase{
                                               "SchemaVersion",
                                               blockOnly(setAt("/schemaVersion", "billing-mdm-workspace-v1")),
                                               kInvalid},
                                           BlockCase{"FamiliesEmpty",
                                                     blockOnly(setAt("/serviceFamilies", Json::array())),
                                                     kInvalid},
                                           BlockCase{
                                               "FamiliesNotList",
                                               blockOnly(setAt("/serviceFamilies", "office_outpatient")),
                                               kInvalid},
                                           BlockCase{
                                               "FamilyEmergency",
                                               blockOnly(setAt("/serviceFamilies/1", "emergency_department")),
                                               kInvalid},
                                           BlockCase{
                                               "FamilyTwice",
                                               blockOnly(setAt("/serviceFamilies/1", "office_outpatient")),
                                               kInvalid},
                                           BlockCase{"FamilyNotString",
                                                     blockOnly(setAt("/serviceFamilies/1", 2)), kInvalid},
                                           BlockCase{"AllFourFamilies",
                                                     blockOnly(setAt("/serviceFamilies",
                                                                     Json::array({"home_residence",
                                                                                  "nursing_facility",
                                                                                  "inpatient_observation",
                                                                                  "office_outpatient"}))),
                                                     kAccepted},
                                           BlockCase{"EstimateNull",
                                                     blockOnly(setAt("/captureEstimate", nullptr)), kInvalid},
                                           BlockCase{"EstimateBroken",
                                                     blockOnly(setAt("/captureEstimate/status", "partial")),
                                                     kInvalid},
                                           BlockCase{"EstimateUnavailable",
                                                     blockOnly(setAt("/captureEstimate",
                                                                     billingUnavailableTimeEstimate())),
                                                     kAccepted},
                                           BlockCase{"RevisionOtherMinutes",
                                                     [](Json &, std::optional<Json>
                                                                    &r) { (*r)["totalMinutes"] = 46; },
                                                     kInvalid},
                                           BlockCase{
                                               "RevisionMinutesAsFraction",
                                               [](Json &, std::optional<Json> &r) {
                                                   (*r)["totalMinutes"] = 45.0;
                                               },
                                               kInvalid},
                                           BlockCase{
                                               "StatementBrokenOnBothSides",
                                               [](Json &j, std::optional<Json> &r) {
                                                   j["attestation"]["totalMinutes"] = 0;
                                                   (*r)["totalMinutes"] = 0;
                                               },
                                               kInvalid}),
                         caseName);

INSTANTIATE_TEST_SUITE_P(StatementPairing, TimeWorkspaceRules,
                         ::testing::ValuesIn(statementPairingCases(kInvalid)),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(TimeWorkspaceRecord, HoldsEstimateFamiliesAndStatement)
{
    const auto workspace = BillingTimeWorkspace::fromJson(billingTimeWorkspace(billingTimeAttestation()),
                                                          billingTimeAttestation());
    EXPECT_EQ(workspace.captureEstimate().suggestedMinutes(), 20);
    EXPECT_EQ(workspace.serviceFamilies(), (QStringList{"office_outpatient", "home_residence"}));
    ASSERT_TRUE(workspace.attestation().has_value());
    EXPECT_EQ(workspace.attestation()->totalMinutes(), 45);
    EXPECT_EQ(workspace.toString(), u"BillingTimeWorkspace");
    EXPECT_EQ(BillingTimeWorkspace::familyLabel(QStringLiteral("home_residence")), u"Home / residence");

    const auto empty = BillingTimeWorkspace::fromJson(billingTimeWorkspace(), Json(nullptr));
    EXPECT_FALSE(empty.attestation().has_value());
}

} // namespace
} // namespace np::test
