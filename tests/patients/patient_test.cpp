/*
 * Pins how a patient record is read from JSON and written back, with no backend involved. Reading
 * is table-driven: each case pairs a document with a function that checks the parsed patient, and
 * one parameterised test runs them all. Separate tests cover documents that are refused, the
 * fallbacks of the display name, and the keys and order of the written form. Reading accepts
 * several spellings and types for many fields, while writing gives snake_case keys in one fixed
 * order, so several tests read a written record again to see what survives.
 */
#include "app/patients/patient.h"
#include "foundation/format_exception.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace np::test {
namespace {

using Json = nlohmann::ordered_json;

// One reading case. The name labels failures and also becomes the test's name, so two names must
// still differ after their punctuation is replaced. Both pointers must outlive registration, which
// string literals do.
struct ReadCase {
    const char *name;
    const char *document;
    std::function<void(const Patient &)> expect;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in ReadCase's namespace.
// Without it, a failing case would be printed as raw bytes.
void PrintTo(const ReadCase &c, std::ostream *out)
{
    *out << c.name;
}

class PatientReading : public ::testing::TestWithParam<ReadCase> {};

TEST_P(PatientReading, ReadsTheDocumentLeniently)
{
    const ReadCase &c = GetParam();
    c.expect(Patient::fromJson(Json::parse(c.document)));
}

const QString kAnn = QStringLiteral("Ann");

// One rule runs through many cases: a field's keys are tried in a fixed order, and a key whose
// value is blank or undecided is passed over for the next one.
INSTANTIATE_TEST_SUITE_P(
    Documents, PatientReading,
    ::testing::Values(
        ReadCase{"snake_case name parts compose the name", R"({"first_name": "  Ann  ", "last_name": "Lee"})",
                 [](const Patient &p) {
                     // The parts are trimmed before they are joined, so "  Ann  " and "Lee" give
                     // "Ann Lee" with a single space.
                     EXPECT_EQ(p.name, QStringLiteral("Ann Lee"));
                     EXPECT_EQ(p.firstName, kAnn);
                     // A missing id does not refuse the document; it is read as empty text.
                     EXPECT_EQ(p.id, QString());
                 }},
        ReadCase{"no name at all", R"({"id": "p-1", "nameSuffix": "Jr"})",
                 [](const Patient &p) {
                     // A suffix alone is not enough to make a name, so the placeholder is used,
                     // while fullName() is built from the parts and does include it.
                     EXPECT_EQ(p.name, QStringLiteral("Unknown Patient"));
                     EXPECT_EQ(p.fullName(), QStringLiteral("Jr")) << "the suffix counts for the full name";
                 }},
        ReadCase{"a blank name counts as absent", R"({"name": "   ", "firstName": "Ann"})",
                 [](const Patient &p) { EXPECT_EQ(p.name, kAnn); }},
        ReadCase{"a blank camelCase value does not stop the search",
                 R"({"firstName": "", "first_name": "Ann"})",
                 [](const Patient &p) { EXPECT_EQ(p.firstName, kAnn); }},
        ReadCase{
            "the first key wins over later ones, whatever the document order",
            R"({"phone": "3", "primary_phone": "2", "primaryPhone": "1", "address": "A", "insuranceNumber": "N"})",
            [](const Patient &p) {
                // The document lists the phone keys in reverse order of preference, so taking the
                // first one found in the document would give "3".
                EXPECT_EQ(p.primaryPhone, QStringLiteral("1"));
                EXPECT_EQ(p.addressLine1, QStringLiteral("A")) << "an alias still counts when alone";
                EXPECT_EQ(p.insurancePolicyNumber, QStringLiteral("N"));
            }},
        ReadCase{"numbers and booleans are read as text", R"({"id": 42, "mrn": 7.5, "pronouns": true})",
                 [](const Patient &p) {
                     EXPECT_EQ(p.id, QStringLiteral("42"));
                     EXPECT_EQ(p.mrn, QStringLiteral("7.5"));
                     EXPECT_EQ(p.pronouns, QStringLiteral("true"));
                 }},
        ReadCase{"null fields stay null", R"({"id": "p", "name": "N", "dob": null, "email": "  "})",
                 [](const Patient &p) {
                     // The date is an explicit null, the email is blank and the other two keys are
                     // absent; all of them read as unset.
                     EXPECT_EQ(p.dob, std::nullopt);
                     EXPECT_EQ(p.email, std::nullopt);
                     EXPECT_EQ(p.searchScore, std::nullopt);
                     EXPECT_EQ(p.patientAccessRestricted, std::nullopt);
                 }},
        ReadCase{"restriction as padded text in capitals", R"({"patient_access_restricted": "  TRUE "})",
                 [](const Patient &p) { EXPECT_EQ(p.patientAccessRestricted, true); }},
        ReadCase{"restriction False as text", R"({"patient_access_restricted": "False"})",
                 [](const Patient &p) { EXPECT_EQ(p.patientAccessRestricted, false); }},
        ReadCase{"restriction of another text or a number decides nothing",
                 R"({"patientAccessRestricted": "yes", "patient_access_restricted": 1})",
                 [](const Patient &p) { EXPECT_EQ(p.patientAccessRestricted, std::nullopt); }},
        ReadCase{"an undecided camelCase restriction falls to the snake_case one",
                 R"({"patientAccessRestricted": "maybe", "patient_access_restricted": false})",
                 [](const Patient &p) { EXPECT_EQ(p.patientAccessRestricted, false); }},
        ReadCase{"a padded scope id is trimmed; snake_case is not read",
                 R"({"workspaceOrganizationId": "  org-1 ", "managing_organization_id": "org-2"})",
                 [](const Patient &p) {
                     EXPECT_EQ(p.workspaceOrganizationId, QStringLiteral("org-1"));
                     EXPECT_EQ(p.managingOrganizationId, std::nullopt);
                 }},
        ReadCase{"a scope id with a blank inside or of the wrong type is dropped",
                 R"({"workspaceOrganizationId": "org 1", "managingOrganizationId": 12})",
                 [](const Patient &p) {
                     // Scope ids do not follow the rule that numbers are read as text: 12 is
                     // dropped here, while the id 42 above becomes "42".
                     EXPECT_EQ(p.workspaceOrganizationId, std::nullopt);
                     EXPECT_EQ(p.managingOrganizationId, std::nullopt);
                 }},
        ReadCase{"a score is a number; the camelCase key is ignored",
                 R"({"search_score": 87, "searchScore": 3})",
                 [](const Patient &p) { EXPECT_EQ(p.searchScore, 87.0); }},
        ReadCase{"historical-only access restricts the chart", R"({"assignmentAccessMode": "historical-only",
                   "patientAccessRestricted": false, "assignment_id": " a-1 "})",
                 [](const Patient &p) {
                     // The access mode restricts the chart by itself, even though the flag in the
                     // same document says false.
                     EXPECT_TRUE(p.isAccessRestricted());
                     EXPECT_EQ(p.assignmentId, QStringLiteral("a-1"));
                 }},
        ReadCase{"the same words in other capitals do not",
                 R"({"assignment_access_mode": "Historical-Only"})",
                 [](const Patient &p) { EXPECT_FALSE(p.isAccessRestricted()); }},
        ReadCase{"the preferred name is shown when set", R"({"name": "N", "first_name": "Ann",
                   "middle_name": "B", "last_name": "Lee", "name_suffix": "III", "preferred_name": "Annie"})",
                 [](const Patient &p) {
                     // The preferred name comes before the full name, and neither result uses the
                     // "N" given as name.
                     EXPECT_EQ(p.displayName(), QStringLiteral("Annie"));
                     EXPECT_EQ(p.fullName(), QStringLiteral("Ann B Lee III"));
                 }}),
    [](const ::testing::TestParamInfo<ReadCase> &info) {
        // Test names may hold only letters, digits and underscores, so "no name at all" becomes
        // "no_name_at_all".
        std::string name;
        // The cast is needed because isalnum is undefined for negative values, which a plain char
        // can have.
        for (const char *c = info.param.name; *c; ++c)
            name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        return name;
    });

