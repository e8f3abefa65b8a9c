/*
 * Checks how clinician enrollment documents are read and how professional details are read and
 * written. The state cases start from one of two valid documents, change one or two fields and
 * compare the reader's refusal text with the expected one, where an empty text means the document
 * was read. Some documents break two rules at once, and the text that comes back shows which rule
 * is tested first. The details cases lay single fields over a small valid object in the same way.
 * The last tests cover trimming, blank optional values and the exact registration text sent out.
 */
#include "app/clinician/clinician_enrollment.h"
#include "foundation/format_exception.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace np::test {
namespace {

using Json = nlohmann::ordered_json;

// What a reader refused with; empty when it accepted.
std::string refusalOf(const std::function<void()> &read)
{
    // Only FormatException counts as a refusal. An exception of another type passes through and
    // fails the test, so a crash in the JSON library cannot be mistaken for a rule doing its work.
    try {
        read();
    } catch (const FormatException &refused) {
        return refused.message().toStdString();
    }
    // The empty string doubles as "accepted", so the table cases can compare a single value
    // whether they expect a refusal or not.
    return {};
}

// The valid base for most state cases. It has no nextAction and no retryAt, so a case that adds
// either of them tests that field against the ready status. It is built anew on each call, so
// cases never share a changed copy.
Json readyDocument()
{
    return Json{
        {"schemaVersion", "clinician-enrollment-state-v1"},
        {"status", "ready"},
        {"clinicalWorkspaceReady", true},
        {"canRetry", false},
        {"automaticAttemptsRemaining", 3},
        {"version", 4},
        {"details", {{"fullName", "Avery Quinn"}, {"designation", "PHYSICIAN"}, {"npi", "1234567890"}}},
        {"workspace", {{"kind", "private"}}}};
}

// The second valid base. It leaves out version, details and workspace, and cases below show that
// adding a version or a workspace here is refused.
Json detailsRequiredDocument()
{
    return Json{{"schemaVersion", "clinician-enrollment-state-v1"},
                {"status", "details_required"},
                {"nextAction", "submit_details"},
                {"clinicalWorkspaceReady", false},
                {"canRetry", false},
                {"automaticAttemptsRemaining", 0}};
}

// The tests compare these texts exactly, so a change of wording in a reader must be repeated here.
// Each text stands for a group of rules, which is why a case can show the order between groups but
// not between two rules that share a text.
constexpr const char *kInvalid = "Account setup response is invalid.";
constexpr const char *kAuthority = "Account setup authority is inconsistent.";
constexpr const char *kSavedDetails = "Saved professional details are invalid.";
constexpr const char *kWorkspace = "Account workspace response is invalid.";
constexpr const char *kMissing = "Prepared workspace is missing.";
constexpr const char *kInconsistent = "Account workspace response is inconsistent.";
constexpr const char *kRetry = "Account retry response is invalid.";
constexpr const char *kDetails = "Professional details are invalid.";

TEST(EnrollmentState, AValidReadyDocumentIsRead)
{
    const ClinicianEnrollment read = ClinicianEnrollment::fromJson(readyDocument());
    EXPECT_EQ(read.status, ClinicianEnrollmentStatus::ready);
    // The document has no nextAction key, and an absent key is read as no action rather than
    // refused. With details_required the same absence is refused, as a case below shows.
    EXPECT_EQ(read.nextAction, std::nullopt);
    EXPECT_TRUE(read.clinicalWorkspaceReady);
    EXPECT_EQ(read.version, 4);
    EXPECT_EQ(read.workspaceKind, QStringLiteral("private"));
    ASSERT_TRUE(read.details.has_value());
    EXPECT_EQ(read.details->npi, QStringLiteral("1234567890"));
    // An optional detail that is absent from the document reads as none, not as an empty string.
    EXPECT_EQ(read.details->organization, std::nullopt);
}

struct OneRuleCase {
    const char *name;
    // A function rather than a finished document, so the JSON is built when the case runs and not
    // while the suite is being registered.
    std::function<Json()> document;
    const char *refusal; // "" when it is read
};

class EnrollmentStateRules : public ::testing::TestWithParam<OneRuleCase> {};

TEST_P(EnrollmentStateRules, TheFirstBrokenRuleNamesTheRefusal)
{
    const auto &c = GetParam();
    // Built before the reader is called, so only the reader's own work happens inside refusalOf.
    const Json document = c.document();
    EXPECT_EQ(refusalOf([&] { ClinicianEnrollment::fromJson(document); }), c.refusal);
}

// Each case changes a valid document in one way (or two, to show which rule
// is checked first).
Json changed(Json document, const std::function<void(Json &)> &change)
{
    // The document was taken by value, so the change touches this copy alone and the result can be
    // handed straight to a case.
    change(document);
    return document;
}

// The attempts count is accepted at 3 and 0 by the two base documents and refused at 4 and -1.
// Whole numbers written as floats, 2.0 and 4.0, are refused too, so the reader looks at the JSON
// number type and not just at the value.
INSTANTIATE_TEST_SUITE_P(
    Documents, EnrollmentStateRules,
    ::testing::Values(
        OneRuleCase{"details required", [] { return detailsRequiredDocument(); }, ""},
        OneRuleCase{"other schema",
                    [] {
                        return changed(readyDocument(),
                                       [](Json &d) { d["schemaVersion"] = "clinician-enrollment-state-v2"; });
                    },
                    kInvalid},
        OneRuleCase{"unknown status",
                    [] { return changed(readyDocument(), [](Json &d) { d["status"] = "done"; }); }, kInvalid},
        OneRuleCase{"unknown action",
                    [] { return changed(readyDocument(), [](Json &d) { d["nextAction"] = "jump"; }); },
                    kInvalid},
        OneRuleCase{"pair not allowed",
                    [] { return changed(readyDocument(), [](Json &d) { d["nextAction"] = "resume"; }); },
                    kInvalid},
        OneRuleCase{"details required without an action",
                    [] { return changed(detailsRequiredDocument(), [](Json &d) { d.erase("nextAction"); }); },
                    kInvalid},
        OneRuleCase{"flag as text",
                    [] { return changed(readyDocument(), [](Json &d) { d["canRetry"] = "false"; }); },
                    kInvalid},
        OneRuleCase{
            "four attempts",
            [] { return changed(readyDocument(), [](Json &d) { d["automaticAttemptsRemaining"] = 4; }); },
            kInvalid},
        OneRuleCase{
            "minus one attempt",
            [] { return changed(readyDocument(), [](Json &d) { d["automaticAttemptsRemaining"] = -1; }); },
            kInvalid},
        OneRuleCase{
            "attempts as a float",
            [] { return changed(readyDocument(), [](Json &d) { d["automaticAttemptsRemaining"] = 2.0; }); },
            kInvalid},
        OneRuleCase{
            "attempts missing",
            [] { return changed(readyDocument(), [](Json &d) { d.erase("automaticAttemptsRemaining"); }); },
            kInvalid},
        OneRuleCase{"version zero",
                    [] { return changed(readyDocument(), [](Json &d) { d["version"] = 0; }); }, kInvalid},
        OneRuleCase{"version as a float",
                    [] { return changed(readyDocument(), [](Json &d) { d["version"] = 4.0; }); }, kInvalid},
        OneRuleCase{"version zero before a bad workspace",
                    [] {
                        // A workspace given as text is refused with kWorkspace when it is the only
                        // change. Getting kInvalid here shows that the version is tested before
                        // the workspace.
                        return changed(readyDocument(), [](Json &d) {
                            d["version"] = 0;
                            d["workspace"] = "private";
                        });
                    },
                    kInvalid},
        OneRuleCase{
            "ready but not said to be",
            [] { return changed(readyDocument(), [](Json &d) { d["clinicalWorkspaceReady"] = false; }); },
            kAuthority},
        OneRuleCase{"may retry when not asked to",
                    [] { return changed(readyDocument(), [](Json &d) { d["canRetry"] = true; }); },
                    kAuthority},
        OneRuleCase{"ready without a version",
                    [] { return changed(readyDocument(), [](Json &d) { d.erase("version"); }); }, kAuthority},
        OneRuleCase{"ready without details",
                    [] { return changed(readyDocument(), [](Json &d) { d["details"] = nullptr; }); },
                    kAuthority},
        OneRuleCase{"details required with a version",
                    [] { return changed(detailsRequiredDocument(), [](Json &d) { d["version"] = 1; }); },
                    kAuthority},
        OneRuleCase{"authority before a bad retry time",
                    [] {
                        // Two broken rules again: canRetry does not fit the ready status, and
                        // "soon" is no timestamp. The authority text wins, so the agreement
                        // between the fields is settled before retryAt is parsed.
                        return changed(readyDocument(), [](Json &d) {
                            d["canRetry"] = true;
                            d["retryAt"] = "soon";
                        });
                    },
                    kAuthority},
        OneRuleCase{"details as text",
                    [] { return changed(readyDocument(), [](Json &d) { d["details"] = "Avery Quinn"; }); },
                    kSavedDetails},
        OneRuleCase{"details as text before a bad workspace",
                    [] {
                        // An empty array is not an object, so the details fail on their type. The
                        // unknown workspace kind would give kWorkspace, so details are tested
                        // before the workspace.
                        return changed(readyDocument(), [](Json &d) {
                            d["details"] = Json::array();
                            d["workspace"] = {{"kind", "shared"}};
                        });
                    },
                    kSavedDetails},
        OneRuleCase{
            "unknown workspace kind",
            [] { return changed(readyDocument(), [](Json &d) {
                     d["workspace"] = {{"kind", "shared"}};
                 }); },
            kWorkspace},
        OneRuleCase{"workspace as text",
                    [] { return changed(readyDocument(), [](Json &d) { d["workspace"] = "private"; }); },
                    kWorkspace},
        OneRuleCase{"ready without a workspace",
                    [] { return changed(readyDocument(), [](Json &d) { d.erase("workspace"); }); }, kMissing},
        OneRuleCase{"clinical mode to choose without a workspace",
                    [] {
                        // The status, action and ready flag are changed together, so the missing
                        // workspace is what gets refused. It shows that a workspace is required
                        // before the ready status is reached, once select_hcp is the next step.
                        return changed(readyDocument(), [](Json &d) {
                            d["status"] = "preparing";
                            d["nextAction"] = "select_hcp";
                            d["clinicalWorkspaceReady"] = false;
                            d.erase("workspace");
                        });
                    },
                    kMissing},
        OneRuleCase{"details required with a workspace",
                    [] {
                        // The workspace is well formed in itself. What is refused is its presence
                        // while details are still being asked for, hence a different text from
                        // kWorkspace.
                        return changed(detailsRequiredDocument(), [](Json &d) {
                            d["workspace"] = {{"kind", "private"}};
                        });
                    },
                    kInconsistent},
        OneRuleCase{"interrupted without a retry time",
                    [] {
                        // Status, action and flag form a valid combination here, leaving only
                        // retryAt out. The next case adds a timestamp to the same three values and
                        // is read, which pins the refusal on the missing time.
                        return changed(readyDocument(), [](Json &d) {
                            d["status"] = "interrupted";
                            d["nextAction"] = "resume_after_delay";
                            d["clinicalWorkspaceReady"] = false;
                        });
                    },
                    kRetry},
        OneRuleCase{"interrupted with a retry time",
                    [] {
                        return changed(readyDocument(), [](Json &d) {
                            d["status"] = "interrupted";
                            d["nextAction"] = "resume_after_delay";
                            d["clinicalWorkspaceReady"] = false;
                            // A full timestamp with a UTC offset is accepted. The case after this
                            // one keeps just the date part and is refused.
                            d["retryAt"] = "2026-01-01T09:05:00+01:00";
                        });
                    },
                    ""},
        OneRuleCase{"retry time that is a date only",
                    [] { return changed(readyDocument(), [](Json &d) { d["retryAt"] = "2026-01-01"; }); },
                    kRetry},
        OneRuleCase{"retry time not a date",
                    [] { return changed(readyDocument(), [](Json &d) { d["retryAt"] = "tomorrow"; }); },
                    kRetry},
        OneRuleCase{
            "saved details break the text rule",
            [] { return changed(readyDocument(), [](Json &d) { d["details"]["npi"] = "123456789"; }); },
            kDetails}),
    [](const auto &info) {
        // GoogleTest allows only letters, digits and underscores in these names, so "four
        // attempts" becomes "four_attempts". Names must still differ after the replacement, or the
        // suite cannot be registered.
        std::string name = info.param.name;
        std::replace_if(
            name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); },
            '_');
        return name;
    });

