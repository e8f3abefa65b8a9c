// The draft workspace reader against one valid document changed one rule at
// a time, each with the exact message the rule gives; documents that break
// two rules show which one is checked first.

#include "app/workspace/draft_workspace.h"
#include "foundation/format_exception.h"
#include "tests/support/billing_documents.h"
#include "tests/support/draft_documents.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace Qt::StringLiterals;

namespace np {
namespace {

using Json = nlohmann::ordered_json;
using test::addendumDraftDocument;
using test::draftWorkspaceDocument;
using test::importReviewDraftDocument;

// Feeds CanonicalDraftWorkspace::fromJson documents with known defects and compares the text of
// the exception, then checks what accepted documents turn into. A table row holds a base document
// tag, an edit and the expected text; INSTANTIATE_TEST_SUITE_P hands the rows to one parameterized
// test, which builds the base, proves that it reads, applies the edit and reads it again. The
// texts below are compared in full, so a changed wording in the reader has to be matched here. The
// plain tests at the end also fix limits from the accepting side, such as 16 warnings or a
// 2000-character reason, where the tables hold the first refused value.
const char kRelationship[] = "Unsupported note relationship";
const char kAddendum[] = "Unsupported addendum relationship";
// Shared by many rows: a part that is absent, blank or of the wrong JSON type mostly ends here, so
// this text alone does not tell which member was refused. Rows that expect it therefore lean on
// their edit being the only defect.
const char kResponse[] = "Unsupported clinical workspace response";
const char kWarnings[] = "Clinical review warnings are unsupported";
const char kContract[] = "Clinical workspace contract is unsupported";
const char kBillingVersion[] = "Unsupported canonical billing-attestation version";
const char kMetadata[] = "Clinical field metadata is unsupported";
const char kContent[] = "Clinical field content is unsupported";
const char kIncomplete[] = "Clinical workspace fields are incomplete";
const char kAmbiguous[] = "Clinical profile choices are ambiguous";
const char kUpgrade[] = "Clinical profile upgrade is unsupported";
const char kRequirements[] = "Clinical sign-off requirements are unsupported";
const char kInconsistentRequirements[] = "Clinical sign-off requirements are inconsistent";
const char kInconsistentImport[] = "Imported clinical review is inconsistent";
const char kUnsupportedImport[] = "Imported clinical review is unsupported";
const char kImportSections[] = "Imported clinical sections are unsupported";
const char kRetained[] = "Retained clinical text does not match its revision";
const char kPassages[] = "Imported passages do not match their retained revision";
// Ends with a full stop, unlike the texts above; the comparison is exact, so the stop matters.
const char kUnsigned[] = "Unsigned note has a signed signature.";

// Rows store this tag instead of a document, so a test builds its own fresh copy and an edit made
// for one row cannot reach another.
enum class Base { draft, addendum, import };

// One row of a refusal table. The pointers are kept, not copied, so they must refer to text that
// lives as long as the program, as string literals and the constants above do.
struct RefusalCase {
    // Becomes the last part of the test's name, so GoogleTest needs it to be unique within its
    // table and made of letters, digits or underscores.
    const char *name;
    Base base;
    // Edits the document in place. It runs after the unedited base has been read once, so it can
    // count on a document that satisfies the reader.
    std::function<void(Json &)> change;
    // An empty string expects a refusal whose exception carries no text. It does not mean that the
    // document is accepted, since that outcome is "(read)".
    const char *message;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// RefusalCase. Without it a failing row would be printed as the raw bytes of the struct.
void PrintTo(const RefusalCase &c, std::ostream *os)
{
    *os << c.name;
}

Json baseDocument(Base base)
{
    // There is no default branch, so a compiler that warns about unhandled enumerators can point
    // here when Base grows.
    switch (base) {
    case Base::draft:
        return draftWorkspaceDocument();
    case Base::addendum:
        return addendumDraftDocument();
    case Base::import:
        return importReviewDraftDocument();
    }
    // Reached only for a value outside the three enumerators; the result is a null JSON value,
    // which the ASSERT in the parameterized test would have to see read before going on.
    return {};
}

// Turns the outcome of a read into one string, so acceptance and refusal can be compared with the
// same EXPECT_EQ. The parsed workspace itself is dropped.
std::string refusalOf(const Json &document)
{
    try {
        CanonicalDraftWorkspace::fromJson(document);
    } catch (const FormatException &error) {
        return error.what();
    }
    // Marks an accepted document. It differs from the empty string, which some rows expect as the
    // text of a real refusal.
    return "(read)";
}

// Builds a profile entry of the one note type used here. Only version and LOINC code vary:
// profile("2") repeats the listed version 2 closely enough to be ambiguous, although that entry
// displays as "Progress note (2026)" and this one as "Progress note".
Json profile(const std::string &version, const std::string &loinc = "11506-3")
{
    // The JSON library reads a braced list of pairs that start with a string as an object, so this
    // yields four members and not nested arrays.
    return {{"noteTypeKey", "progress_note"},
            {"profileVersion", version},
            {"display", "Progress note"},
            {"loincCode", loinc}};
}

// Builds an upgrade that starts at version "1", the version of the base document's current
// profile. Only the target varies: "2" is listed and accepted, "1" is the current profile itself,
// and "3" or "9" is not listed.
Json upgradeTo(const std::string &version)
{
    return {{"automatic", true},
            {"strategy", "render_only"},
            {"noteTypeKey", "progress_note"},
            {"fromVersion", "1"},
            {"profileVersion", version}};
}

// Returns a reference into the document, so assigning through it changes the row's own copy. The
// non-const operator[] adds a null member when a key is absent, so a misspelled key would create
// data instead of failing.
Json &masterNote(Json &d)
{
    return d["revision"]["masterNote"];
}

// Needs no state of its own; it exists so that the tables below can be instantiated separately and
// still share one test body.
class DraftWorkspaceRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(DraftWorkspaceRefusal, GivesTheFirstFailingRulesMessage)
{
    const RefusalCase &c = GetParam();
    Json document = baseDocument(c.base);
    // Guards the meaning of the row: if the base were refused already, the message after the edit
    // would prove nothing about the edit. ASSERT stops here, so the change is not applied to a bad
    // base.
    ASSERT_EQ(refusalOf(document), "(read)");
    c.change(document);
    // Compares std::string with the row's characters by content, not by address, and over the full
    // length.
    EXPECT_EQ(refusalOf(document), c.message);
}

// Draft rows show that an original note may carry neither parent nor reason. Addendum rows
// separate a blank or absent target, which is a kResponse, from a target that is present but
// malformed, 101 characters long or equal to the note's own id, which is a kAddendum. The long
// reason has 2005 characters with its spaces and 2001 once trimmed, one more than the longest
// reason read further down. A reason of the wrong type is refused with an empty text.
const RefusalCase kRelationshipCases[] = {
    {"OriginalWithParent", Base::draft, [](Json &d) { d["parentNoteId"] = "note-0"; }, kRelationship},
    {"OriginalWithReason", Base::draft, [](Json &d) { d["revisionReason"] = "why"; }, kRelationship},
    {"OtherRevisionType", Base::draft, [](Json &d) { d["revisionType"] = "amendment"; }, kRelationship},
    {"NoRevisionType", Base::draft, [](Json &d) { d.erase("revisionType"); }, kRelationship},
    {"ReasonNotAString", Base::addendum, [](Json &d) { d["revisionReason"] = 5; }, ""},
    {"BlankTarget", Base::addendum, [](Json &d) { d["parentNoteId"] = "  "; }, kResponse},
    {"MissingTarget", Base::addendum, [](Json &d) { d.erase("parentNoteId"); }, kResponse},
    {"TargetOutsidePattern", Base::addendum, [](Json &d) { d["parentNoteId"] = "note 0"; }, kAddendum},
    {"TargetOf101", Base::addendum, [](Json &d) { d["parentNoteId"] = std::string(101, 'n'); }, kAddendum},
    {"TargetIsTheNote", Base::addendum, [](Json &d) { d["parentNoteId"] = "note-1"; }, kAddendum},
    {"Reason2001AfterTrim", Base::addendum,
     [](Json &d) { d["revisionReason"] = "  " + std::string(2001, 'r') + "  "; }, kAddendum},
    {"FinalWithoutReason", Base::addendum,
     [](Json &d) {
         // Dropping the reason is not enough for a refusal: a draft addendum without one is read,
         // as a later test shows. The status "final" is what makes the reason required.
         d.erase("revisionReason");
         d["status"] = "final";
     },
     kAddendum},
    {"AmendedWithBlankReason", Base::addendum,
     [](Json &d) {
         // Three spaces trim to nothing, so for an amended addendum they count the same as no
         // reason at all.
         d["revisionReason"] = "   ";
         d["status"] = "amended";
     },
     kAddendum},
};
// The lambda supplies the suffix of the test name, giving for example
// Relationship/DraftWorkspaceRefusal.GivesTheFirstFailingRulesMessage/OriginalWithParent. The
// prefix has to differ between the instantiations of this suite.
INSTANTIATE_TEST_SUITE_P(Relationship, DraftWorkspaceRefusal, ::testing::ValuesIn(kRelationshipCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Covers the outer shape: required objects, the warning list and required texts. A warning code is
// refused for a capital letter, for 65 characters, for being repeated or for standing in a list of
// 17, and a plain string in place of the list is refused with the same message.
const RefusalCase kStructureCases[] = {
    {"RevisionNotAnObject", Base::draft, [](Json &d) { d["revision"] = "rev"; }, kResponse},
    {"PresentationAnArray", Base::draft, [](Json &d) { d["presentation"] = Json::array(); }, kResponse},
    {"SeventeenWarnings", Base::draft,
     [](Json &d) {
         // Adds code_0 to code_16. Codes of this form are well formed, so it is their number that
         // is refused; a later test reads a list of exactly 16.
         for (int i = 0; i < 17; ++i)
             d["presentation"]["warningCodes"].push_back("code_" + std::to_string(i));
     },
     kWarnings},
    {"RepeatedWarning", Base::draft,
     [](Json &d) {
         // Two plain strings in braces become a JSON array, not a key and value, because the
         // library builds an object only from elements that are pairs themselves.
         d["presentation"]["warningCodes"] = {"history_conflict", "history_conflict"};
     },
     kWarnings},
    {"CapitalWarning", Base::draft, [](Json &d) { d["presentation"]["warningCodes"] = {"History"}; },
     kWarnings},
    {"WarningOf65", Base::draft, [](Json &d) { d["presentation"]["warningCodes"] = {std::string(65, 'w')}; },
     kWarnings},
    {"WarningsNotAList", Base::draft, [](Json &d) { d["presentation"]["warningCodes"] = "history_conflict"; },
     kWarnings},
    {"NoValidation", Base::draft, [](Json &d) { d.erase("validation"); }, kResponse},
    {"BlankProfileDisplay", Base::draft, [](Json &d) { d["presentation"]["profile"]["display"] = " "; },
     kResponse},
    {"NoRevisionProfile", Base::draft, [](Json &d) { d["revision"].erase("profile"); }, kResponse},
    {"BlankFingerprint", Base::draft, [](Json &d) { d["revision"]["contentFingerprint"] = ""; }, kResponse},
};
INSTANTIATE_TEST_SUITE_P(Structure, DraftWorkspaceRefusal, ::testing::ValuesIn(kStructureCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Covers schema versions, identities and values that must agree between parts of the document. The
// base note version is 3, so the row with 3.0 changes only the JSON number type from integer to
// floating point, and that is enough for a refusal. The unknown capture mode is written to both
// captureMode and sourceWorkflow, so the two still agree and the value itself is what gets
// refused.
const RefusalCase kContractCases[] = {
    {"DocumentSchema", Base::draft, [](Json &d) { d["schemaVersion"] = "canonical-draft-workspace-v2"; },
     kContract},
    {"RevisionSchema", Base::draft,
     [](Json &d) { d["revision"]["schemaVersion"] = "master-note-revision-v4"; }, kContract},
    {"MasterNoteSchema", Base::draft,
     [](Json &d) { d["revision"]["masterNoteSchemaVersion"] = "2026-09-02"; }, kContract},
    {"PresentationSchema", Base::draft,
     [](Json &d) { d["presentation"]["schemaVersion"] = "canonical-workspace-presentation-v2"; }, kContract},
    {"NoteVersionZero", Base::draft, [](Json &d) { d["noteVersion"] = 0; }, kContract},
    {"NoteVersionText", Base::draft, [](Json &d) { d["noteVersion"] = "3"; }, kContract},
    {"NoteVersionWithFraction", Base::draft, [](Json &d) { d["noteVersion"] = 3.0; }, kContract},
    {"UppercaseFingerprint", Base::draft,
     [](Json &d) { d["revision"]["contentFingerprint"] = std::string(64, 'A'); }, kContract},
    {"RevisionOfAnotherNote", Base::draft, [](Json &d) { d["revision"]["noteId"] = "note-2"; }, kContract},
    {"OtherSourceWorkflow", Base::draft,
     [](Json &d) { d["revision"]["sourceWorkflow"] = "transient_conversion"; }, kContract},
    {"UnknownCaptureMode", Base::draft,
     [](Json &d) { d["captureMode"] = d["revision"]["sourceWorkflow"] = "dictation"; }, kContract},
    {"RevisionProfileVersion", Base::draft, [](Json &d) { d["revision"]["profile"]["profileVersion"] = "2"; },
     kContract},
    {"ValidationNoteType", Base::draft, [](Json &d) { d["validation"]["noteTypeKey"] = "soap"; }, kContract},
    {"ValidationMode", Base::draft, [](Json &d) { d["validation"]["mode"] = "draft"; }, kContract},
    {"CompletenessAsText", Base::draft, [](Json &d) { d["validation"]["completeForSignOff"] = "true"; },
     kContract},
    {"V1WithTimeStatement", Base::draft,
     [](Json &d) {
         // The statement key counts as present even though its value is null. The base is a v1
         // revision, and the time block beside the key keeps an absent block from being the cause.
         d["revision"]["billingTimeAttestation"] = nullptr;
         d["billingTime"] = Json::object();
     },
     kBillingVersion},
    {"V2WithMdmStatement", Base::draft,
     [](Json &d) {
         // Both statement keys come with their blocks, which leaves the pairing of a v2 revision
         // with an MDM statement as the rule under test.
         d["revision"]["schemaVersion"] = "master-note-revision-v2";
         d["revision"]["billingTimeAttestation"] = nullptr;
         d["revision"]["billingMdmAttestation"] = nullptr;
         d["billingTime"] = Json::object();
         d["billingMdm"] = Json::object();
     },
     kBillingVersion},
    {"V3WithoutTimeStatement", Base::draft,
     [](Json &d) {
         // Sets the MDM key and its block but no billingTimeAttestation key, so a v3 revision is
         // refused for the statement it lacks, not for one it carries.
         d["revision"]["schemaVersion"] = "master-note-revision-v3";
         d["revision"]["billingMdmAttestation"] = nullptr;
         d["billingMdm"] = Json::object();
     },
     kBillingVersion},
    {"TimeStatementWithoutTimeBlock", Base::draft,
     [](Json &d) {
         // Here the key is there and the block is null. A block of the wrong type, as in the next
         // row, gives kResponse instead.
         d["revision"]["schemaVersion"] = "master-note-revision-v2";
         d["revision"]["billingTimeAttestation"] = nullptr;
         d["billingTime"] = nullptr;
     },
     kBillingVersion},
    {"TimeBlockNotAnObject", Base::draft, [](Json &d) { d["billingTime"] = Json::array(); }, kResponse},
};
INSTANTIATE_TEST_SUITE_P(Contract, DraftWorkspaceRefusal, ::testing::ValuesIn(kContractCases),
                         [](const auto &info) { return std::string(info.param.name); });

// The edits address fields by position: in the base, 0 is sections.subjective, 1 is
// sections.assessment and 2 is modules.vitals.blood_pressure. The rules run both ways, since a
// field needs content in the master note and content there needs a field. A malformed or repeated
// path is kMetadata; a well-formed path that leads to no content is kResponse.
const RefusalCase kFieldCases[] = {
    {"MasterNoteNotAnObject", Base::draft, [](Json &d) { masterNote(d) = Json::array(); }, kResponse},
    {"ClinicalEditsAList", Base::draft, [](Json &d) { d["revision"]["clinicalEdits"] = Json::array(); },
     kResponse},
    {"FieldsNotAList", Base::draft, [](Json &d) { d["presentation"]["fields"] = Json::object(); }, kResponse},
    {"FieldNotAnObject", Base::draft, [](Json &d) { d["presentation"]["fields"][1] = "sections.assessment"; },
     kResponse},
    {"BlankPath", Base::draft, [](Json &d) { d["presentation"]["fields"][0]["path"] = " "; }, kResponse},
    {"PathWithCapital", Base::draft,
     [](Json &d) { d["presentation"]["fields"][0]["path"] = "sections.Plan"; }, kMetadata},
    {"PathWithDigit", Base::draft, [](Json &d) { d["presentation"]["fields"][0]["path"] = "sections.plan2"; },
     kMetadata},
    {"PathOfTwoSegmentsInModules", Base::draft,
     [](Json &d) { d["presentation"]["fields"][2]["path"] = "modules.vitals"; }, kMetadata},
    {"RepeatedPath", Base::draft,
     [](Json &d) { d["presentation"]["fields"][1]["path"] = "sections.subjective"; }, kMetadata},
    {"VisibilityAsText", Base::draft,
     [](Json &d) { d["presentation"]["fields"][0]["initiallyVisible"] = "yes"; }, kMetadata},
    {"SectionMissingEverywhere", Base::draft,
     [](Json &d) { d["presentation"]["fields"][1]["path"] = "sections.plan"; }, kResponse},
    {"SectionOnlyUnderFactRefs", Base::draft,
     [](Json &d) {
         // The plan has fact references but no text, which gives kContent. The row before it
         // points at the same path with neither of them and gets kResponse.
         d["presentation"]["fields"][1]["path"] = "sections.plan";
         masterNote(d)["factRefs"]["plan"] = Json::array();
     },
     kContent},
    {"ModuleOnlyUnderFactRefs", Base::draft, [](Json &d) { masterNote(d)["modules"].erase("vitals"); },
     kResponse},
    {"FactRefsNotAList", Base::draft, [](Json &d) { masterNote(d)["factRefs"]["subjective"] = "fact-1"; },
     kResponse},
    {"TextNotAString", Base::draft, [](Json &d) { masterNote(d)["sections"]["assessment"] = 42; }, kContent},
    {"EmptyFactRef", Base::draft, [](Json &d) { masterNote(d)["factRefs"]["subjective"][1] = ""; }, kContent},
    {"BlankLabel", Base::draft, [](Json &d) { d["presentation"]["fields"][0]["label"] = "\t"; }, kResponse},
    {"NoGroup", Base::draft, [](Json &d) { d["presentation"]["fields"][2].erase("group"); }, kResponse},
    {"UncoveredSection", Base::draft,
     [](Json &d) {
         // Text and fact references are both well formed, so the only thing wrong is that no
         // presentation field shows the new section.
         masterNote(d)["sections"]["plan"] = "Rest.";
         masterNote(d)["factRefs"]["plan"] = Json::array();
     },
     kIncomplete},
    {"UncoveredModuleItem", Base::draft, [](Json &d) { masterNote(d)["modules"]["vitals"]["pulse"] = "72"; },
     kIncomplete},
    {"NoFields", Base::draft,
     [](Json &d) {
         // Sections and modules are emptied along with the fields, so no content is left
         // uncovered. The refusal therefore comes from the empty field list itself.
         d["presentation"]["fields"] = Json::array();
         masterNote(d)["sections"] = Json::object();
         masterNote(d)["modules"] = Json::object();
     },
     kIncomplete},
    {"ModuleNotAnObject", Base::draft, [](Json &d) { masterNote(d)["modules"]["extra"] = 5; }, kResponse},
    {"NoSectionsObject", Base::draft,
     [](Json &d) {
         // Index 0 is erased twice because the list closes up: the first call removes
         // sections.subjective, which moves sections.assessment to 0 for the second. Only the
         // module field remains, so the refusal does not depend on a field that looks for its
         // section.
         masterNote(d)["sections"] = Json::array();
         d["presentation"]["fields"].erase(0);
         d["presentation"]["fields"].erase(0);
     },
     kResponse},
};
INSTANTIATE_TEST_SUITE_P(Fields, DraftWorkspaceRefusal, ::testing::ValuesIn(kFieldCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Covers the choice of profiles, the upgrade and the sign-off lists. An entry of the wrong shape
// is kResponse, while entries that are well formed but contradict each other get the more specific
// texts.
const RefusalCase kProfileAndSignOffCases[] = {
    {"ProfilesNotAList", Base::draft, [](Json &d) { d["presentation"]["availableProfiles"] = nullptr; },
     kResponse},
    {"ProfileWithoutLoinc", Base::draft,
     [](Json &d) { d["presentation"]["availableProfiles"][1].erase("loincCode"); }, kResponse},
    {"TwoEqualProfiles", Base::draft,
     [](Json &d) { d["presentation"]["availableProfiles"].push_back(profile("2")); }, kAmbiguous},
    {"UpgradeNotAnObject", Base::draft, [](Json &d) { d["presentation"]["profileUpgrade"] = "2"; },
     kResponse},
    {"UpgradeToUnlistedProfile", Base::draft,
     [](Json &d) { d["presentation"]["profileUpgrade"] = upgradeTo("3"); }, kUpgrade},
    {"UpgradeToOtherLoinc", Base::draft,
     [](Json &d) {
         // Replaces the listed version 2 by one with another LOINC code. The same upgrade is read
         // when the list is left alone, so the differing code is the cause.
         d["presentation"]["availableProfiles"][1] = profile("2", "34109-9");
         d["presentation"]["profileUpgrade"] = upgradeTo("2");
     },
     kUpgrade},
    {"UpgradeToItself", Base::draft, [](Json &d) { d["presentation"]["profileUpgrade"] = upgradeTo("1"); },
     kUpgrade},
    {"UpgradeNotAutomatic", Base::draft,
     [](Json &d) {
         // Starts from an upgrade that is read as it stands and then spoils a single member. The
         // two rows after this one work the same way.
         d["presentation"]["profileUpgrade"] = upgradeTo("2");
         d["presentation"]["profileUpgrade"]["automatic"] = false;
     },
     kUpgrade},
    {"UpgradeOtherStrategy", Base::draft,
     [](Json &d) {
         d["presentation"]["profileUpgrade"] = upgradeTo("2");
         d["presentation"]["profileUpgrade"]["strategy"] = "migrate";
     },
     kUpgrade},
    {"UpgradeFromOtherVersion", Base::draft,
     [](Json &d) {
         // The current profile has version "1", so an upgrade that claims to start from "0" does
         // not belong to this note.
         d["presentation"]["profileUpgrade"] = upgradeTo("2");
         d["presentation"]["profileUpgrade"]["fromVersion"] = "0";
     },
     kUpgrade},
    {"SectionWithBlankTitle", Base::draft,
     [](Json &d) { d["presentation"]["signOffSections"][0]["title"] = ""; }, kResponse},
    {"SectionsNotAList", Base::draft, [](Json &d) { d["presentation"].erase("signOffSections"); }, kResponse},
    {"MissingIdsNotAList", Base::draft,
     [](Json &d) { d["validation"]["missingRequiredSectionIds"] = "plan"; }, kResponse},
    {"MissingIdNotText", Base::draft, [](Json &d) { d["validation"]["missingRequiredSectionIds"] = {7}; },
     kResponse},
    {"MissingIdOfNoSection", Base::draft,
     [](Json &d) {
         // Completeness is switched off first; a note marked complete with something still listed
         // as required would bring in the contradiction that the last two rows test.
         d["validation"]["completeForSignOff"] = false;
         d["validation"]["missingRequiredSectionIds"] = {"plan"};
     },
     kRequirements},
    {"HeaderFieldsNotAList", Base::draft,
     [](Json &d) { d["validation"].erase("missingRequiredHeaderFields"); }, kResponse},
    {"CompleteWithMissingHeader", Base::draft,
     [](Json &d) { d["validation"]["missingRequiredHeaderFields"] = {"dateOfService"}; },
     kInconsistentRequirements},
    {"CompleteWithMissingSection", Base::draft,
     [](Json &d) { d["validation"]["missingRequiredSectionIds"] = {"assessment"}; },
     kInconsistentRequirements},
};
INSTANTIATE_TEST_SUITE_P(ProfilesAndSignOff, DraftWorkspaceRefusal,
                         ::testing::ValuesIn(kProfileAndSignOffCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Reference to the passages as the presentation shows them. Rows use it on the import base, where
// the object exists; elsewhere the lookup itself would add a null importReview.
Json &review(Json &d)
{
    return d["presentation"]["importReview"];
}

// Reference to the plan stored with the revision. It holds its own list of unresolved passages and
// its own evidence, which the reader holds against the importReview object.
Json &plan(Json &d)
{
    return d["revision"]["importedDraft"]["plan"];
}

// The first rows tie an importReview object to its conditions: a state other than "mapped", an
// imported note, an incomplete validation and a validation code. The next ones spoil the object
// itself, and the last ones make the revision's plan differ from it. Both lists have to agree in
// length, in order and in the order of paths within a block.
const RefusalCase kImportCases[] = {
    {"MappingNeededWithoutReview", Base::import, [](Json &d) { d["presentation"].erase("importReview"); },
     kInconsistentImport},
    {"ReviewWithoutMappingNeeded", Base::import,
     [](Json &d) { d["revision"]["importedDraft"]["state"] = "mapped"; }, kInconsistentImport},
    {"ReviewOnAmbientNote", Base::import,
     [](Json &d) { d["captureMode"] = d["revision"]["sourceWorkflow"] = "ambient"; }, kInconsistentImport},
    {"ReviewOnCompleteNote", Base::import, [](Json &d) { d["validation"]["completeForSignOff"] = true; },
     kInconsistentImport},
    {"ReviewWithoutMappingCode", Base::import, [](Json &d) { d["validation"].erase("code"); },
     kInconsistentImport},
    {"ReviewNotAnObject", Base::import, [](Json &d) { review(d) = "review"; }, kResponse},
    {"BlankReviewHash", Base::import, [](Json &d) { review(d)["retainedTextSha256"] = " "; }, kResponse},
    {"ReviewHashUppercase", Base::import,
     [](Json &d) { review(d)["retainedTextSha256"] = std::string(64, 'F'); }, kUnsupportedImport},
    {"ReviewStatus", Base::import, [](Json &d) { review(d)["status"] = "mapped"; }, kUnsupportedImport},
    {"ReviewWithoutBlocks", Base::import, [](Json &d) { review(d)["unresolved"] = Json::array(); },
     kUnsupportedImport},
    {"BlankRetainedText", Base::import, [](Json &d) { review(d)["retainedText"] = "  "; }, kResponse},
    {"BlockWithBlankId", Base::import, [](Json &d) { review(d)["unresolved"][0]["id"] = ""; }, kResponse},
    {"BlockPathNotText", Base::import, [](Json &d) { review(d)["unresolved"][0]["fieldPaths"] = {1}; },
     kResponse},
    {"RepeatedBlockId", Base::import, [](Json &d) { review(d)["unresolved"][1]["id"] = "block-1"; },
     kImportSections},
    {"BlockWithoutPaths", Base::import,
     [](Json &d) { review(d)["unresolved"][0]["fieldPaths"] = Json::array(); }, kImportSections},
    {"BlockPathOfNoField", Base::import,
     [](Json &d) { review(d)["unresolved"][0]["fieldPaths"] = {"sections.plan"}; }, kImportSections},
    {"BlockPathTwice", Base::import,
     [](Json &d) {
         review(d)["unresolved"][0]["fieldPaths"] = {"sections.subjective", "sections.subjective"};
     },
     kImportSections},
    {"BlockTextNotAString", Base::import, [](Json &d) { review(d)["unresolved"][0]["text"] = nullptr; },
     kImportSections},
    {"NoPlan", Base::import, [](Json &d) { d["revision"]["importedDraft"].erase("plan"); }, kResponse},
    {"OtherRetainedText", Base::import, [](Json &d) { plan(d)["evidence"]["retainedText"] = "Other text."; },
     kRetained},
    {"PlanNotAList", Base::import, [](Json &d) { plan(d)["unresolved"] = Json::object(); }, kResponse},
    {"PlanWithOneBlockLess", Base::import, [](Json &d) { plan(d)["unresolved"].erase(1); }, kPassages},
    {"PlanInOtherOrder", Base::import,
     [](Json &d) {
         // Copies the first entry by value before it is overwritten. With a reference instead, [A,
         // B] would end as [B, B]; this way it becomes [B, A], the same blocks in another order.
         const Json first = plan(d)["unresolved"][0];
         plan(d)["unresolved"][0] = plan(d)["unresolved"][1];
         plan(d)["unresolved"][1] = first;
     },
     kPassages},
    {"PlanPathsInOtherOrder", Base::import,
     [](Json &d) {
         // The presentation lists blood_pressure before assessment for this block. The plan gets
         // the same two paths reversed, so the comparison has to treat them as lists and not as
         // sets.
         plan(d)["unresolved"][1]["fieldPaths"] = {"sections.assessment", "modules.vitals.blood_pressure"};
     },
     kPassages},
    {"PlanEntryNotAnObject", Base::import, [](Json &d) { plan(d)["unresolved"][0] = "block-1"; }, kResponse},
};
INSTANTIATE_TEST_SUITE_P(Import, DraftWorkspaceRefusal, ::testing::ValuesIn(kImportCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Covers the signature and the plain values. The blank note id is written to both the document and
// its revision, because differing ids would break the contract rule first. An empty
// parentRevisionId is refused as well; it does not stand for "no parent".
const RefusalCase kValueCases[] = {
    {"SignatureOnADraft", Base::draft,
     [](Json &d) { d["signatureAppearance"] = test::signedSignatureAppearanceDocument(); }, kUnsigned},
    {"InvalidSignatureOnASignedNote", Base::draft,
     [](Json &d) {
         // The status has to say signed here: on a draft, a signature is refused for being there
         // at all, as the row above shows, and its content would not decide the message.
         d["status"] = "final";
         d["signatureAppearance"] = {{"schemaVersion", "clinician-signature-snapshot-v2"}};
     },
     "Invalid signed signature."},
    {"BlankNoteId", Base::draft, [](Json &d) { d["noteId"] = d["revision"]["noteId"] = " "; }, kResponse},
    {"NoEncounter", Base::draft, [](Json &d) { d.erase("encounterId"); }, kResponse},
    {"PatientNotText", Base::draft, [](Json &d) { d["patientId"] = 12; }, kResponse},
    {"BlankOrganization", Base::draft, [](Json &d) { d["organizationId"] = ""; }, kResponse},
    {"BlankRevisionId", Base::draft, [](Json &d) { d["revision"]["revisionId"] = " "; }, kResponse},
    {"BlankStatus", Base::draft, [](Json &d) { d["status"] = ""; }, kResponse},
    {"NoPlaceholder", Base::draft, [](Json &d) { d["presentation"].erase("placeholder"); }, kResponse},
    {"EmptyParentRevision", Base::draft, [](Json &d) { d["revision"]["parentRevisionId"] = ""; }, kResponse},
    {"ParentRevisionNotText", Base::draft, [](Json &d) { d["revision"]["parentRevisionId"] = 2; }, kResponse},
    {"NotAnObject", Base::draft, [](Json &d) { d = Json::array(); }, kResponse},
};
INSTANTIATE_TEST_SUITE_P(Values, DraftWorkspaceRefusal, ::testing::ValuesIn(kValueCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Two rules broken at once: the earlier rule decides.
const RefusalCase kOrderCases[] = {
    {"RelationshipBeforeStructure", Base::draft,
     [](Json &d) {
         // The revision is null as well, which would give kResponse, so kRelationship shows that
         // parent and reason are judged before the structure.
         d["parentNoteId"] = "note-0";
         d["revision"] = nullptr;
     },
     kRelationship},
    {"ReasonTypeBeforeTarget", Base::addendum,
     [](Json &d) {
         // "bad target" has a space and would give kAddendum. The empty text shows that the type
         // of the reason is checked first.
         d["revisionReason"] = false;
         d["parentNoteId"] = "bad target";
     },
     ""},
    {"WarningsBeforeValidation", Base::draft,
     [](Json &d) {
         d["presentation"]["warningCodes"] = {"Bad"};
         d.erase("validation");
     },
     kWarnings},
    {"ProfileShapeBeforeContract", Base::draft,
     [](Json &d) {
         // A numeric LOINC code is a shape error, and the foreign schema version would be a
         // kContract. The shape of the profile is read first.
         d["presentation"]["profile"]["loincCode"] = 1;
         d["schemaVersion"] = "other-v1";
     },
     kResponse},
    {"ContractBeforeBillingVersion", Base::draft,
     [](Json &d) {
         // The MDM key does not fit a v1 revision, yet note version 0 decides: contract values
         // come before billing versions.
         d["noteVersion"] = 0;
         d["revision"]["billingMdmAttestation"] = nullptr;
     },
     kContract},
    {"BillingVersionBeforeFields", Base::draft,
     [](Json &d) {
         d["revision"]["billingMdmAttestation"] = nullptr;
         d["presentation"]["fields"] = nullptr;
     },
     kBillingVersion},
    {"MetadataBeforeCompleteness", Base::draft,
     [](Json &d) {
         // The new plan section has no field and would be kIncomplete, but field metadata is
         // checked before coverage.
         d["presentation"]["fields"][0]["initiallyVisible"] = nullptr;
         masterNote(d)["sections"]["plan"] = "Rest.";
     },
     kMetadata},
    {"CompletenessBeforeProfiles", Base::draft,
     [](Json &d) {
         // Adds an uncovered module item and a second version "1" profile; coverage of the note
         // decides before the profiles are compared.
         masterNote(d)["modules"]["vitals"]["pulse"] = "72";
         d["presentation"]["availableProfiles"].push_back(profile("1"));
     },
     kIncomplete},
    {"ProfileShapeBeforeAmbiguity", Base::draft,
     [](Json &d) {
         // The duplicate stands before the malformed entry in the list and still loses to it, so
         // the entries are all read for shape before any two are compared.
         d["presentation"]["availableProfiles"].push_back(profile("2"));
         d["presentation"]["availableProfiles"].push_back(7);
     },
     kResponse},
    {"AmbiguityBeforeUpgrade", Base::draft,
     [](Json &d) {
         // Version "9" is not listed and would be kUpgrade, but duplicates are looked for before
         // the upgrade target is searched.
         d["presentation"]["availableProfiles"].push_back(profile("1"));
         d["presentation"]["profileUpgrade"] = upgradeTo("9");
     },
     kAmbiguous},
    {"UpgradeBeforeSignOffSections", Base::draft,
     [](Json &d) {
         d["presentation"]["profileUpgrade"] = upgradeTo("9");
         d["presentation"]["signOffSections"] = nullptr;
     },
     kUpgrade},
    {"RequirementsBeforeImport", Base::import,
     [](Json &d) {
         // The id "plan" breaks the sign-off requirements, and the erased importReview would be
         // kInconsistentImport. Sign-off is settled before the import is looked at.
         d["validation"]["missingRequiredSectionIds"] = {"plan"};
         d["presentation"].erase("importReview");
     },
     kRequirements},
    {"ReviewReadBeforeConsistency", Base::import,
     [](Json &d) {
         // An ambient note may not carry an importReview, which would be kInconsistentImport. The
         // unsupported status wins, so the object is read in full before it is matched with the
         // note.
         d["captureMode"] = d["revision"]["sourceWorkflow"] = "ambient";
         review(d)["status"] = "mapped";
     },
     kUnsupportedImport},
    {"ImportBeforeSignature", Base::import,
     [](Json &d) {
         // Changes the hash in the plan's evidence and leaves its text alone, while an import row
         // does the reverse. Both give kRetained, so text and hash each have to agree. The
         // signature on an unsigned note is looked at only afterwards.
         plan(d)["evidence"]["retainedTextSha256"] = std::string(64, '0');
         d["signatureAppearance"] = test::signedSignatureAppearanceDocument();
     },
     kRetained},
    {"SignatureBeforeValues", Base::draft,
     [](Json &d) {
         // The blank encounter id would be kResponse; the signature rule runs before these plain
         // values are read.
         d["signatureAppearance"] = test::signedSignatureAppearanceDocument();
         d["encounterId"] = " ";
     },
     kUnsigned},
};
INSTANTIATE_TEST_SUITE_P(Order, DraftWorkspaceRefusal, ::testing::ValuesIn(kOrderCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Reads the unedited base and checks it member by member. This also pins the facts the tables rely
// on, such as note version 3, the order of the three fields and the current profile at version 1.
TEST(DraftWorkspaceReader, ReadsTheDocumentIntoItsRecord)
{
    const auto draft = CanonicalDraftWorkspace::fromJson(draftWorkspaceDocument());
    EXPECT_EQ(draft.noteId(), u"note-1"_s);
    EXPECT_EQ(draft.encounterId(), u"enc-1"_s);
    EXPECT_EQ(draft.patientId(), u"pat-1"_s);
    EXPECT_EQ(draft.organizationId(), u"org-1"_s);
    EXPECT_EQ(draft.noteVersion(), 3);
    EXPECT_EQ(draft.revisionId(), u"rev-3"_s);
    EXPECT_EQ(draft.revisionSchemaVersion(), u"master-note-revision-v1"_s);
    EXPECT_EQ(draft.parentRevisionId(), u"rev-2"_s);
    EXPECT_EQ(draft.status(), u"draft"_s);
    EXPECT_EQ(draft.captureMode(), u"ambient"_s);
    EXPECT_EQ(draft.placeholder(), u"Not documented"_s);
    // The key joins note type and version with "@", here progress_note and 1. It is a label and
    // not an identity, as a later test with two equal keys shows.
    EXPECT_EQ(draft.profile().key(), u"progress_note@1"_s);
    EXPECT_FALSE(draft.upgradeProfile());
    ASSERT_EQ(draft.availableProfiles().size(), 2);
    EXPECT_TRUE(draft.completeForSignOff());
    EXPECT_TRUE(draft.isEditable());
    EXPECT_FALSE(draft.isSigned());
    EXPECT_FALSE(draft.addendum());
    EXPECT_FALSE(draft.importReview());
    EXPECT_FALSE(draft.signatureAppearance());
    EXPECT_FALSE(draft.billingTime());
    EXPECT_FALSE(draft.billingMdm());
    EXPECT_EQ(draft.toString(), u"CanonicalDraftWorkspace"_s);

    ASSERT_EQ(draft.fields().size(), 3);
    const CanonicalClinicalField &subjective = draft.fields()[0];
    EXPECT_EQ(subjective.path, u"sections.subjective"_s);
    EXPECT_EQ(subjective.label, u"Subjective"_s);
    EXPECT_EQ(subjective.group, u"Clinical"_s);
    EXPECT_EQ(subjective.text, u"Cough for three days."_s);
    EXPECT_TRUE(subjective.initiallyVisible);
    EXPECT_TRUE(subjective.edited);
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    // The order of the references is part of the check.
    EXPECT_EQ(subjective.factRefs, (QStringList{u"fact-1"_s, u"fact-2"_s}));
    EXPECT_EQ(draft.fields()[1].text, u""_s); // an empty field is read
    EXPECT_FALSE(draft.fields()[1].edited);
    const CanonicalClinicalField &pressure = draft.fields()[2];
    EXPECT_EQ(pressure.path, u"modules.vitals.blood_pressure"_s);
    EXPECT_EQ(pressure.text, u"120/80"_s);
    EXPECT_FALSE(pressure.initiallyVisible);
    EXPECT_EQ(pressure.factRefs, QStringList{u"fact-3"_s});
}

TEST(DraftWorkspaceReader, ReadsTheRelationshipOfAnAddendum)
{
    // The spaces around the reason are trimmed before it is stored, so the record holds "Corrected
    // dose." alone.
    Json document = addendumDraftDocument("  Corrected dose.  ");
    auto draft = CanonicalDraftWorkspace::fromJson(document);
    ASSERT_TRUE(draft.addendum());
    EXPECT_EQ(draft.addendum()->targetNoteId(), u"note-0"_s);
    EXPECT_EQ(draft.addendum()->reason(), u"Corrected dose."_s);

    // A draft addendum may still lack its reason. It then reads as an empty string, so callers
    // have to test for empty text, not for an absent value.
    document.erase("revisionReason");
    draft = CanonicalDraftWorkspace::fromJson(document);
    ASSERT_TRUE(draft.addendum());
    EXPECT_EQ(draft.addendum()->reason(), u""_s);

    // The input has 2002 characters: a space, 2000 letters and a newline. Trimming leaves 2000,
    // which is accepted, while a table row with 2001 after trimming is refused.
    document["revisionReason"] = " " + std::string(2000, 'r') + "\n";
    EXPECT_EQ(CanonicalDraftWorkspace::fromJson(document).addendum()->reason().size(), 2000);
}

TEST(DraftWorkspaceReader, KeepsOnlyTheHistoryConflictOfSixteenWellFormedWarnings)
{
    Json document = draftWorkspaceDocument();
    // One string in braces makes an array with one element here, which the loop then extends.
    Json codes = {"history_conflict"};
    // Starts at 1 because the list already holds one code: 15 more make 16, and one further would
    // be refused. The added codes are unknown but well formed, so they are read and then left out
    // of warningCodes().
    for (int i = 1; i < 16; ++i)
        codes.push_back("future_code_" + std::to_string(i));
    document["presentation"]["warningCodes"] = codes;
    const auto draft = CanonicalDraftWorkspace::fromJson(document);
    EXPECT_EQ(draft.warningCodes(), QStringList{u"history_conflict"_s});
    EXPECT_TRUE(draft.hasHistoryConflictWarning());

    // Null stands for no warnings and is accepted, whereas a string in place of the list is
    // refused.
    document["presentation"]["warningCodes"] = nullptr;
    EXPECT_FALSE(CanonicalDraftWorkspace::fromJson(document).hasHistoryConflictWarning());
}

TEST(DraftWorkspaceReader, FindsTheUpgradeAmongTheAvailableProfiles)
{
    Json document = draftWorkspaceDocument();
    document["presentation"]["profileUpgrade"] = upgradeTo("2");
    const auto draft = CanonicalDraftWorkspace::fromJson(document);
    ASSERT_TRUE(draft.upgradeProfile());
    // The upgrade object itself carries no display text. The name checked below comes from the
    // listed profile with the same note type and version, so the reader has to look the target up.
    EXPECT_EQ(draft.upgradeProfile()->key(), u"progress_note@2"_s);
    EXPECT_EQ(draft.upgradeProfile()->display(), u"Progress note (2026)"_s);
}

TEST(DraftWorkspaceReader, ProfilesThatOnlyShareTheirJoinedKeyAreNotAmbiguous)
{
    // "a@b" + "c" and "a" + "b@c" join to the same text but are two templates.
    Json document = draftWorkspaceDocument();
    // These two replace the whole list, and neither is the note's current progress_note profile.
    // The document is still read, so the current profile need not be among the available ones.
    document["presentation"]["availableProfiles"] = {
        {{"noteTypeKey", "a@b"}, {"profileVersion", "c"}, {"display", "One"}, {"loincCode", "1"}},
        {{"noteTypeKey", "a"}, {"profileVersion", "b@c"}, {"display", "Two"}, {"loincCode", "1"}},
    };
    EXPECT_EQ(CanonicalDraftWorkspace::fromJson(document).availableProfiles().size(), 2);
}

TEST(DraftWorkspaceReader, NamesTheMissingSignOffItemsByTitle)
{
    Json document = draftWorkspaceDocument();
    // Gives the id a title, which is what missingSignOffItems() reports in place of the bare id.
    document["presentation"]["signOffSections"].push_back(
        {{"id", "assessment"}, {"title", "Assessment and plan"}});
    // Has to be false: a note marked complete that still lists something as required is refused as
    // inconsistent.
    document["validation"]["completeForSignOff"] = false;
    document["validation"]["missingRequiredSectionIds"] = {"assessment", "subjective"};
    // The entry is an object and not a name, and it still counts. A non-empty header list shows up
    // as the single item "Encounter details", whatever its entry holds.
    document["validation"]["missingRequiredHeaderFields"] = {Json::object()};
    const auto draft = CanonicalDraftWorkspace::fromJson(document);
    // Section titles follow the order of the ids in the validation, assessment before subjective,
    // and the header item comes last.
    EXPECT_EQ(draft.missingSignOffItems(),
              (QStringList{u"Assessment and plan"_s, u"Subjective"_s, u"Encounter details"_s}));
}

// Checks the reading side of the import tables: blocks keep their order and their list of paths as
// given, the same order that the revision's plan is compared with.
TEST(DraftWorkspaceReader, ReadsThePassagesStillToPlace)
{
    const auto draft = CanonicalDraftWorkspace::fromJson(importReviewDraftDocument());
    ASSERT_TRUE(draft.importReview());
    const CanonicalImportReview &review = *draft.importReview();
    EXPECT_EQ(review.retainedText(), u"Cough for three days. BP 120/80."_s);
    ASSERT_EQ(review.blocks().size(), 2);
    EXPECT_EQ(review.blocks()[0].id, u"block-1"_s);
    EXPECT_EQ(review.blocks()[0].title, u"Subjective"_s);
    EXPECT_EQ(review.blocks()[1].title, u"Retained draft"_s);
    EXPECT_EQ(review.blocks()[1].fieldPaths,
              (QStringList{u"modules.vitals.blood_pressure"_s, u"sections.assessment"_s}));
}

// The statements sit in the revision while the billing blocks sit at the top of the document, so
// the reader has to pass each block the matching one.
TEST(DraftWorkspaceReader, HandsEachBillingBlockItsStatement)
{
    Json document = test::billedDraftDocument();
    auto draft = CanonicalDraftWorkspace::fromJson(document);
    ASSERT_TRUE(draft.billingTime());
    ASSERT_TRUE(draft.billingMdm());
    EXPECT_TRUE(draft.billingTime()->attestation());
    EXPECT_TRUE(draft.billingMdm()->attestation());

    // A first revision may carry billing blocks without statement keys.
    document["revision"]["schemaVersion"] = "master-note-revision-v1";
    // The keys are erased, not set to null, because a v1 revision is refused for a statement key
    // even when its value is null.
    document["revision"].erase("billingTimeAttestation");
    document["revision"].erase("billingMdmAttestation");
    document["billingTime"] = test::billingTimeWorkspace();
    document["billingMdm"] = test::billingMdmWorkspace();
    draft = CanonicalDraftWorkspace::fromJson(document);
    ASSERT_TRUE(draft.billingTime());
    EXPECT_FALSE(draft.billingTime()->attestation());
    EXPECT_FALSE(draft.billingMdm()->attestation());
}

// Billing errors keep the wording of the block's own reader. The expected text is taken by calling
// that reader directly with the same block and statement, so it is not spelled out here and can
// change there freely.
TEST(DraftWorkspaceReader, PassesBillingRefusalsThrough)
{
    Json document = test::billedDraftDocument();
    document["billingMdm"]["schemaVersion"] = "billing-mdm-workspace-v9";
    const std::string mdm = refusalOf(document);
    // Makes sure that a refusal took place, so the comparison that follows cannot pass on two
    // successful reads.
    EXPECT_NE(mdm, "(read)");
    EXPECT_EQ(mdm, test::readOutcome([&] {
                  BillingMdmWorkspace::fromJson(document["billingMdm"],
                                                document["revision"]["billingMdmAttestation"]);
              }));
    // The time block is read before the MDM block.
    document["billingTime"]["schemaVersion"] = "billing-time-workspace-v9";
    // The MDM block still has its unsupported version from above, so both blocks are broken now
    // and the text of the time block has to win.
    EXPECT_EQ(refusalOf(document), test::readOutcome([&] {
                  BillingTimeWorkspace::fromJson(document["billingTime"],
                                                 document["revision"]["billingTimeAttestation"]);
              }));
}

// The counterpart to the refusal of a signature on a draft: once the note is signed, the signature
// is read, and the note is no longer editable.
TEST(DraftWorkspaceReader, ReadsTheSignatureOfASignedNote)
{
    const auto draft = CanonicalDraftWorkspace::fromJson(test::signedDraftDocument(draftWorkspaceDocument()));
    EXPECT_TRUE(draft.isSigned());
    EXPECT_FALSE(draft.isEditable());
    ASSERT_TRUE(draft.signatureAppearance());
    EXPECT_EQ(draft.signatureAppearance()->displayName, u"Dr. Example Clinician"_s);
}

// Shows that size alone is no reason for a refusal. Index 59 is the last of the 60 fields, and its
// 16 * 1024 = 16384 characters have to arrive uncut.
TEST(DraftWorkspaceReader, AcceptedLargeDraftCoversEveryPath)
{
    const auto draft = CanonicalDraftWorkspace::fromJson(test::largeDraftDocument(60, 16 * 1024));
    ASSERT_EQ(draft.fields().size(), 60);
    EXPECT_EQ(draft.fields()[59].text.size(), 16 * 1024);
}

} // namespace
} // namespace np