TEST(PatientRecord, RefusesWhatIsNoPatient)
{
    // The score is stricter than the text fields: the text "87" is refused and not converted. A
    // null score is accepted, as the written record read back further down shows.
    for (const char *document :
         {R"([])", R"("p-1")", R"({"search_score": "87"})", R"({"search_score": {}})"}) {
        SCOPED_TRACE(document);
        EXPECT_THROW(Patient::fromJson(Json::parse(document)), FormatException);
    }
}

TEST(PatientRecord, DisplayNameFallsBackThroughFullNameToName)
{
    // A preferred name that is set but empty is passed over, and with no name parts there is no
    // full name either, so the server's name remains.
    EXPECT_EQ(
        (Patient{.id = {}, .name = QStringLiteral("Server Name"), .preferredName = QString()}).displayName(),
        QStringLiteral("Server Name"));
    // A single name part is already a full name, so "Lee" wins over the name "N".
    EXPECT_EQ(
        (Patient{.id = {}, .name = QStringLiteral("N"), .lastName = QStringLiteral("Lee")}).displayName(),
        QStringLiteral("Lee"));
}

TEST(PatientRecord, WritesSnakeCaseKeysInTheRecordOrder)
{
    const Json written = Patient::fromJson(Json::parse(R"({"id": "p-1", "firstName": "Ann", "lastName": "Lee",
        "workspaceOrganizationId": "org-1", "managingOrganizationId": "org-2"})"))
                             .toJson();

    // Unset texts are written as null and not left out, so these 47 keys do not depend on what the
    // document held. Only the assignment fields add to the count when set.
    EXPECT_EQ(written.size(), 47u) << "id, name, 44 texts and the score";
    EXPECT_EQ(written.begin().key(), "id");
    EXPECT_EQ((++written.begin()).key(), "name");
    EXPECT_EQ(written.back(), nullptr) << "search_score is last and written as null";
    EXPECT_EQ(std::prev(written.end()).key(), "search_score");
    EXPECT_EQ(written["first_name"], "Ann");
    EXPECT_EQ(written["secondary_insurance_group_number"], nullptr);
    // The scope ids were set in the source document, so their absence shows that they are left out
    // on purpose; the assignment fields are absent because they were not set.
    for (const char *absent : {"assignment_id", "patient_access_restricted", "workspaceOrganizationId",
                               "managingOrganizationId", "firstName"})
        EXPECT_FALSE(written.contains(absent)) << absent;

    const Patient reread = Patient::fromJson(written);
    EXPECT_EQ(reread.workspaceOrganizationId, std::nullopt) << "organisation scopes do not survive writing";
    EXPECT_EQ(reread.name, QStringLiteral("Ann Lee"));
}

TEST(PatientRecord, AssignmentFieldsAreWrittenOnlyWhenSetAndReadBackUnchanged)
{
    const Patient original = Patient::fromJson(Json::parse(R"({"id": "p-4", "name": "Dev Archive",
        "assignment_id": "assign-4", "assignment_access_mode": "historical-only",
        "assignment_access_cutoff_at": "2026-01-31T00:00:00.000Z", "assignment_restriction_reason": "moved",
        "patient_access_restricted": true, "search_score": 0.5, "dob": "1947-07-21"})"));
    const Json written = original.toJson();

    std::vector<std::string> tail;
    // Iteration follows insertion order because Json is the ordered variant; the default json type
    // would give the keys alphabetically and break this check.
    for (auto it = written.find("search_score"); it != written.end(); ++it)
        tail.push_back(it.key());
    EXPECT_EQ(tail, (std::vector<std::string>{"search_score", "assignment_id", "assignment_access_mode",
                                              "assignment_access_cutoff_at", "assignment_restriction_reason",
                                              "patient_access_restricted"}));
    // Equality covers the whole record, and it can hold because the document has no organisation
    // scope ids, which writing would lose.
    EXPECT_EQ(Patient::fromJson(written), original);
}

} // namespace
} // namespace np::test
