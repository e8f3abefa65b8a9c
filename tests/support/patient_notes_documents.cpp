/*
 * Builds the JSON documents of one test patient's notes: list pages, draft views, signed
 * snapshots, exports and exchange replies. Small builders feed larger ones: a list item goes into
 * an entry, entries go into a page, and the identity from signedNoteBindingJson goes into export
 * and exchange documents as their snapshot. The functions keep no state, so the same arguments
 * give the same document. Ids shared through the header's constants are what make separately built
 * documents agree. The ordered JSON type keeps keys in the order written here.
 */
#include "tests/support/patient_notes_documents.h"

#include <QCryptographicHash>

namespace np::test {

using Json = nlohmann::ordered_json;

Json patientNoteListItemJson(const std::string &noteId, const std::string &status,
                             const std::optional<std::string> &documentedAt)
{
    // The key documentedAt is present even without a time, with an explicit null. Both arms of the
    // conditional are wrapped in Json because a string and nullptr have no common type.
    return Json{{"noteId", noteId},
                {"authorId", "author-1"},
                {"authorLabel", "Dr. Ada Quill"},
                {"title", "Progress note"},
                {"documentedAt", documentedAt ? Json(*documentedAt) : Json(nullptr)},
                {"mine", false},
                {"status", status}};
}

// The status feeds both the row and the lifecycle flag, so the two agree: "enteredInError" sets
// the flag, while "signed" and "amended" leave it false. The superseded flag stays false whatever
// the status.
Json signedEntryJson(const std::string &noteId, const std::string &status)
{
    return Json{{"kind", "signed"},
                {"listItem", patientNoteListItemJson(noteId, status)},
                {"canonicalDraft", nullptr},
                {"lifecycle", {{"enteredInError", status == "enteredInError"}, {"superseded", false}}}};
}

// The note id is written into the row and the draft from the one argument, so they match. The row
// keeps the default documentation time, unlike the row of a legacy draft.
Json canonicalDraftEntryJson(const std::string &noteId)
{
    return Json{{"kind", "canonicalDraft"},
                {"listItem", patientNoteListItemJson(noteId, "draft")},
                {"canonicalDraft",
                 {{"noteId", noteId},
                  {"patientId", kNotesPatientId},
                  {"encounterId", "enc-11"},
                  {"organizationId", kNotesOrganizationId},
                  {"profileId", "progress-note"},
                  {"profileVersion", "2026.1"},
                  {"noteVersion", 3},
                  {"revisionId", "rev-31"}}}};
}

Json legacyDraftEntryJson(const std::string &noteId, const std::optional<std::string> &captureMode)
{
    // The time is passed as nullopt on purpose: leaving the argument out would give the row the
    // default time instead of null.
    return Json{{"kind", "legacyDraft"},
                {"listItem", patientNoteListItemJson(noteId, "draft", std::nullopt)},
                {"legacyDraft",
                 {{"noteId", noteId},
                  {"patientId", kNotesPatientId},
                  {"organizationId", kNotesOrganizationId},
                  {"noteVersion", 4},
                  {"captureMode", captureMode ? Json(*captureMode) : Json(nullptr)}}}};
}

Json patientNotesPageJson(const Json &entries, const Json &nextCursor)
{
    return Json{{"schemaVersion", "patient-notes-workspace-v1"},
                {"patientId", kNotesPatientId},
                {"organizationId", kNotesOrganizationId},
                {"asOf", "2026-03-05T10:00:00.000Z"},
                {"entries", entries},
                {"nextCursor", nextCursor}};
}

// Works in two passes: it first builds the entries with their short titles, then measures the page
// and spreads the missing bytes over the titles.
Json largePatientNotesPageJson(int entryCount, std::size_t targetBytes)
{
    Json entries = Json::array();
    for (int index = 0; index < entryCount; ++index) {
        const std::string noteId = "note-" + std::to_string(index);
        // The remainder by 3 picks the kind and the parity picks the variant. Index 0 is signed, 3
        // amended and 6 signed again; index 2 is a legacy draft captured as "ambient", and index 5
        // one with a null capture mode.
        switch (index % 3) {
        case 0:
            entries.push_back(signedEntryJson(noteId, index % 2 == 0 ? "signed" : "amended"));
            break;
        case 1:
            entries.push_back(canonicalDraftEntryJson(noteId));
            break;
        default:
            entries.push_back(legacyDraftEntryJson(
                noteId, index % 2 == 0 ? std::optional<std::string>("ambient") : std::nullopt));
            break;
        }
        // The remainders keep the timestamp well formed: months run from 01 to 09, days from 10 to
        // 19 and minutes from 10 to 59. Index 12 gives 2026-04-12T08:22:00.000Z. This also
        // replaces the null time of legacy drafts, and the times do not rise steadily with the
        // index.
        entries.back()["listItem"]["documentedAt"] = "2026-0" + std::to_string(1 + index % 9) + "-1"
                                                     + std::to_string(index % 10)
                                                     + "T08:" + std::to_string(10 + index % 50) + ":00.000Z";
    }
    Json page = patientNotesPageJson(entries, "cursor_next-page");
    const std::size_t base = page.dump().size();
    // Both conditions guard the division below: the unsigned subtraction would wrap if the page
    // were already larger than the target, and an empty page would divide by zero. In either case
    // the page is returned unpadded.
    if (targetBytes > base && entryCount > 0) {
        // The new title's fixed text adds a few bytes per entry that the division leaves out, so
        // the result is close to the target, not equal to it. With a base of 4000, a target of
        // 10000 and 10 entries, the pad is 600.
        const std::size_t pad = (targetBytes - base) / std::size_t(entryCount);
        // The loop changes the copy of the entries inside the page; the local array is no longer
        // used. The accented letter puts text outside ASCII into each title.
        for (auto &entry : page["entries"])
            entry["listItem"]["title"] = "Progress note " + std::string(pad, 'x') + " (é)";
    }
    return page;
}

// The ids, fingerprint and version 5 must stay equal to those in signedNoteBindingJson, which
// describes the same note in flat form.
Json signedNoteSnapshotJson(const std::string &content, const std::string &status)
{
    return Json{{"schemaVersion", "patient-signed-note-snapshot-v1"},
                {"noteId", kSignedNoteId},
                {"patientId", kNotesPatientId},
                {"organizationId", kNotesOrganizationId},
                {"revisionId", kSignedRevisionId},
                {"contentFingerprint", kSignedContentFingerprint},
                {"content", content},
                {"signedAt", "2026-03-04T05:06:07Z"},
                {"source",
                 {{"patientId", kNotesPatientId},
                  {"organizationId", kNotesOrganizationId},
                  {"captureMode", "dictation"},
                  {"noteVersion", 5}}},
                {"status", status},
                {"lifecycle", {{"enteredInError", status == "enteredInError"}, {"superseded", false}}}};
}

// Unlike the snapshot builder, this takes the flags as given and does not derive them from the
// status. For a note entered in error, pass both the status and the flag.
Json signedNoteBindingJson(const std::string &status, bool enteredInError, bool superseded)
{
    return Json{{"noteId", kSignedNoteId},
                {"patientId", kNotesPatientId},
                {"organizationId", kNotesOrganizationId},
                {"revisionId", kSignedRevisionId},
                {"contentFingerprint", kSignedContentFingerprint},
                {"sourcePatientId", kNotesPatientId},
                {"sourceOrganizationId", kNotesOrganizationId},
                {"noteVersion", 5},
                {"status", status},
                {"enteredInError", enteredInError},
                {"superseded", superseded}};
}

// The route and the note repeat the id, patient, capture mode and version 4, so a change to one
// side needs the same change on the other.
Json legacyDraftViewJson(const std::string &captureMode)
{
    return Json{{"schemaVersion", "patient-legacy-draft-view-v1"},
                {"route",
                 {{"noteId", "note-legacy-1"},
                  {"patientId", kNotesPatientId},
                  {"organizationId", kNotesOrganizationId},
                  {"noteVersion", 4},
                  {"captureMode", captureMode}}},
                {"note",
                 {{"id", "note-legacy-1"},
                  {"patientId", kNotesPatientId},
                  {"encounterId", "enc-9"},
                  {"authorUserId", "author-1"},
                  {"content", ""},
                  {"createdAt", "2026-03-01T09:15:00.000+01:00"},
                  {"status", "draft"},
                  {"setting", "outpatient"},
                  {"intent", "H&P"},
                  {"captureMode", captureMode},
                  {"revisionType", "original"},
                  {"version", 4}}}};
}

std::string base64Of(const QByteArray &bytes)
{
    return bytes.toBase64().toStdString();
}

std::string sha256HexOf(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString();
}

// The hash is taken over the raw content, not over its base64 text, so a reader has to decode
// before comparing. A format other than "pdf" gets the plain text type.
Json signedNoteExportJson(const std::string &format, const QByteArray &content, bool includeIdentifiers,
                          const Json &binding)
{
    return Json{{"schemaVersion", "patient-signed-note-export-v1"},
                {"snapshot", binding},
                {"format", format},
                {"mimeType", format == "pdf" ? "application/pdf" : "text/plain"},
                {"includeIdentifiers", includeIdentifiers},
                {"contentSha256", sha256HexOf(content)},
                {"contentBase64", base64Of(content)}};
}

// The fingerprint is fixed, so artifacts with different generation ids still share the same input.
Json signedExchangeArtifactJson(const std::string &generationId)
{
    return Json{{"generationId", generationId},
                {"inputFingerprint", "3a7bd3e2360a3d29eea436fcfb7e44c735d117c42d1c1835420b6b9942dd4f1b"}};
}

// The four keys are written even when their values are null, so a channel has the same shape in
// each state.
Json signedExchangeChannelJson(const std::string &state, const Json &artifact, const Json &retry,
                               const Json &reasonCode)
{
    return Json{{"state", state}, {"artifact", artifact}, {"retry", retry}, {"reasonCode", reasonCode}};
}

Json signedExchangeStatusJson(const Json &fhir, const Json &ccda, const Json &binding)
{
    return Json{{"schemaVersion", "signed-note-exchange-v1"},
                {"snapshot", binding},
                {"channels", {{"fhir", fhir}, {"ccda", ccda}}}};
}

Json signedExchangeRetryJson(const std::string &kind, const Json &binding)
{
    return Json{{"schemaVersion", "signed-note-exchange-retry-v1"},
                {"snapshot", binding},
                {"kind", kind},
                {"queued", true},
                {"replayed", false}};
}

// Follows the signed note export, but adds the artifact and has no includeIdentifiers key. A
// format other than "fhir" gets the XML type.
Json signedExchangeExportJson(const std::string &format, const QByteArray &content, const Json &artifact,
                              const Json &binding)
{
    return Json{{"schemaVersion", "signed-note-exchange-export-v1"},
                {"snapshot", binding},
                {"format", format},
                {"mimeType", format == "fhir" ? "application/fhir+json" : "application/xml"},
                {"artifact", artifact},
                {"contentSha256", sha256HexOf(content)},
                {"contentBase64", base64Of(content)}};
}

} // namespace np::test