struct DetailsCase {
    const char *name;
    // Holds just the fields under test. They are laid over a valid name and designation, so an
    // entry may add a field or replace one of those two.
    Json details;
    bool accepted;
};

class ProfessionalDetailsRule : public ::testing::TestWithParam<DetailsCase> {};

TEST_P(ProfessionalDetailsRule, EachFieldIsCheckedByTheTextRule)
{
    const auto &c = GetParam();
    Json details{{"fullName", "Avery Quinn"}, {"designation", "Physician"}};
    // A null replaces the base value instead of removing the key. The "no designation" case
    // therefore sends an explicit null where "Physician" stood.
    for (const auto &[key, value] : c.details.items())
        details[key] = value;
    EXPECT_EQ(refusalOf([&] { ClinicianProfessionalDetails::fromJson(details); }),
              c.accepted ? "" : kDetails);
}

// Length is measured before trimming: one blank, 199 letters and one blank make 201 characters and
// are refused, although the trimmed name would fit the limit of 200. Notes accept line breaks and
// tabs, while a tab in the designation or a line break in the organization is refused. An NPI must
// be text made of ten ASCII digits, so a JSON number or Arabic-Indic digits do not pass.
INSTANTIATE_TEST_SUITE_P(
    Fields, ProfessionalDetailsRule,
    ::testing::Values(
        DetailsCase{"npi of ten digits", {{"npi", "1234567890"}}, true},
        DetailsCase{"npi of nine digits", {{"npi", "123456789"}}, false},
        DetailsCase{"npi of other digits", {{"npi", "١٢٣٤٥٦٧٨٩٠"}}, false},
        DetailsCase{"npi as a number", {{"npi", 1234567890}}, false},
        DetailsCase{"name of 200", {{"fullName", std::string(200, 'a')}}, true},
        DetailsCase{"name of 201", {{"fullName", std::string(201, 'a')}}, false},
        DetailsCase{"length counts the blanks", {{"fullName", " " + std::string(199, 'a') + " "}}, false},
        DetailsCase{"blank name", {{"fullName", "   "}}, false},
        DetailsCase{"no designation", {{"designation", nullptr}}, false},
        DetailsCase{"designation with a tab", {{"designation", "Physician\tMD"}}, false},
        DetailsCase{"organization with a line break", {{"organization", "Harbor\nClinic"}}, false},
        DetailsCase{"organization with DEL", {{"organization", "Harbor\x7f"}}, false},
        DetailsCase{"notes with breaks and tabs", {{"notes", "Line one\r\n\tLine two"}}, true},
        DetailsCase{"notes with a bell", {{"notes", "Ring\x07"}}, false},
        DetailsCase{"notes of 2001", {{"notes", std::string(2001, 'n')}}, false}),
    [](const auto &info) {
        std::string name = info.param.name;
        std::replace_if(
            name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); },
            '_');
        return name;
    });

