// The demographics form and its mapping: documents of every shape read into
// the form, the PATCH body built from it, and the patient record on either
// side.

#include "app/patients/patient_demographics_form_data.h"
#include "app/patients/patient_profile_mapper.h"
#include "foundation/format_exception.h"
#include "tests/support/profile_contract.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <string>

namespace np::test {
namespace {

using Json = nlohmann::ordered_json;

// A form in which every field already holds a value, so that a field the
// document leaves alone is seen to keep it.
PatientDemographicsFormData keptForm()
{
    // The starting form for the reading cases. A result of "kept" means the document did not write
    // the field, an empty text means it was cleared, and any other value came from the document.
    // With an empty starting form the first two would look alike.
    PatientDemographicsFormData form;
    for (const PatientDemographicsField field : allPatientDemographicsFields())
        form = updateDemographicsField(form, field, QStringLiteral("kept"));
    // The date is not one of the text fields the loop goes through, so it gets its own
    // recognisable value.
    form.dateOfBirth = QDate(2000, 1, 1);
    return form;
}

const QString kKept = QStringLiteral("kept");

// Turns a row's readable name into a test name. Googletest allows only letters, digits and
// underscores there, so "FHIR-shaped" becomes FHIR_shaped. Two rows of one suite must still differ
// after the replacement, because duplicate names are refused.
template<typename Case>
std::string caseName(const ::testing::TestParamInfo<Case> &info)
{
    std::string name;
    // The cast matters because isalnum is undefined for a negative char, which a byte outside
    // ASCII can be.
    for (const char ch : std::string(info.param.name))
        name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    return name;
}

// ---- the form record -------------------------------------------------------

TEST(DemographicsForm, EachUpdaterReplacesExactlyItsOwnField)
{
    const PatientDemographicsFormData before = keptForm();
    for (const PatientDemographicsField field : allPatientDemographicsFields()) {
        SCOPED_TRACE(toString(field).toStdString());
        // Each update starts from the same full form and not from the previous result. An updater
        // that writes to a neighbouring field therefore shows up at once in the inner loop, under
        // the name of the field being updated.
        const PatientDemographicsFormData after = updateDemographicsField(before, field, QString());
        EXPECT_EQ(after.value(field), QString()) << "an empty text empties the field";
        for (const PatientDemographicsField other : allPatientDemographicsFields()) {
            if (other != field) {
                EXPECT_EQ(after.value(other), kKept) << toString(other).toStdString();
            }
        }
        // The date has no updater among these fields, so it is checked apart from the loop.
        EXPECT_EQ(after.dateOfBirth, before.dateOfBirth);
    }
}

TEST(DemographicsForm, FieldsAreNamedAsInCode)
{
    // The list of fields and the table of updaters are separate, so both sizes are pinned. A new
    // field has to be added to both, and to these numbers.
    EXPECT_EQ(allPatientDemographicsFields().size(), 36);
    EXPECT_EQ(patientDemographicsFieldUpdaters().size(), 36);
    EXPECT_EQ(toString(PatientDemographicsField::emergencyContactRelationship),
              QStringLiteral("PatientDemographicsField.emergencyContactRelationship"));
    // Name and field must convert both ways for the whole list. This catches a name that is
    // missing, misspelt or used twice.
    for (const PatientDemographicsField field : allPatientDemographicsFields())
        EXPECT_EQ(patientDemographicsFieldFromName(patientDemographicsFieldName(field)), field);
    // The date of birth is part of the form but not a text field, so its name finds nothing. The
    // lookup also respects case, which is why "FirstName" fails where "firstName" would match.
    EXPECT_EQ(patientDemographicsFieldFromName(u"dateOfBirth"), std::nullopt);
    EXPECT_EQ(patientDemographicsFieldFromName(u"FirstName"), std::nullopt);
}

TEST(DemographicsForm, TheDateIsClearedOnlyOnRequest)
{
    const PatientDemographicsFormData form = keptForm();
    // Leaving the date out of copyWith() keeps it, because an empty optional alone cannot tell
    // "not given" from "clear it". The setDateOfBirth switch makes that difference: set without a
    // date, it empties the field.
    EXPECT_EQ(form.copyWith({.firstName = QStringLiteral("Ann")}).dateOfBirth, QDate(2000, 1, 1));
    EXPECT_EQ(form.copyWith({.dateOfBirth = QDate(1990, 5, 6)}).dateOfBirth, QDate(1990, 5, 6));
    EXPECT_EQ(form.copyWith({.setDateOfBirth = true}).dateOfBirth, std::nullopt);
}

// ---- reading documents -----------------------------------------------------

struct ApplyCase {
    // Reported by googletest after caseName() has replaced its spaces and punctuation, so it
    // should describe the rule the row checks.
    const char *name;
    Json document;
    // A function and not an expected form, because most rows care about a few fields and some must
    // also look at the guardian and directive rows.
    std::function<void(const PatientProfileLoadResult &)> check;
};

class ApplyProfile : public ::testing::TestWithParam<ApplyCase> {};

TEST_P(ApplyProfile, FillsWhatTheDocumentHoldsAndKeepsTheRest)
{
    // Every row is applied to a fresh keptForm(), so no row can see what another one wrote.
    GetParam().check(PatientProfileMapper::applyProfile(keptForm(), GetParam().document));
}

// The first three rows read whole demo documents in the flat, FHIR-like and _profile shapes. The
// rows after them each isolate one rule with a small document: which of several sources wins, what
// null and empty values do, and how values of an unexpected kind are taken.
INSTANTIATE_TEST_SUITE_P(
    Documents, ApplyProfile,
    ::testing::Values(
        ApplyCase{"flat keys", ProfileContract::flatDemoProfile(),
                  [](const PatientProfileLoadResult &r) {
                      // This document holds its values under flat keys. Codes such as "F" and "M"
                      // go into the form as they are, without being turned into words.
                      const PatientDemographicsFormData &f = r.formData;
                      EXPECT_EQ(f.firstName, QStringLiteral("Ada"));
                      EXPECT_EQ(f.middleName, QStringLiteral("Grace"));
                      EXPECT_EQ(f.lastName, QStringLiteral("Example"));
                      EXPECT_EQ(f.nameSuffix, kKept) << "a null suffix joins to nothing";
                      EXPECT_EQ(f.preferredName, QStringLiteral("Addie"));
                      EXPECT_EQ(f.primaryPhone, QStringLiteral("555-0100"));
                      EXPECT_EQ(f.secondaryPhone, QStringLiteral("555-0101"));
                      EXPECT_EQ(f.email, QStringLiteral("ada@example.test"));
                      EXPECT_EQ(f.ssn, QStringLiteral("123-45-6789"));
                      EXPECT_EQ(f.sexAssignedAtBirth, QStringLiteral("F"));
                      EXPECT_EQ(f.genderIdentity, QStringLiteral("Woman"));
                      EXPECT_EQ(f.maritalStatus, QStringLiteral("M"));
                      EXPECT_EQ(f.preferredLanguage, QStringLiteral("English"));
                      EXPECT_EQ(f.race, QStringLiteral("White"));
                      EXPECT_EQ(f.ethnicity, QStringLiteral("Not Hispanic or Latino"));
                      EXPECT_EQ(f.educationLevel, QStringLiteral("Master's degree"));
                      EXPECT_EQ(f.primaryCareProvider, QStringLiteral("Dr. Lane"));
                      EXPECT_EQ(f.dateOfBirth, QDate(1961, 4, 12));
                      EXPECT_EQ(f.addressLine1, QStringLiteral("12 Elm Street"));
                      EXPECT_EQ(f.addressLine2, QStringLiteral("Apt 3"));
                      EXPECT_EQ(f.zipCode, QStringLiteral("62701"));
                      EXPECT_EQ(f.emergencyContactName, QStringLiteral("Sam Example"));
                      EXPECT_EQ(f.emergencyContactPhone, QStringLiteral("555-0199"));
                      EXPECT_EQ(f.emergencyContactRelationship, QStringLiteral("spouse"));
                      EXPECT_EQ(f.insuranceProvider, QStringLiteral("Acme Health"));
                      EXPECT_EQ(f.insurancePolicyNumber, QStringLiteral("ACM-1001"));
                      EXPECT_EQ(f.insuranceGroupNumber, QStringLiteral("GRP-77"));
                      EXPECT_EQ(f.secondaryInsuranceProvider, QStringLiteral("Borough Mutual"));
                      EXPECT_EQ(f.secondaryInsuranceGroupNumber, kKept) << "null is no value";
                      // Fatal size checks, because the lines after them index into the rows.
                      ASSERT_EQ(r.guardianRows.size(), 1);
                      EXPECT_EQ(r.guardianRows[0]["first_name"], "Sam");
                      ASSERT_EQ(r.advanceDirectiveRows.size(), 1);
                      EXPECT_EQ(r.advanceDirectiveRows[0]["type"], "DNR");
                  }},
        ApplyCase{"FHIR-shaped", ProfileContract::fhirDemoProfile(),
                  [](const PatientProfileLoadResult &r) {
                      // Here values are chosen from lists by their use or system: the official
                      // name among the names, the US SSN among the identifiers, and the phone
                      // rather than the e-mail in the contact's telecoms.
                      const PatientDemographicsFormData &f = r.formData;
                      EXPECT_EQ(f.firstName, QStringLiteral("Benjamin"))
                          << "the official name, not the usual";
                      EXPECT_EQ(f.middleName, QStringLiteral("Lee"));
                      EXPECT_EQ(f.lastName, QStringLiteral("Sample"));
                      EXPECT_EQ(f.nameSuffix, QStringLiteral("Jr."));
                      EXPECT_EQ(f.preferredName, kKept);
                      EXPECT_EQ(f.primaryPhone, QStringLiteral("555-0200"));
                      EXPECT_EQ(f.secondaryPhone, QStringLiteral("555-0201")) << "a work phone";
                      EXPECT_EQ(f.email, QStringLiteral("ben@example.test"));
                      EXPECT_EQ(f.ssn, QStringLiteral("987-65-4321")) << "only the US SSN system";
                      EXPECT_EQ(f.sexAssignedAtBirth, QStringLiteral("M"));
                      EXPECT_EQ(f.genderIdentity, QStringLiteral("Man"));
                      EXPECT_EQ(f.maritalStatus, QStringLiteral("S"));
                      EXPECT_EQ(f.preferredLanguage, QStringLiteral("es"));
                      EXPECT_EQ(f.dateOfBirth, QDate(1984, 9, 30)) << "the day of a date-time";
                      EXPECT_EQ(f.addressLine1, QStringLiteral("400 Oak Avenue"));
                      EXPECT_EQ(f.addressLine2, kKept);
                      EXPECT_EQ(f.zipCode, QStringLiteral("62565"));
                      EXPECT_EQ(f.emergencyContactName, kKept)
                          << "a name object is read only when the field is empty (next cases)";
                      EXPECT_EQ(f.emergencyContactPhone, QStringLiteral("555-0299"))
                          << "the phone, not the e-mail";
                      EXPECT_EQ(f.emergencyContactRelationship, QStringLiteral("mother"));
                      EXPECT_EQ(f.insuranceProvider, QStringLiteral("Civic Care"));
                      EXPECT_EQ(f.secondaryInsuranceProvider, kKept) << "one coverage has no secondary";
                      EXPECT_EQ(r.guardianRows.size(), 1);
                      EXPECT_EQ(r.advanceDirectiveRows.size(), 2);
                  }},
        ApplyCase{"extras under _profile", ProfileContract::profileDemoProfile(),
                  [](const PatientProfileLoadResult &r) {
                      // Fields that only the nested _profile object holds are read as well. With
                      // no contact flagged for emergencies, its first guardian also fills the
                      // emergency contact, so "Mira Tester" replaces the kept name.
                      const PatientDemographicsFormData &f = r.formData;
                      EXPECT_EQ(f.firstName, QStringLiteral("Cleo"));
                      EXPECT_EQ(f.lastName, QStringLiteral("Tester")) << "family_name";
                      EXPECT_EQ(f.pronouns, QStringLiteral("they/them"));
                      EXPECT_EQ(f.occupation, QStringLiteral("Student"));
                      EXPECT_EQ(f.employer, QStringLiteral("State University"));
                      EXPECT_EQ(f.educationLevel, QStringLiteral("Some college"));
                      EXPECT_EQ(f.religion, QStringLiteral("Buddhist"));
                      EXPECT_EQ(f.primaryCareProvider, QStringLiteral("Dr. Osei"));
                      EXPECT_EQ(f.preferredLanguage, QStringLiteral("French"));
                      EXPECT_EQ(f.emergencyContactName, QStringLiteral("Mira Tester"))
                          << "the first guardian";
                      EXPECT_EQ(f.emergencyContactPhone, QStringLiteral("555-0300"));
                      EXPECT_EQ(f.emergencyContactRelationship, QStringLiteral("parent"));
                      ASSERT_EQ(r.guardianRows.size(), 2) << "the guardians come from _profile's contacts";
                      EXPECT_EQ(r.guardianRows[1]["first_name"], "Jon");
                      ASSERT_EQ(r.advanceDirectiveRows.size(), 1);
                      EXPECT_EQ(r.advanceDirectiveRows[0]["type"], "DNI");
                  }},
        ApplyCase{"an empty document", Json::object(),
                  [](const PatientProfileLoadResult &r) {
                      // The whole form is compared at once, so this row also proves that no
                      // default is written over a field when the document says nothing.
                      EXPECT_EQ(r.formData, keptForm());
                      EXPECT_TRUE(r.guardianRows.isEmpty());
                      EXPECT_TRUE(r.advanceDirectiveRows.isEmpty());
                  }},
        ApplyCase{
            "no official name: the first entry",
            {{"name", Json::array({{{"use", "usual"}, {"given", Json::array({"Mo"})}},
                                   {{"use", "old"}, {"given", Json::array({"Al"})}}})}},
            [](const PatientProfileLoadResult &r) { EXPECT_EQ(r.formData.firstName, QStringLiteral("Mo")); }},
        ApplyCase{"given names after the first, then middle names",
                  {{"names", Json::array({{{"given", Json::array({"Mary", "Ann", " Lee "})},
                                           {"middle", Json::array({"Jo", ""})}}})}},
                  [](const PatientProfileLoadResult &r) {
                      // The first given name is the first name. The rest are "Ann" and " Lee ",
                      // followed by the middle names "Jo" and an empty one. Trimmed, without the
                      // empty entry and joined by single spaces, they give "Ann Lee Jo".
                      EXPECT_EQ(r.formData.firstName, QStringLiteral("Mary"));
                      EXPECT_EQ(r.formData.middleName, QStringLiteral("Ann Lee Jo"));
                  }},
        ApplyCase{"one given name keeps the middle name",
                  {{"name", {{"given", Json::array({"Mary"})}}}},
                  [](const PatientProfileLoadResult &r) {
                      EXPECT_EQ(r.formData.firstName, QStringLiteral("Mary"))
                          << "a single object is a list of one";
                      // With one given name and no middle names the joined text would be empty.
                      // That counts as no value, so the field is left alone instead of being
                      // cleared.
                      EXPECT_EQ(r.formData.middleName, kKept);
                  }},
        ApplyCase{
            "an empty ssn clears it without looking further",
            {{"ssn", ""},
             {"identifier", Json::array({{{"system", "http://hl7.org/fhir/sid/us-ssn"}, {"value", "1"}}})}},
            [](const PatientProfileLoadResult &r) { EXPECT_EQ(r.formData.ssn, QString()); }},
        ApplyCase{"identifiers when identifier is null",
                  {{"identifier", nullptr},
                   {"identifiers",
                    Json::array({{{"system", "http://hl7.org/fhir/sid/us-ssn"}, {"value", 123456789}}})}},
                  [](const PatientProfileLoadResult &r) {
                      // A null identifier counts as missing, so the search goes on to the plural
                      // key. The digits arrive as a JSON number and are still accepted.
                      EXPECT_EQ(r.formData.ssn, QStringLiteral("123456789")) << "a number reads as its text";
                  }},
        ApplyCase{"phones: the first mobile wins, a valueless entry fills nothing",
                  {{"telecom", Json::array({{{"system", "phone"}, {"use", "home"}},
                                            {{"system", "phone"}, {"value", "1"}, {"use", "mobile"}},
                                            {{"system", "phone"}, {"value", "2"}, {"use", "mobile"}},
                                            {{"system", "phone"}, {"value", "3"}, {"use", "work"}},
                                            {{"system", "phone"}, {"value", "4"}}})}},
                  [](const PatientProfileLoadResult &r) {
                      // The home entry has no value and is passed over. "1" is the first mobile
                      // number and "2" does not replace it. "3" becomes the secondary phone
                      // through its work use, and "4", which has no use, ends up in neither field.
                      EXPECT_EQ(r.formData.primaryPhone, QStringLiteral("1"));
                      EXPECT_EQ(r.formData.secondaryPhone, QStringLiteral("3"));
                      EXPECT_EQ(r.formData.email, kKept);
                  }},
        ApplyCase{"a birth date that is no date clears the date",
                  {{"birth_date", "someday"}},
                  [](const PatientProfileLoadResult &r) { EXPECT_EQ(r.formData.dateOfBirth, std::nullopt); }},
        ApplyCase{
            "a null birth date keeps the date",
            {{"birth_date", nullptr}},
            [](const PatientProfileLoadResult &r) { EXPECT_EQ(r.formData.dateOfBirth, QDate(2000, 1, 1)); }},
        ApplyCase{
            "a preferred language coding without a code ends the search",
            {{"communication", Json::array({{{"language", {{"coding", Json::array({{{"system", "x"}}})}}}},
                                            {{"preferred", true}, {"languageCode", "de"}}})},
             {"_profile", {{"preferredLanguage", "French"}}}},
            [](const PatientProfileLoadResult &r) {
                // The first entry has a coding but no code in it, so it yields nothing. The second
                // is marked as preferred and gives "de", which also comes before the "French" held
                // in _profile.
                EXPECT_EQ(r.formData.preferredLanguage, QStringLiteral("de")) << "the preferred entry";
            }},
        ApplyCase{"the profile's language when communication has none",
                  {{"communication", Json::array({{{"languageCode", ""}}})},
                   {"_profile", {{"preferredLanguageCode", "pt"}}}},
                  [](const PatientProfileLoadResult &r) {
                      // The empty code in communication is treated as no language, and the search
                      // moves on to _profile. An empty text is thus skipped here, unlike an empty
                      // ssn, which clears its field.
                      EXPECT_EQ(r.formData.preferredLanguage, QStringLiteral("pt"));
                  }},
        ApplyCase{
            "a flagged contact wins over earlier ones; display_name first",
            {{"_profile", {{"contacts", Json::array({{{"first_name", "Guard"}, {"last_name", "Ian"}}})}}},
             {"contacts", Json::array({{{"display_name", "Pat Doe"},
                                        {"first_name", "Ignored"},
                                        {"phone", "555"},
                                        {"relationship", "friend"},
                                        {"is_emergency_contact", true}}})}},
            [](const PatientProfileLoadResult &r) {
                // Without the flag the guardian in _profile could supply the contact. The flagged
                // one is taken instead, and its display name is used whole rather than being built
                // from first_name, which is why "Ignored" does not appear.
                EXPECT_EQ(r.formData.emergencyContactName, QStringLiteral("Pat Doe"));
                EXPECT_EQ(r.formData.emergencyContactPhone, QStringLiteral("555"));
                EXPECT_EQ(r.formData.emergencyContactRelationship, QStringLiteral("friend"));
            }},
        ApplyCase{"a contact without name parts keeps the current name",
                  {{"contacts", Json::array({{{"name", "Not Read"}, {"value", "556"}}})}},
                  [](const PatientProfileLoadResult &r) {
                      // A plain text under "name" is not read as a contact's name. The value
                      // without a system is accepted as the phone, so one contact can update some
                      // fields and leave others as they were.
                      EXPECT_EQ(r.formData.emergencyContactName, kKept);
                      EXPECT_EQ(r.formData.emergencyContactPhone, QStringLiteral("556"));
                  }},
        ApplyCase{
            "a contact's name object gives its text",
            {{"contacts", Json::array({{{"name", {{"text", "Lee Park"}, {"given", Json::array({"X"})}}}}})}},
            [](const PatientProfileLoadResult &r) {
                // The current name is the fallback of the name parts, so
                // the name object is reached only for an empty field.
                EXPECT_EQ(r.formData.emergencyContactName, kKept);
                // A second form with an empty contact name is needed to reach the name object at
                // all. The check therefore calls the mapper again itself, and this time the
                // object's text "Lee Park" is used.
                PatientDemographicsFormData empty = keptForm();
                empty.emergencyContactName.clear();
                const Json document = {{"contacts", Json::array({{{"name", {{"text", "Lee Park"}}}}})}};
                EXPECT_EQ(PatientProfileMapper::applyProfile(empty, document).formData.emergencyContactName,
                          QStringLiteral("Lee Park"));
            }},
        ApplyCase{"coverages without flags: the second is the secondary",
                  {{"coverages", Json::array({{{"payor_name", "One"}}, {{"payor_name", "Two"}}})}},
                  [](const PatientProfileLoadResult &r) {
                      // With no flag to go by, position decides: the first coverage is the primary
                      // one and the next becomes the secondary.
                      EXPECT_EQ(r.formData.insuranceProvider, QStringLiteral("One"));
                      EXPECT_EQ(r.formData.secondaryInsuranceProvider, QStringLiteral("Two"));
                  }},
        ApplyCase{"a flagged primary coverage after another",
                  {{"coverages", Json::array({{{"payor_name", "Other"}, {"member_id", "O-1"}},
                                              {{"payor_name", "Main"}, {"is_primary", true}}})}},
                  [](const PatientProfileLoadResult &r) {
                      // The flag beats the position, so "Main" moves ahead of "Other". The member
                      // id stays with its own coverage: O-1 follows "Other" into the secondary
                      // policy number.
                      EXPECT_EQ(r.formData.insuranceProvider, QStringLiteral("Main"));
                      EXPECT_EQ(r.formData.secondaryInsuranceProvider, QStringLiteral("Other"));
                      EXPECT_EQ(r.formData.secondaryInsurancePolicyNumber, QStringLiteral("O-1"));
                  }},
        ApplyCase{"address lines before the flat keys",
                  {{"addresses", Json::array({{{"line", Json::array({"1 Main"})},
                                               {"address_line2", "Unit 9"},
                                               {"zip_code", 60601}}})}},
                  [](const PatientProfileLoadResult &r) {
                      // The line array has one entry, which fills the first line. The second line
                      // finds nothing there and takes the flat address_line2. The zip code is a
                      // JSON number and reads as "60601".
                      EXPECT_EQ(r.formData.addressLine1, QStringLiteral("1 Main"));
                      EXPECT_EQ(r.formData.addressLine2, QStringLiteral("Unit 9"));
                      EXPECT_EQ(r.formData.zipCode, QStringLiteral("60601"));
                  }},
        ApplyCase{"a null advanceDirectives in _profile falls back to the top level",
                  {{"_profile", {{"advanceDirectives", nullptr}}},
                   {"advance_directives", Json::array({{{"type", "DNR"}}, "not a row"})},
                   {"guardians", {{"first_name", "Solo"}}}},
                  [](const PatientProfileLoadResult &r) {
                      // The null in _profile does not hide the list at the top level. Of its two
                      // elements the plain text is dropped, leaving one row.
                      EXPECT_EQ(r.advanceDirectiveRows.size(), 1) << "only objects are rows";
                      EXPECT_EQ(r.guardianRows.size(), 1) << "one object is a list of one";
                  }},
        ApplyCase{"values of the wrong kind are absorbed",
                  {{"name", 5},
                   {"telecom", "x"},
                   {"coverages", Json::array({1, 2})},
                   {"race", true},
                   {"contacts", Json::object()}},
                  [](const PatientProfileLoadResult &r) {
                      // Nothing here throws. The number given as name and the numbers listed as
                      // coverages yield nothing, so those fields stay as they were, while a
                      // boolean race reads as the text "true".
                      EXPECT_EQ(r.formData.firstName, kKept);
                      EXPECT_EQ(r.formData.race, QStringLiteral("true"));
                      EXPECT_EQ(r.formData.insuranceProvider, kKept);
                  }}),
    caseName<ApplyCase>);

TEST(ApplyProfile, FailsWholeOnlyForABirthDateOrProfileOfTheWrongKind)
{
    // These are the two exceptions to absorbing odd values. A birth date that is a number throws,
    // whereas a text that is no date merely clears the field. A _profile that is a list throws
    // too, but a null one counts as absent.
    EXPECT_THROW(PatientProfileMapper::applyProfile(keptForm(), {{"birth_date", 19610412}}), FormatException);
    EXPECT_THROW(PatientProfileMapper::applyProfile(keptForm(), {{"_profile", Json::array()}}),
                 FormatException);
    EXPECT_NO_THROW(PatientProfileMapper::applyProfile(keptForm(), {{"_profile", nullptr}}));
}

// ---- writing the PATCH body ------------------------------------------------

Patient openedPatient()
{
    // The record the form was opened from. The medical record number and birth city go from here
    // into the PATCH body, and the gender is used when the form does not settle one.
    Patient patient;
    patient.id = QStringLiteral("patient-1");
    patient.name = QStringLiteral("Ada Example");
    patient.gender = QStringLiteral("female");
    patient.mrn = QStringLiteral("MRN-0001");
    patient.birthCity = QStringLiteral("Peoria");
    patient.assignmentId = QStringLiteral("assign-1");
    return patient;
}

// A full form, every value padded: the body carries them trimmed.
PatientDemographicsFormData fullForm()
{
    // Starts from an empty form and not from keptForm(), so a value the demo document lacks stays
    // empty. That is how the group number of the secondary insurance ends up null in the body.
    PatientDemographicsFormData form =
        PatientProfileMapper::applyProfile(PatientDemographicsFormData{}, ProfileContract::flatDemoProfile())
            .formData;
    // The spaces must be gone wherever the name is written. Both "names" and "name" in the body
    // are expected to hold "Ada".
    form.firstName = QStringLiteral("  Ada ");
    // A suffix of two words, because the body splits it into the list "Jr.", "PhD" in its
    // FHIR-like name.
    form.nameSuffix = QStringLiteral("Jr. PhD");
    return form;
}

// ordered_json keeps keys in the order they were inserted, so the result shows the order in which
// the body was written and not an alphabetical one.
QStringList keysOf(const Json &object)
{
    QStringList keys;
    for (auto it = object.begin(); it != object.end(); ++it)
        keys << QString::fromStdString(it.key());
    return keys;
}

// One row changes the full form and then inspects the body built from it. The edit works on a form
// of the row's own, so rows do not influence each other. The guardian rows go to the mapper beside
// the form because they are not part of it.
struct PatchCase {
    const char *name;
    std::function<void(PatientDemographicsFormData &)> edit;
    std::function<void(const Json &)> check;
    // The default lets rows that do not deal with guardians leave this out.
    DemographicsRows guardians = {};
};

class PatchBody : public ::testing::TestWithParam<PatchCase> {};

TEST_P(PatchBody, WritesAllThreeShapes)
{
    PatientDemographicsFormData form = fullForm();
    GetParam().edit(form);
    // One advance directive is passed in every case. The body therefore has a _profile object even
    // when the form contributes nothing to it.
    GetParam().check(PatientProfileMapper::buildPatchPayload(openedPatient(), form, GetParam().guardians,
                                                             {Json{{"type", "DNR"}}}));
}

// The body carries the same facts in three shapes: flat keys, nested lists such as "names" and
// "telecoms", and FHIR-like entries such as "name" and "telecom". The first row fixes the full
// result, and the rows after it show how each shape reacts when something is missing.
INSTANTIATE_TEST_SUITE_P(
    Forms, PatchBody,
    ::testing::Values(
        PatchCase{
            "a full form", [](PatientDemographicsFormData &) {},
            [](const Json &b) {
                // Joined into one text, the keys are compared for presence and order together, and
                // a failure prints both lists readably.
                EXPECT_EQ(keysOf(b).join(QLatin1Char(',')).toStdString(),
                          QStringList({"resourceType",
                                       "mrn",
                                       "birth_date",
                                       "gender",
                                       "sex_assigned_at_birth",
                                       "gender_identity",
                                       "pronouns",
                                       "ssn",
                                       "marital_status",
                                       "preferred_language_code",
                                       "birth_city",
                                       "occupation",
                                       "employer",
                                       "education_level",
                                       "religion",
                                       "primary_care_provider",
                                       "race",
                                       "ethnicity",
                                       "names",
                                       "addresses",
                                       "telecoms",
                                       "contacts",
                                       "coverages",
                                       "advance_directives",
                                       "name",
                                       "telecom",
                                       "address",
                                       "identifier",
                                       "communication",
                                       "extension",
                                       "_profile"})
                              .join(QLatin1Char(','))
                              .toStdString())
                    << "empty birth state and country and no guardians are dropped; race and ethnicity "
                       "follow the provider";
                EXPECT_EQ(b["birth_date"], "1961-04-12");
                // Comes from the gender identity "Woman" in the demo profile. The key after it
                // carries the sex assigned at birth separately.
                EXPECT_EQ(b["gender"], "female");
                EXPECT_EQ(b["race"], "White");
                EXPECT_EQ(b["names"][0]["given"], "Ada");
                // The middle name joins the list of given names, the suffix is split at its space,
                // and the preferred name becomes the text. Objects of ordered_json also compare by
                // key order, so the order written here matters.
                EXPECT_EQ(b["name"][0], Json({{"use", "official"},
                                              {"family", "Example"},
                                              {"given", Json::array({"Ada", "Grace"})},
                                              {"suffix", Json::array({"Jr.", "PhD"})},
                                              {"text", "Addie"},
                                              {"preferred", true}}));
                // The rank is the position in the list: mobile 1, home 2, e-mail 3. The line after
                // this expects the plural key to hold exactly the same entries.
                EXPECT_EQ(b["telecom"],
                          Json::parse(R"([{"system":"phone","value":"555-0100","use":"mobile","rank":1},
                                                {"system":"phone","value":"555-0101","use":"home","rank":2},
                                                {"system":"email","value":"ada@example.test","use":"home","rank":3}])"));
                EXPECT_EQ(b["telecoms"], b["telecom"]);
                EXPECT_EQ(b["address"][0]["line"], Json::array({"12 Elm Street", "Apt 3"}));
                EXPECT_EQ(b["address"][0]["postalCode"], "62701");
                EXPECT_EQ(
                    b["identifier"],
                    Json::parse(R"([{"system":"http://hl7.org/fhir/sid/us-ssn","value":"123-45-6789"}])"));
                // The form's language text is passed on as the code without translation, so
                // "English" appears here although the field is labelled as a language tag.
                EXPECT_EQ(b["communication"][0]["language"]["coding"][0],
                          Json({{"system", "urn:ietf:bcp:47"}, {"code", "English"}}));
                EXPECT_EQ(
                    b["extension"],
                    Json::parse(
                        R"([{"url":"http://hl7.org/fhir/us/core/StructureDefinition/us-core-birthsex","valueCode":"F"},
                                                {"url":"http://hl7.org/fhir/StructureDefinition/patient-genderIdentity","valueString":"Woman"}])"));
                // There is no "contacts" key, because that one carries guardians and this case has
                // none. The row with guardians expects it.
                EXPECT_EQ(keysOf(b["_profile"]),
                          QStringList({"pronouns", "occupation", "employer", "educationLevel", "religion",
                                       "primaryCareProvider", "preferredLanguageCode", "advanceDirectives"}));
                EXPECT_EQ(b["coverages"][0]["plan_name"], "Standard Plan");
                // A missing group number is written as null inside a coverage instead of being
                // left out, as with other empty values in the nested lists.
                EXPECT_EQ(b["coverages"][1], Json({{"is_primary", false},
                                                   {"payor_name", "Borough Mutual"},
                                                   {"plan_name", "Secondary Plan"},
                                                   {"member_id", "BM-2002"},
                                                   {"group_number", nullptr},
                                                   {"subscriber_relationship", "self"}}));
            }},
        PatchCase{"a cleared field leaves the flat key out and the nested null in",
                  [](PatientDemographicsFormData &f) {
                      // Only spaces, which trimming turns into an empty value. The field must then
                      // behave just like the ones cleared outright below it.
                      f.ssn = QStringLiteral("   ");
                      f.lastName.clear();
                      f.city.clear();
                      f.race.clear();
                      f.dateOfBirth.reset();
                  },
                  [](const Json &b) {
                      // The number is stored as a flat key and as an identifier entry, and both
                      // have to go. An identifier list without a value would otherwise remain.
                      EXPECT_FALSE(b.contains("ssn"));
                      EXPECT_FALSE(b.contains("identifier"));
                      EXPECT_FALSE(b.contains("race"));
                      EXPECT_FALSE(b.contains("birth_date"));
                      // The same missing last name shows in two ways: the nested "names" entry
                      // keeps the key with null, and the FHIR-like "name" entry has no such key.
                      // The city follows the same pattern in "addresses" and "address".
                      EXPECT_TRUE(b["names"][0]["family"].is_null());
                      EXPECT_FALSE(b["name"][0].contains("family"));
                      EXPECT_TRUE(b["addresses"][0]["city"].is_null());
                      EXPECT_FALSE(b["address"][0].contains("city"));
                  }},
        PatchCase{"ranks count the entries present",
                  [](PatientDemographicsFormData &f) { f.primaryPhone.clear(); },
                  [](const Json &b) {
                      // Without the mobile number two of the three entries remain, and they move
                      // up: the home phone from rank 2 to 1, the e-mail from 3 to 2. The ranks
                      // therefore leave no gap.
                      ASSERT_EQ(b["telecom"].size(), 2u);
                      EXPECT_EQ(b["telecom"][0]["use"], "home");
                      EXPECT_EQ(b["telecom"][0]["rank"], 1);
                      EXPECT_EQ(b["telecom"][1]["rank"], 2);
                  }},
        PatchCase{"a secondary insurer without a primary",
                  [](PatientDemographicsFormData &f) { f.insuranceProvider.clear(); },
                  [](const Json &b) {
                      // The secondary insurer is not promoted when the primary is missing. It
                      // becomes the single entry, at index 0, and keeps is_primary false. A reader
                      // of the body must go by the flag and not by the position.
                      ASSERT_EQ(b["coverages"].size(), 1u);
                      EXPECT_EQ(b["coverages"][0]["is_primary"], false);
                      EXPECT_EQ(b["coverages"][0]["payor_name"], "Borough Mutual");
                  }},
        PatchCase{"a one-word emergency contact is both first and last name",
                  [](PatientDemographicsFormData &f) { f.emergencyContactName = QStringLiteral(" Cher "); },
                  [](const Json &b) {
                      // The text is trimmed first, so " Cher " counts as one word. With nothing
                      // left to divide, the word is used for both names and neither is empty.
                      EXPECT_EQ(b["contacts"][0]["first_name"], "Cher");
                      EXPECT_EQ(b["contacts"][0]["last_name"], "Cher");
                  }},
        PatchCase{
            "a three-word emergency contact loses no word",
            [](PatientDemographicsFormData &f) { f.emergencyContactName = QStringLiteral("Mary  Ann Lee"); },
            [](const Json &b) {
                // The last word is the last name and the words before it form the first name. The
                // double space in "Mary  Ann Lee" does not create an empty word: the first name
                // comes out as "Mary Ann" with one space.
                EXPECT_EQ(b["contacts"], Json::parse(R"([{"role":"emergency","relationship_code":"spouse",
                                                 "first_name":"Mary Ann","last_name":"Lee","phone":"555-0199",
                                                 "is_primary":true}])"));
            }},
        PatchCase{"no emergency contact, no contacts",
                  [](PatientDemographicsFormData &f) {
                      // The relationship "spouse" is still in the form at this point. On its own
                      // it is not enough to write a contact: without a name and a phone the whole
                      // list is left out.
                      f.emergencyContactName = QStringLiteral("  ");
                      f.emergencyContactPhone.clear();
                  },
                  [](const Json &b) { EXPECT_FALSE(b.contains("contacts")); }},
        PatchCase{"guardians go to the top level and to _profile's contacts",
                  [](PatientDemographicsFormData &) {},
                  [](const Json &b) {
                      // The additional key "extra" survives, so the mapper hands guardian rows on
                      // without picking out the keys it knows.
                      EXPECT_EQ(b["guardians"], Json::parse(R"([{"first_name":"G","extra":1}])"));
                      EXPECT_EQ(b["_profile"]["contacts"], b["guardians"]) << "rows pass unchanged";
                  },
                  {Json{{"first_name", "G"}, {"extra", 1}}}},
        PatchCase{
            "only a preferred name",
            [](PatientDemographicsFormData &f) {
                // Replaces the full form completely, so the defaults and demo values are gone and
                // only the preferred name is left to produce output.
                f = PatientDemographicsFormData{};
                f.preferredName = QStringLiteral("Sunny");
            },
            [](const Json &b) {
                // The nested entry keeps its empty given name as null, while the FHIR-like entry
                // contains just the keys that have something to say. The preferred name alone is
                // enough for both to be written.
                EXPECT_EQ(b["names"][0]["preferred"], true);
                EXPECT_EQ(b["names"][0]["preferred_display"], "Sunny");
                EXPECT_TRUE(b["names"][0]["given"].is_null());
                EXPECT_EQ(b["name"][0], Json({{"use", "official"}, {"text", "Sunny"}, {"preferred", true}}));
                EXPECT_FALSE(b.contains("address")) << "only use and type";
                EXPECT_FALSE(b.contains("telecom"));
                EXPECT_FALSE(b.contains("telecoms"));
                EXPECT_FALSE(b.contains("coverages"));
                EXPECT_FALSE(b.contains("extension"));
                EXPECT_EQ(b["gender"], "female") << "the opened patient's gender";
                // With every other extra empty, the directive passed to the mapper is the only
                // thing left in this object.
                EXPECT_EQ(b["_profile"], Json({{"advanceDirectives", Json::array({{{"type", "DNR"}}})}}));
            }}),
    caseName<PatchCase>);

// ---- the record on either side ---------------------------------------------

TEST(DemographicsGender, IdentityWinsOverSexAssignedAtBirth)
{
    // Each row gives the two form fields and the gender that must result from them.
    struct Case {
        const char *identity;
        const char *sex;
        const char *gender;
    };
    // The identity is trimmed and compared without regard to case, so " MALE " gives "male" even
    // against a sex of "F". "Transgender man" gives "other" although it contains "man". The sex is
    // consulted when the identity is empty, and a sex that is not recognised, such as "X", leaves
    // the opened patient's gender.
    const Case cases[] = {
        {"Woman", "", "female"},
        {"Transgender man", "F", "other"},
        {"Female-to-male", "", "female"},
        {" MALE ", "F", "male"},
        {"Non-binary", "M", "other"},
        {"unknown", "", "unknown"},
        {"", "F", "female"},
        {"", " m ", "male"},
        {"", "Intersex", "other"},
        {"", "UNK", "unknown"},
        {"", "", "opened"},
        {"", "X", "opened"},
    };
    Patient patient = openedPatient();
    // A word that none of the rules yields, so a result of "opened" can only be the value carried
    // over from the patient.
    patient.gender = QStringLiteral("opened");
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.identity) + " / " + c.sex);
        PatientDemographicsFormData form;
        form.genderIdentity = QString::fromUtf8(c.identity);
        form.sexAssignedAtBirth = QString::fromUtf8(c.sex);
        const QString expected = QString::fromUtf8(c.gender);
        // The updated record and the PATCH body are built by separate calls and must agree on the
        // gender. Otherwise the record shown after saving would differ from what was sent.
        EXPECT_EQ(PatientProfileMapper::toPatient(patient, form).gender, expected);
        EXPECT_EQ(PatientProfileMapper::buildPatchPayload(patient, form, {}, {})["gender"],
                  expected.toStdString());
    }
}

