/*
 * Builds JSON documents in memory as test data. draftWorkspaceDocument() is the base: the
 * addendum, import review, billed and large variants start from a fresh copy of it and overwrite
 * the keys that differ, while the signed and billing successor builders derive theirs from a
 * document the caller passes in. The results are plain values and the builders share only
 * constants, so a caller can change one document without affecting the next call. A change to the
 * base reaches its variants too, except where they overwrite it.
 */
#include "tests/support/draft_documents.h"

#include "tests/support/billing_documents.h"

namespace np::test {
namespace {

using Json = nlohmann::ordered_json;

// Fixed text, not computed from the master note, so a variant that replaces the sections still
// carries the same value.
const char kFingerprint[] = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
// Goes into both the import plan and the presentation of an import review draft, so that the two
// agree.
const char kRetainedSha[] = "fedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210";

Json profile(const std::string &version, const std::string &display)
{
    return {{"noteTypeKey", "progress_note"},
            {"profileVersion", version},
            {"display", display},
            {"loincCode", "11506-3"}};
}

Json field(const std::string &path, const std::string &label, bool visible)
{
    return {{"path", path}, {"label", label}, {"group", "Clinical"}, {"initiallyVisible", visible}};
}

} // namespace

Json draftWorkspaceDocument()
{
    // Several values have to agree across the blocks. The paths under "fields" name places in
    // "masterNote", "factRefs" and "moduleFactRefs" mirror the keys of "sections" and "modules",
    // and profile version "1" stands in the revision, the presentation and the validation. Empty
    // lists are written as Json::array() because empty braces would not give an array.
    return {
        {"schemaVersion", "canonical-draft-workspace-v1"},
        {"noteId", "note-1"},
        {"encounterId", "enc-1"},
        {"patientId", "pat-1"},
        {"organizationId", "org-1"},
        {"noteVersion", 3},
        {"status", "draft"},
        {"captureMode", "ambient"},
        {"revisionType", "original"},
        {"parentNoteId", nullptr},
        {"revision",
         {{"schemaVersion", "master-note-revision-v1"},
          {"masterNoteSchemaVersion", "2026-09-01"},
          {"noteId", "note-1"},
          {"sourceWorkflow", "ambient"},
          {"profile", {{"noteTypeKey", "progress_note"}, {"profileVersion", "1"}}},
          {"revisionId", "rev-3"},
          {"parentRevisionId", "rev-2"},
          {"contentFingerprint", kFingerprint},
          {"masterNote",
           {{"sections", {{"subjective", "Cough for three days."}, {"assessment", ""}}},
            {"modules", {{"vitals", {{"blood_pressure", "120/80"}}}}},
            {"factRefs", {{"subjective", {"fact-1", "fact-2"}}, {"assessment", Json::array()}}},
            {"moduleFactRefs", {{"vitals", {{"blood_pressure", {"fact-3"}}}}}}}},
          {"clinicalEdits", {{"sections.subjective", true}}}}},
        {"presentation",
         {{"schemaVersion", "canonical-workspace-presentation-v1"},
          {"profile", profile("1", "Progress note")},
          {"availableProfiles", {profile("1", "Progress note"), profile("2", "Progress note (2026)")}},
          {"profileUpgrade", nullptr},
          {"fields",
           {field("sections.subjective", "Subjective", true),
            field("sections.assessment", "Assessment", true),
            field("modules.vitals.blood_pressure", "Blood pressure", false)}},
          {"signOffSections",
           {{{"id", "subjective"}, {"title", "Subjective"}},
            {{"id", "assessment"}, {"title", "Assessment"}}}},
          {"placeholder", "Not documented"},
          {"warningCodes", Json::array()}}},
        {"validation",
         {{"noteTypeKey", "progress_note"},
          {"profileVersion", "1"},
          {"mode", "sign-off"},
          {"completeForSignOff", true},
          {"missingRequiredSectionIds", Json::array()},
          {"missingRequiredHeaderFields", Json::array()}}},
    };
}

Json addendumDraftDocument(const std::string &reason)
{
    Json document = draftWorkspaceDocument();
    document["revisionType"] = "addendum";
    // The addendum keeps its own id "note-1"; only the parent points at the amended note.
    document["parentNoteId"] = "note-0";
    document["revisionReason"] = reason;
    return document;
}

Json importReviewDraftDocument()
{
    Json document = draftWorkspaceDocument();
    // The workflow stands both on the workspace and in the revision, so the two change together.
    document["captureMode"] = "transient_conversion";
    document["revision"]["sourceWorkflow"] = "transient_conversion";
    // The texts of the two blocks below, joined by one space. Change a block and this text
    // together, or the passages no longer add up to what was retained.
    const std::string retained = "Cough for three days. BP 120/80.";
    const Json unresolved = {
        {{"id", "block-1"}, {"text", "Cough for three days."}, {"fieldPaths", {"sections.subjective"}}},
        {{"id", "block-2"},
         {"text", "BP 120/80."},
         {"fieldPaths", {"modules.vitals.blood_pressure", "sections.assessment"}}},
    };
    document["revision"]["importedDraft"] = {
        {"state", "needs_mapping"},
        {"plan",
         {{"evidence", {{"retainedText", retained}, {"retainedTextSha256", kRetainedSha}}},
          {"unresolved", unresolved}}},
    };
    // A copy, so that the section id is added to the presentation's blocks while the plan's stay
    // without it. Only the first block gets one; the second, with two candidate paths, has none.
    Json blocks = unresolved;
    blocks[0]["profileSectionId"] = "subjective";
    document["presentation"]["importReview"] = {
        {"status", "needs_mapping"},
        {"retainedText", retained},
        {"retainedTextSha256", kRetainedSha},
        {"unresolved", blocks},
    };
    // The base is complete for sign-off, so the flag has to be turned off along with adding the
    // code. The lists of missing sections and header fields stay empty: the open mapping alone
    // holds the note back.
    document["validation"]["completeForSignOff"] = false;
    document["validation"]["code"] = "MASTER_NOTE_IMPORT_MAPPING_REQUIRED";
    return document;
}

Json signedDraftDocument(const Json &reviewed)
{
    Json document = reviewed;
    document["status"] = "final";
    // Version 3 becomes 4. `reviewed` must already hold a numeric "noteVersion", since the const
    // operator[] does not add a missing key. The revision block is carried over unchanged.
    document["noteVersion"] = reviewed["noteVersion"].get<long long>() + 1;
    document["signatureAppearance"] = signedSignatureAppearanceDocument();
    return document;
}

Json billingSuccessorDocument(const Json &previous)
{
    Json document = previous;
    document["noteVersion"] = previous["noteVersion"].get<long long>() + 1;
    // Both ids are read from `previous`, so the order of these two lines does not matter. From
    // "rev-3" the parent becomes "rev-3" and the new id "rev-3-billing"; a second successor gets
    // "rev-3-billing-billing", so a chain keeps distinct ids.
    document["revision"]["parentRevisionId"] = previous["revision"]["revisionId"];
    document["revision"]["revisionId"] = previous["revision"]["revisionId"].get<std::string>() + "-billing";
    return document;
}

Json billedDraftDocument()
{
    Json document = draftWorkspaceDocument();
    document["revision"]["schemaVersion"] = "master-note-revision-v3";
    // The statements in the revision and those inside the billing workspaces come from the same
    // two builders, which keeps both places in step.
    document["revision"]["billingTimeAttestation"] = billingTimeAttestation();
    document["revision"]["billingMdmAttestation"] = billingMdmAttestation();
    document["billingTime"] = billingTimeWorkspace(billingTimeAttestation());
    document["billingMdm"] = billingMdmWorkspace(billingMdmAttestation());
    return document;
}

// Neither argument may be negative: a negative `fieldBytes` would turn into a huge size and make
// the string constructor throw. Zero fields give empty sections, and zero bytes give empty texts.
Json largeDraftDocument(int fieldCount, int fieldBytes)
{
    Json document = draftWorkspaceDocument();
    Json sections = Json::object();
    Json factRefs = Json::object();
    Json fields = Json::array();
    for (int i = 0; i < fieldCount; ++i) {
        std::string key = "section_";
        // Spells the index in letters, last letter first, counting a to z and then two letters: 0
        // gives "section_a", 25 "section_z", 26 "section_aa" and 27 "section_ba". The "- 1" keeps
        // the keys unique; a repeated key would overwrite a section while still adding a second
        // field for it.
        for (int n = i; n >= 0; n = n / 26 - 1)
            key.push_back(char('a' + n % 26));
        std::string text(std::size_t(fieldBytes), 'x');
        // Puts a space at offsets 0, 64, 128 and so on, which leaves runs of at most 63 letters.
        // The length stays exactly `fieldBytes`, because characters are replaced and not inserted.
        for (std::size_t at = 0; at < text.size(); at += 64)
            text[at] = ' ';
        sections[key] = std::move(text);
        // The braces make this an array with one fact id, the same shape as in the base document.
        factRefs[key] = {"fact-" + std::to_string(i)};
        fields.push_back(field("sections." + key, "Section " + std::to_string(i), true));
    }
    document["revision"]["masterNote"] = {{"sections", std::move(sections)},
                                          {"modules", Json::object()},
                                          {"factRefs", std::move(factRefs)},
                                          {"moduleFactRefs", Json::object()}};
    // The base's edit mark and sign-off sections name "subjective" and "assessment", which no
    // longer exist here, so both are emptied.
    document["revision"]["clinicalEdits"] = Json::object();
    document["presentation"]["fields"] = std::move(fields);
    document["presentation"]["signOffSections"] = Json::array();
    return document;
}

Json signedSignatureAppearanceDocument()
{
    return {{"schemaVersion", "clinician-signature-snapshot-v1"},
            {"ownerUserId", "user-1"},
            {"practitionerId", "practitioner-1"},
            {"preferenceVersion", 4},
            {"displayName", "Dr. Example Clinician"},
            {"credentials", "MD"},
            {"image", nullptr}};
}

// Only the id, the title and the authorship depend on the index: even ones are "mine", odd ones
// "care_team". The dates are the same for all candidates, so they give no order.
Json addendumTargetDocument(int index)
{
    return {{"noteId", "target-" + std::to_string(index)},
            {"documentedAt", "2026-03-01T08:00:00.000Z"},
            {"signedAt", "2026-03-02T09:30:00.000Z"},
            {"title", "Progress note " + std::to_string(index)},
            {"authorship", index % 2 ? "care_team" : "mine"},
            {"revisionType", "original"},
            {"eligible", true},
            {"familyVersion", 1}};
}

Json addendumTargetsDocument(int notes, const std::string &cursor)
{
    Json list = Json::array();
    for (int i = 0; i < notes; ++i)
        list.push_back(addendumTargetDocument(i));
    Json document = {{"schemaVersion", "canonical-addendum-targets-v1"},
                     {"noteId", "note-9"},
                     {"patientId", "pat-1"},
                     {"organizationId", "org-1"},
                     {"asOf", "2026-03-04T05:06:07.089Z"},
                     {"notes", std::move(list)}};
    // The key is present even on the last page, where it is null. Both branches are wrapped in
    // Json because the conditional operator needs one common type.
    document["nextCursor"] = cursor.empty() ? Json(nullptr) : Json(cursor);
    return document;
}

} // namespace np::test