TEST(ProfessionalDetails, ValuesAreTrimmedAndBlankOptionalOnesAreNone)
{
    const auto details = ClinicianProfessionalDetails::fromJson(Json{{"fullName", "  Avery Quinn "},
                                                                     {"designation", " Physician"},
                                                                     {"organization", "   "},
                                                                     {"notes", nullptr}});
    EXPECT_EQ(details.fullName, QStringLiteral("Avery Quinn"));
    EXPECT_EQ(details.designation, QStringLiteral("Physician"));
    // An organization of three blanks and notes given as null both end up as none, so later code
    // has one form of "not given" to handle.
    EXPECT_EQ(details.organization, std::nullopt);
    EXPECT_EQ(details.notes, std::nullopt);
}

TEST(ProfessionalDetails, TheRegistrationHasTheServersKeyOrderAnUpperCaseDesignationAndNulls)
{
    // Filled field by field rather than through fromJson, so the values are still untrimmed and
    // toRegistrationJson has to clean them itself.
    ClinicianProfessionalDetails details;
    details.fullName = QStringLiteral(" Avery Quinn ");
    details.designation = QStringLiteral("Other practicing clinician");
    details.npi = QStringLiteral("1234567890");
    details.notes = QStringLiteral("  ");
    const Json expected{{"schemaVersion", "clinician-enrollment-v1"},
                        {"purpose", "clinician_registration"},
                        {"fullName", "Avery Quinn"},
                        {"designation", "OTHER PRACTICING CLINICIAN"},
                        {"organization", nullptr},
                        {"npi", "1234567890"},
                        {"notes", nullptr}};
    // Comparing the dumped text makes the key order part of the check, since ordered_json writes
    // keys in the order they were inserted. A reordered key fails here even when the values agree.
    EXPECT_EQ(details.toRegistrationJson().dump(), expected.dump());

    // Five digits break the NPI rule. Writing refuses with the same text as reading, so details
    // that were set directly cannot skip the check.
    details.npi = QStringLiteral("12345");
    EXPECT_EQ(refusalOf([&] { details.toRegistrationJson(); }), kDetails);
}

} // namespace
} // namespace np::test