TEST(DemographicsSeed, FromPatientFillsDefaultsAndInfersTheLastName)
{
    Patient patient;
    patient.id = QStringLiteral("p-9");
    // Several spaces between the words must not disturb the split: the last word, "Roe", becomes
    // the last name. The first name is not guessed from the full name and stays empty.
    patient.name = QStringLiteral("Jane   Roe");
    // A date with a time is cut to its day, so this gives 3 February 1990.
    patient.dob = QStringLiteral("1990-02-03T10:00:00Z");
    patient.race = QStringLiteral("Asian");
    const PatientDemographicsFormData form = PatientProfileMapper::fromPatient(patient);
    EXPECT_EQ(form.firstName, QString());
    EXPECT_EQ(form.lastName, QStringLiteral("Roe"));
    // The patient has neither a country nor a language, so these two come from the mapper's
    // defaults. Reading a document with applyProfile() fills in no such defaults.
    EXPECT_EQ(form.country, QStringLiteral("USA"));
    EXPECT_EQ(form.preferredLanguage, QStringLiteral("English"));
    EXPECT_EQ(form.race, QStringLiteral("Asian"));
    EXPECT_EQ(form.dateOfBirth, QDate(1990, 2, 3));

    // A last name held by the patient takes precedence, so the "Roe" in the full name is no longer
    // used.
    patient.lastName = QStringLiteral("Given");
    // Day and month cannot be told apart in such a text. It yields no date instead of a guess, and
    // it does not throw.
    patient.dob = QStringLiteral("03/02/1990");
    const PatientDemographicsFormData named = PatientProfileMapper::fromPatient(patient);
    EXPECT_EQ(named.lastName, QStringLiteral("Given"));
    EXPECT_EQ(named.dateOfBirth, std::nullopt) << "a text that is no ISO date gives no date";
}

TEST(DemographicsSeed, ToPatientTrimsTheFormAndCarriesTheRestOver)
{
    const Patient opened = openedPatient();
    PatientDemographicsFormData form = fullForm();
    // Only spaces, which must end as no value in the record and not as an empty text.
    form.email = QStringLiteral("   ");
    form.race = QStringLiteral(" Asian ");
    const Patient updated = PatientProfileMapper::toPatient(opened, form);
    EXPECT_EQ(updated.firstName, QStringLiteral("Ada"));
    EXPECT_EQ(updated.email, std::nullopt);
    EXPECT_EQ(updated.race, QStringLiteral("Asian"));
    EXPECT_EQ(updated.dob, QStringLiteral("1961-04-12"));
    EXPECT_EQ(updated.id, opened.id);
    // The full name is carried over as it was and is not rebuilt from the form's first and last
    // names. The other values checked here likewise come from the opened record, so building the
    // updated one from the form alone would lose them.
    EXPECT_EQ(updated.name, opened.name);
    EXPECT_EQ(updated.mrn, opened.mrn);
    EXPECT_EQ(updated.birthCity, opened.birthCity);
    EXPECT_EQ(updated.assignmentId, opened.assignmentId);
}

} // namespace
} // namespace np::test
