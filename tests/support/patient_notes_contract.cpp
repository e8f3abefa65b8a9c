/*
 * Serves a patient's note list, single notes, signed exports, FHIR and C-CDA exchange, and
 * corrections, over data that other contracts hold. notesOf rebuilds the list on each request from
 * the workspace, encounters and dictation contracts plus three fixed notes; find and findAnywhere
 * search that result. Handlers below a patient's path call refuse first and then dereference the
 * caller and the note without another check. The state kept here is what the sources do not know:
 * corrected notes, exchange channels by note id and a pending redirect. Clients send back a signed
 * note's binding, and one that no longer matches is answered 409.
 */
#include "tests/support/patient_notes_contract.h"

#include "tests/support/contract_backend.h"
#include "tests/support/contract_control.h"
#include "tests/support/dictation_contract.h"
#include "tests/support/encounters_contract.h"
#include "tests/support/workspace_contract.h"

#include <QCryptographicHash>
#include <QRegularExpression>

#include <algorithm>
#include <string>

namespace np::test {

namespace {

// ISO 8601 with whole seconds, as the list answers it.
QString withoutMilliseconds(const QString &instant)
{
    // "2026-01-05T09:00:00.000Z" loses its last five characters and gets the "Z" back:
    // "2026-01-05T09:00:00Z". An instant with any other fraction, such as ".250Z", is returned as
    // it came.
    return instant.endsWith(QLatin1String(".000Z")) ? instant.chopped(5) + QLatin1Char('Z') : instant;
}

using Json = nlohmann::ordered_json;

// refuse compares the organizationId of the query with this value, so a request for any other
// organization ends in 403.
const QString kOrganization = QStringLiteral("org-demo");
// Both the author given to most notes and the holder of a token by default, which is why "mine"
// comes out true for them.
const QString kClinician = QStringLiteral("demo-clinician");
const QString kClinicianLabel = QStringLiteral("Dr. Demo Clinician");
// Carries milliseconds on purpose of its uses as createdAt; it is not passed through
// withoutMilliseconds there.
const char *const kCreated = "2026-01-05T09:00:00.000Z";
// The order here is the order in which the exchange answers name their channels. channelsOf has to
// create an entry for each of these keys.
const char *const kKinds[] = {"fhir", "ccda"};

// nlohmann/json expects its strings in UTF-8, which is what toStdString produces; text in another
// encoding would make dump throw.
std::string utf8(const QString &text)
{
    return text.toStdString();
}

// An absent value is written as an explicit null, so the key stays in the answer and clients see
// the same set of fields either way.
Json textOrNull(const std::optional<QString> &text)
{
    return text ? Json(utf8(*text)) : Json(nullptr);
}

// Lower-case hex of the digest, 64 characters. It serves both as the fingerprint of a note's text
// and as the checksum of exported bytes.
QString sha256Hex(QByteArrayView bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// The code is given twice, at the top level and inside "error", so a client that reads either
// place finds it: {"code": X, "error": {"code": X, "message": ...}}.
ContractReply failure(int status, const char *code, const char *message)
{
    return ContractReply::json(status, {{"code", code}, {"error", {{"code", code}, {"message", message}}}});
}

// A missing key, a null and a value that is not a string all come back as an empty QString.
// Callers that must tell these apart have to look at the JSON themselves.
QString textOf(const Json &object, const char *key)
{
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? QString::fromStdString(found->get<std::string>())
                                                       : QString();
}

// The wire status of the notes list for a status of the older notes.
QString listStatusOf(const QString &status)
{
    if (status == QLatin1String("draft"))
        return QStringLiteral("draft");
    if (status == QLatin1String("amended"))
        return QStringLiteral("amended");
    // Older notes are accepted with either spelling, underscore or hyphen; the list uses a single
    // one.
    if (status == QLatin1String("entered_in_error") || status == QLatin1String("entered-in-error"))
        return QStringLiteral("enteredInError");
    // Whatever is not named above counts as signed, including a missing status, which textOf hands
    // over as empty text.
    return QStringLiteral("signed");
}

// The text of an older note: its sections, one a line.
QString legacyContent(const Json &note)
{
    // Sections follow the order of the document, and values that are not strings are passed over.
    // An empty section still adds a blank line here, unlike the workspace notes in notesOf.
    // Without a structured_data object the text is empty.
    QStringList lines;
    const auto structured = note.find("structured_data");
    if (structured != note.end() && structured->is_object()) {
        for (const auto &item : structured->items()) {
            if (item.value().is_string())
                lines << QString::fromStdString(item.value().get<std::string>());
        }
    }
    return lines.join(QLatin1Char('\n'));
}

// A small PDF whose page shows the note's first line, padded with a comment
// to `size` bytes when that is larger.
QByteArray pdfOf(const QString &content, qsizetype size)
{
    // Just the first line is drawn, and characters that Latin-1 lacks are replaced in the
    // conversion, so the page is no faithful copy of the note.
    QByteArray line = content.section(QLatin1Char('\n'), 0, 0).toLatin1();
    // Backslashes must be escaped first; done last, the step would double the ones just put before
    // the parentheses. "a(b)" becomes "a\(b\)", which keeps the PDF string from ending early.
    line.replace('\\', "\\\\").replace('(', "\\(").replace(')', "\\)");
    // Built after the escaping because /Length below takes the size of this finished stream.
    const QByteArray stream = "BT /F1 12 Tf 72 720 Td (" + line + ") Tj ET";
    QByteArray pdf = "%PDF-1.4\n"
                     "1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
                     "2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj\n"
                     "3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
                     "/Resources << /Font << /F1 5 0 R >> >> >> endobj\n"
                     "4 0 obj << /Length "
                     + QByteArray::number(stream.size()) + " >> stream\n" + stream
                     + "\nendstream endobj\n"
                       "5 0 obj << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> endobj\n"
                       "trailer << /Root 1 0 R >>\n";
    // Padding starts once there is room for at least one filler character between the comment
    // sign, the line break and the closing marker. Below that the size is ignored, so the default
    // document simply comes out at its own length.
    if (size > pdf.size() + 8) {
        pdf += '%';
        // The 7 bytes kept back are the line break and the six of "%%EOF\n", so the file ends at
        // exactly `size`. With 600 bytes so far and a size of 1000, the "%" makes 601, 392 fillers
        // make 993, the line break 994 and the marker 1000.
        pdf += QByteArray(size - pdf.size() - 7, 'x');
        pdf += '\n';
    }
    pdf += "%%EOF\n";
    return pdf;
}

bool isCursor(const QString &cursor)
{
    // A cursor is "p" and a list position from 1 to 999999 without leading zeros, so "p0" and
    // "p007" are refused. Six digits at most also mean that the number always fits the conversion
    // in page. The pattern is compiled once and shared by later calls.
    static const QRegularExpression pattern(QStringLiteral("^p([1-9][0-9]{0,5})$"));
    return pattern.match(cursor).hasMatch();
}

} // namespace

// The encounters contract is held weakly and locked at each use, so its notes drop out of the list
// once it is gone. The workspace is dereferenced without a check in notesOf and has to be given;
// the dictation contract may be null.
PatientNotesContract::PatientNotesContract(std::shared_ptr<WorkspaceContract> workspace,
                                           std::shared_ptr<EncountersContract> encounters,
                                           std::shared_ptr<DictationContract> dictation)
    : m_workspace(std::move(workspace))
    , m_encounters(encounters)
    , m_dictation(std::move(dictation))
    , m_tokenHolder([](const QString &token) -> std::optional<QString> {
        // An empty token has no holder and leads to 401. Any other token belongs to the demo
        // clinician until setTokenHolder replaces this function.
        if (token.isEmpty())
            return std::nullopt;
        return kClinician;
    })
{
    // Fixed signed notes of patient-1 that no other contract holds. The revision id is built from
    // the note id, "pn-superseded-v2" for example, and agrees with noteVersion 2; both go into the
    // binding, so they have to be changed together.
    const auto extra = [](const char *id, const char *status, const char *title, const char *content) {
        Note note;
        note.noteId = QString::fromLatin1(id);
        note.patientId = QStringLiteral("patient-1");
        note.organizationId = kOrganization;
        note.encounterId = QStringLiteral("enc-old-1");
        note.kind = QStringLiteral("signed");
        note.status = QString::fromLatin1(status);
        note.title = QString::fromLatin1(title);
        note.authorId = kClinician;
        note.authorLabel = kClinicianLabel;
        note.documentedAt = QStringLiteral("2025-08-01T09:00:00Z");
        note.signedAt = QStringLiteral("2025-08-01T09:30:00Z");
        note.noteVersion = 2;
        note.captureMode = QStringLiteral("manual");
        note.revisionId = note.noteId + QStringLiteral("-v2");
        note.content = QString::fromLatin1(content);
        note.createdAt = QString::fromLatin1(kCreated);
        return note;
    };
    Note colleague = extra("pn-colleague-note", "signed", "Consult note: cardiology",
                           "Cardiology consult: no structural disease on echo.");
    // Another author than the demo clinician, so entryOf answers "mine": false for it. The later
    // date puts this note ahead of the other two fixed notes.
    colleague.authorId = QStringLiteral("colleague-clinician");
    colleague.authorLabel = QStringLiteral("Dr. Colleague");
    colleague.documentedAt = QStringLiteral("2026-01-04T18:00:00Z");
    m_extra << colleague;
    // Its kind stays "signed" while the status says entered in error: the snapshot can still be
    // read, but exchange and a further correction are refused with 409.
    m_extra << extra("pn-entered-in-error", "enteredInError", "Progress note: wrong patient",
                     "Written for another patient; entered in error.");
    Note superseded =
        extra("pn-superseded", "amended", "Progress note: amended", "Amended: medication list corrected.");
    // The flag, not the status "amended", is what makes the exchange routes refuse this note. An
    // amended older note without the flag can still be exchanged.
    superseded.superseded = true;
    superseded.documentedAt = QStringLiteral("2025-06-10T08:00:00Z");
    m_extra << superseded;
}

// Used for requests and for registering routes alike: install passes "{patientId}" where a test
// passes a real id, so both sides agree on the address.
QString PatientNotesContract::path(const QString &patientId, const QString &suffix)
{
    return QStringLiteral("/api/v2/notes/patient/") + patientId + QStringLiteral("/workspace") + suffix;
}

// For patient-1, note n1 and the suffix "/signed" this gives
// "/api/v2/notes/patient/patient-1/workspace/notes/n1/signed".
QString PatientNotesContract::notePath(const QString &patientId, const QString &noteId, const QString &suffix)
{
    return path(patientId, QStringLiteral("/notes/") + noteId + suffix);
}

// The address names an encounter and no patient, which is why correct looks the note up with
// findAnywhere and does its own authentication check instead of calling refuse.
QString PatientNotesContract::correctionPath(const QString &encounterId)
{
    return QStringLiteral("/api/v2/pipeline/sign/") + encounterId + QStringLiteral("/enter-in-error");
}

// The function is called for each request that brings a bearer token, so it must not be empty:
// calling an empty std::function throws. Returning nullopt refuses the token with 401.
void PatientNotesContract::setTokenHolder(std::function<std::optional<QString>(const QString &)> holder)
{
    m_tokenHolder = std::move(holder);
}

// Nothing is cached: the list is built anew from the sources at each call, so a draft that was
// signed in the workspace a moment ago already appears as signed. The notes are copies, and
// changing one has no effect on its source.
QList<PatientNotesContract::Note> PatientNotesContract::notesOf(const QString &patientId) const
{
    QList<Note> notes;
    QSet<QString> canonical;
    for (const QString &id : m_workspace->noteIds()) {
        const std::optional<Json> document = m_workspace->draft(id);
        if (!document)
            continue;
        // Recorded before the patient is compared. An id the workspace holds for one patient is
        // thereby kept from showing up a second time through the encounters contract, even under
        // another patient.
        canonical.insert(id);
        if (textOf(*document, "patientId") != patientId)
            continue;
        Note note;
        note.noteId = id;
        note.patientId = patientId;
        note.organizationId = textOf(*document, "organizationId");
        note.encounterId = textOf(*document, "encounterId");
        note.canonical = true;
        // at() throws when a key is missing, so a workspace document without a version, revision,
        // master note or profile fails loudly here instead of giving a half-filled note.
        note.noteVersion = document->at("noteVersion").get<qint64>();
        const Json &revision = document->at("revision");
        note.revisionId = textOf(revision, "revisionId");
        note.contentFingerprint = textOf(revision, "contentFingerprint");
        QStringList lines;
        for (const auto &section : revision.at("masterNote").at("sections").items()) {
            // Empty sections are left out, so the text has no blank lines for them. The result
            // also feeds the exports and the PDF's first line.
            if (section.value().is_string() && !section.value().get<std::string>().empty())
                lines << QString::fromStdString(section.value().get<std::string>());
        }
        note.content = lines.join(QLatin1Char('\n'));
        const Json &profile = document->at("presentation").at("profile");
        note.authorId = kClinician;
        note.authorLabel = kClinicianLabel;
        note.captureMode = QStringLiteral("ambient");
        note.createdAt = QString::fromLatin1(kCreated);
        // A workspace note counts as signed at status "final" alone; with any other status it
        // takes the draft branch.
        const bool isSigned = textOf(*document, "status") == QLatin1String("final");
        if (isSigned) {
            note.kind = QStringLiteral("signed");
            note.status = QStringLiteral("signed");
            // Stand by for a signed note that has no listing. When signedListing knows the note,
            // its title and times replace these three values.
            note.title = QStringLiteral("Signed note ") + id;
            note.documentedAt = QStringLiteral("2026-01-02T09:00:00Z");
            note.signedAt = QStringLiteral("2026-01-02T10:15:00Z");
            if (const auto listing = m_workspace->signedListing(id)) {
                note.title = listing->title;
                note.documentedAt = withoutMilliseconds(listing->documentedAt);
                note.signedAt = withoutMilliseconds(listing->signedAt);
            }
            // The appearance is copied when it is an object. Otherwise it stays null, and
            // snapshotOf then leaves the key out.
            if (const auto appearance = document->find("signatureAppearance");
                appearance != document->end() && appearance->is_object())
                note.signatureAppearance = *appearance;
        } else {
            note.kind = QStringLiteral("canonicalDraft");
            note.status = QStringLiteral("draft");
            note.title = QStringLiteral("Draft ") + id;
            // Everything a client needs to open the draft in its editor, handed out unchanged by
            // entryOf. The profile id is taken from noteTypeKey. No documentedAt is set in this
            // branch, so the sort below puts drafts behind the dated notes.
            note.canonicalRoute = {{"noteId", utf8(id)},
                                   {"patientId", utf8(patientId)},
                                   {"encounterId", document->at("encounterId")},
                                   {"organizationId", document->at("organizationId")},
                                   {"profileId", profile.at("noteTypeKey")},
                                   {"profileVersion", profile.at("profileVersion")},
                                   {"noteVersion", note.noteVersion},
                                   {"revisionId", revision.at("revisionId")}};
        }
        notes << note;
    }

    if (const auto encounters = m_encounters.lock()) {
        for (const QString &id : encounters->noteIds()) {
            const std::optional<Json> older = encounters->note(id);
            // The workspace has precedence: an id already seen there is skipped here, since
            // listing it twice would give two entries with one note id and find would return
            // whichever came first.
            if (!older || canonical.contains(id) || textOf(*older, "patient_id") != patientId)
                continue;
            // An id the dictation contract knows is left to the next loop, which lists it at
            // status "draft" and drops it otherwise. Without this check a dictated draft would
            // appear twice.
            if (m_dictation && m_dictation->draft(id))
                continue;
            Note note;
            note.noteId = id;
            note.patientId = patientId;
            note.organizationId = kOrganization;
            note.encounterId = textOf(*older, "encounter_id");
            // A note without a version counts as version 1, which also makes its revision id end
            // in "-v1".
            note.noteVersion = older->value("version", 1);
            // The note editor's drafts were captured in the room: the list
            // names their capture mode "ambient".
            const QString capture = textOf(*older, "capture_mode");
            note.captureMode =
                capture.isEmpty() || capture == QLatin1String("manual") ? QStringLiteral("ambient") : capture;
            note.setting = textOf(*older, "setting");
            note.intent = textOf(*older, "intent");
            note.createdAt = textOf(*older, "created_at");
            note.authorId = kClinician;
            note.authorLabel = kClinicianLabel;
            note.content = legacyContent(*older);
            note.status = listStatusOf(textOf(*older, "status"));
            // Decided by the mapped status: amended and entered-in-error notes are of kind
            // "signed" too, and keep the difference in their status.
            note.kind = note.status == QLatin1String("draft") ? QStringLiteral("legacyDraft")
                                                              : QStringLiteral("signed");
            // Intent "followup" and id "n7" give "followup n7"; without an intent the title is
            // "note n7".
            note.title =
                (note.intent.isEmpty() ? QStringLiteral("note") : note.intent) + QLatin1Char(' ') + id;
            note.documentedAt = note.createdAt.isEmpty()
                                    ? std::nullopt
                                    : std::optional<QString>(withoutMilliseconds(note.createdAt));
            // snapshotOf writes signedAt as plain text and not as null, so a note without a
            // creation time falls back to the fixed instant. Drafts get a value as well, but the
            // snapshot is not made for them.
            note.signedAt = note.documentedAt.value_or(QString::fromLatin1(kCreated));
            // Version 3 of n7 is revision "n7-v3". A new version therefore changes the binding,
            // and requests that still carry the old one are refused.
            note.revisionId = id + QStringLiteral("-v") + QString::number(note.noteVersion);
            notes << note;
        }
    }

    if (m_dictation) {
        for (const QString &id : m_dictation->draftIds()) {
            const auto draft = m_dictation->draft(id);
            // A dictation that has left the status "draft" is not listed from here, and the
            // encounters loop above has skipped it as well while the dictation contract still
            // returns it.
            if (!draft || draft->patientId != patientId || draft->status != QLatin1String("draft"))
                continue;
            Note note;
            note.noteId = id;
            note.patientId = patientId;
            note.organizationId = kOrganization;
            note.encounterId = draft->encounterId;
            note.kind = QStringLiteral("legacyDraft");
            note.status = QStringLiteral("draft");
            note.title = QStringLiteral("Dictation draft ") + id;
            note.authorId = kClinician;
            note.authorLabel = kClinicianLabel;
            // legacyDraft compares the noteVersion of the query with this number, so a client that
            // holds an older version of the dictation gets 409.
            note.noteVersion = draft->version;
            note.captureMode = QStringLiteral("dictation");
            note.createdAt = QString::fromLatin1(kCreated);
            note.documentedAt = QStringLiteral("2026-01-05T09:00:00Z");
            notes << note;
        }
    }

    for (const Note &note : m_extra) {
        if (note.patientId == patientId)
            notes << note;
    }
    for (Note &note : notes) {
        // Corrections are laid over the finished list because the source contracts are not told of
        // them. The kind stays "signed"; the changed status also changes bindingOf, so a binding
        // read before the correction no longer matches.
        if (m_enteredInError.contains(note.noteId))
            note.status = QStringLiteral("enteredInError");
    }
    // The server lists newest first; notes without a date last.
    std::stable_sort(notes.begin(), notes.end(), [](const Note &left, const Note &right) {
        // ISO instants in one format sort by time when compared as text, and a missing date
        // becomes empty text, which is smaller than any date. The sort is stable, so notes with
        // equal dates keep the order of their sources and page cursors keep their meaning between
        // requests.
        return left.documentedAt.value_or(QString()) > right.documentedAt.value_or(QString());
    });
    return notes;
}

// A note is found under its own patient only, which lets refuse answer 404 when the path pairs a
// note with someone else. Each call builds the whole list again and returns a copy.
std::optional<PatientNotesContract::Note> PatientNotesContract::find(const QString &patientId,
                                                                     const QString &noteId) const
{
    for (const Note &note : notesOf(patientId)) {
        if (note.noteId == noteId)
            return note;
    }
    return std::nullopt;
}

std::optional<PatientNotesContract::Note> PatientNotesContract::findAnywhere(const QString &noteId) const
{
    // The same four patients that page accepts. A note of a fifth patient would not be found here,
    // so a patient added to one place has to be added to the other.
    for (const QString &patientId : {QStringLiteral("patient-1"), QStringLiteral("patient-2"),
                                     QStringLiteral("patient-3"), QStringLiteral("patient-4")}) {
        if (auto note = find(patientId, noteId))
            return note;
    }
    return std::nullopt;
}

// No bearer token and a token nobody holds give the same nullopt, and both end in 401.
std::optional<QString> PatientNotesContract::holder(const ContractRequest &request) const
{
    const std::optional<QString> token = request.bearerToken();
    return token ? m_tokenHolder(*token) : std::nullopt;
}

// Returns the refusal, or nullopt when the handler may go on. The checks run from caller to
// organization to note, so a request without a valid token gets 401 whether or not the note
// exists.
std::optional<ContractReply> PatientNotesContract::refuse(const ContractRequest &request) const
{
    if (!holder(request))
        return failure(401, "UNAUTHORIZED", "Not authenticated");
    // A query without organizationId compares unequal too and is answered 403.
    if (request.queryValue("organizationId") != kOrganization)
        return failure(403, "PATIENT_NOTES_SCOPE_DENIED", "The organization does not hold this patient");
    // The list route has no noteId in its path and passes this check; page then tests the patient
    // itself.
    if (request.pathParameters.contains(QStringLiteral("noteId"))
        && !find(request.pathParameter("patientId"), request.pathParameter("noteId")))
        return failure(404, "PATIENT_NOTE_NOT_FOUND", "Note not found");
    return std::nullopt;
}

// `requester` decides "mine" alone; the rest of the entry is the same for all callers. A note
// without an author is nobody's.
Json PatientNotesContract::entryOf(const Note &note, const QString &requester) const
{
    const Json listItem = {{"noteId", utf8(note.noteId)},
                           {"authorId", textOrNull(note.authorId)},
                           {"authorLabel", utf8(note.authorLabel)},
                           {"title", utf8(note.title)},
                           {"documentedAt", textOrNull(note.documentedAt)},
                           {"mine", note.authorId == requester},
                           {"status", utf8(note.status)}};
    if (note.kind == QLatin1String("signed")) {
        // Signed entries name canonicalDraft as null and carry a lifecycle; the two draft shapes
        // below have no lifecycle at all. A client has to read "kind" before it looks for either.
        return {{"kind", "signed"},
                {"listItem", listItem},
                {"canonicalDraft", nullptr},
                {"lifecycle",
                 {{"enteredInError", note.status == QLatin1String("enteredInError")},
                  {"superseded", note.superseded}}}};
    }
    if (note.kind == QLatin1String("canonicalDraft"))
        return {{"kind", "canonicalDraft"}, {"listItem", listItem}, {"canonicalDraft", note.canonicalRoute}};
    // Reached by every kind other than the two above. The version sent here is the one legacyDraft
    // wants back in its query.
    return {{"kind", "legacyDraft"},
            {"listItem", listItem},
            {"legacyDraft",
             {{"noteId", utf8(note.noteId)},
              {"patientId", utf8(note.patientId)},
              {"organizationId", utf8(note.organizationId)},
              {"noteVersion", note.noteVersion},
              {"captureMode", textOrNull(note.captureMode)}}}};
}

// Workspace notes bring a fingerprint with their revision. For the others it is computed from the
// text, so any change of the text changes the fingerprint and outdates bindings made before.
QString PatientNotesContract::fingerprintOf(const Note &note)
{
    return note.contentFingerprint.value_or(sha256Hex(note.content.toUtf8()));
}

// Callers check first that the note is of kind "signed"; this method does not. Patient and
// organization are repeated under "source" with the same values.
Json PatientNotesContract::snapshotOf(const Note &note) const
{
    Json snapshot = {{"schemaVersion", "patient-signed-note-snapshot-v1"},
                     {"noteId", utf8(note.noteId)},
                     {"patientId", utf8(note.patientId)},
                     {"organizationId", utf8(note.organizationId)},
                     {"revisionId", utf8(note.revisionId)},
                     {"contentFingerprint", utf8(fingerprintOf(note))},
                     {"content", utf8(note.content)},
                     {"signedAt", utf8(note.signedAt)},
                     {"source",
                      {{"patientId", utf8(note.patientId)},
                       {"organizationId", utf8(note.organizationId)},
                       {"captureMode", textOrNull(note.captureMode)},
                       {"noteVersion", note.noteVersion}}},
                     {"status", utf8(note.status)},
                     {"lifecycle",
                      {{"enteredInError", note.status == QLatin1String("enteredInError")},
                       {"superseded", note.superseded}}},
                     {"narrativeFormat", "plain"}};
    if (!note.signatureAppearance.is_null())
        snapshot["signatureAppearance"] = note.signatureAppearance;
    return snapshot;
}

// The identity of one state of a signed note. The export and exchange routes compare the whole
// object with the "snapshot" of the request, so one differing field is enough for 409; correct
// compares three of its fields.
Json PatientNotesContract::bindingOf(const Note &note) const
{
    return {{"noteId", utf8(note.noteId)},
            {"patientId", utf8(note.patientId)},
            {"organizationId", utf8(note.organizationId)},
            {"revisionId", utf8(note.revisionId)},
            {"contentFingerprint", utf8(fingerprintOf(note))},
            {"sourcePatientId", utf8(note.patientId)},
            {"sourceOrganizationId", utf8(note.organizationId)},
            {"noteVersion", note.noteVersion},
            {"status", utf8(note.status)},
            {"enteredInError", note.status == QLatin1String("enteredInError")},
            {"superseded", note.superseded}};
}

// The entries as the demo clinician sees them, whatever setTokenHolder was given. A request by
// another caller can therefore differ in "mine".
QList<Json> PatientNotesContract::entries(const QString &patientId) const
{
    QList<Json> entries;
    for (const Note &note : notesOf(patientId))
        entries << entryOf(note, kClinician);
    return entries;
}

std::optional<Json> PatientNotesContract::entry(const QString &patientId, const QString &noteId) const
{
    const auto note = find(patientId, noteId);
    return note ? std::optional<Json>(entryOf(*note, kClinician)) : std::nullopt;
}

// An unknown note and a draft both give nullopt, where the route tells them apart as 404 and 409.
std::optional<Json> PatientNotesContract::snapshot(const QString &patientId, const QString &noteId) const
{
    const auto note = find(patientId, noteId);
    if (!note || note->kind != QLatin1String("signed"))
        return std::nullopt;
    return snapshotOf(*note);
}

// Channels come into being the first time something asks for them and stay under the note id from
// then on. The result is a reference into m_channels, so changes made through it last; a copy
// would lose them.
QMap<QString, PatientNotesContract::Channel> &PatientNotesContract::channelsOf(const Note &note)
{
    auto found = m_channels.find(note.noteId);
    if (found != m_channels.end())
        return *found;
    // Sets the state and the reads still needed. The job and generation counters keep their
    // initial values, from which the first ids are made.
    const auto channel = [](const char *state, int readsLeft) {
        Channel made;
        made.state = QString::fromLatin1(state);
        made.readsLeft = readsLeft;
        return made;
    };
    QMap<QString, Channel> channels;
    // Workspace notes have both documents ready from the start, so a client sees an artifact in
    // its first read without polling.
    if (note.canonical) {
        channels[QStringLiteral("fhir")] = channel("ready", 0);
        channels[QStringLiteral("ccda")] = channel("ready", 0);
    } else {
        // An older note: its FHIR document is made on first request; it has
        // none of the details a C-CDA header needs.
        channels[QStringLiteral("fhir")] = channel("preparing", kExchangeReads);
        // A dead end: retryExchange refuses this state, and finish is called for "preparing"
        // channels alone. The reason code goes to the client in the channel and as the error code
        // of a refused retry.
        Channel ccda = channel("unavailable", 0);
        ccda.reasonCode = QStringLiteral("CANONICAL_CCDA_REQUIRED_DETAILS_UNAVAILABLE");
        channels[QStringLiteral("ccda")] = ccda;
    }
    return *m_channels.insert(note.noteId, channels);
}

// Ends one preparation; callers make sure the channel is "preparing". The failing mark is used up
// by the first run that ends, so a retry after it succeeds unless another failure is ordered.
void PatientNotesContract::finish(const Note &note, Channel &channel, const QString &kind)
{
    Q_UNUSED(note);
    Q_UNUSED(kind);
    channel.readsLeft = 0;
    if (channel.failing) {
        channel.failing = false;
        // A new number for each failure makes the retry id new as well. If job 1 was offered,
        // retried and failed again, the client is offered job 2, and a late request for job 1 no
        // longer matches.
        ++channel.job;
        channel.state = QStringLiteral("retry_available");
    } else {
        channel.state = QStringLiteral("ready");
    }
}

// An artifact is given in the state "ready" and a retry in "retry_available"; otherwise they are
// null. The retry and export routes rely on this and compare what a client sends with the same
// JSON, so the id format lives in one place.
Json PatientNotesContract::channelJson(const Note &note, const QString &kind, const Channel &channel) const
{
    Json artifact = nullptr;
    if (channel.state == QLatin1String("ready")) {
        // Note n1, kind fhir and generation 2 give "gen-n1-fhir-2". The fingerprint beside it ties
        // the document to the text it was made from.
        artifact = {{"generationId",
                     utf8(QStringLiteral("gen-%1-%2-%3").arg(note.noteId, kind).arg(channel.generation))},
                    {"inputFingerprint", utf8(fingerprintOf(note))}};
    }
    Json retry = nullptr;
    if (channel.state == QLatin1String("retry_available"))
        retry = {
            {"expectedJobId", utf8(QStringLiteral("job-%1-%2-%3").arg(note.noteId, kind).arg(channel.job))}};
    return {{"state", utf8(channel.state)},
            {"artifact", artifact},
            {"retry", retry},
            {"reasonCode", textOrNull(channel.reasonCode)}};
}

// Ends running preparations without waiting for the reads they still need. Returns true for a
// signed note even when nothing was running. A failure ordered before still applies, so a channel
// can end in "retry_available" here.
bool PatientNotesContract::finishExchange(const QString &noteId)
{
    const auto note = findAnywhere(noteId);
    if (!note || note->kind != QLatin1String("signed"))
        return false;
    // For an older note not asked about before, this creates its FHIR channel as "preparing", and
    // the loop then finishes it at once.
    QMap<QString, Channel> &channels = channelsOf(*note);
    for (auto it = channels.begin(); it != channels.end(); ++it) {
        if (it->state == QLatin1String("preparing"))
            finish(*note, *it, it.key());
    }
    return true;
}

// Marks the channel so that its next finished preparation fails. In the state "retry_available"
// the mark waits until the client retries; a channel that is unavailable takes the mark but keeps
// its state.
bool PatientNotesContract::failNextExchange(const QString &noteId, const QString &kind)
{
    const auto note = findAnywhere(noteId);
    if (!note || note->kind != QLatin1String("signed"))
        return false;
    QMap<QString, Channel> &channels = channelsOf(*note);
    // channelsOf has created both channels by now, so a key that is missing is neither fhir nor
    // ccda. Using operator[] without this test would add a channel of that name.
    if (!channels.contains(kind))
        return false;
    Channel &channel = channels[kind];
    channel.failing = true;
    if (channel.state == QLatin1String("ready")) {
        // Its document is made again, and that job fails.
        channel.state = QStringLiteral("preparing");
        channel.readsLeft = kExchangeReads;
        // The artifact handed out earlier carries the old generation, so an export that still
        // names it is refused after the document is made again.
        ++channel.generation;
    }
    return true;
}

// Only looks, and creates no channels: nullopt means that nobody has asked for this note's
// exchange so far, or that the kind is unknown.
std::optional<QString> PatientNotesContract::exchangeState(const QString &noteId, const QString &kind) const
{
    const auto found = m_channels.constFind(noteId);
    if (found == m_channels.constEnd() || !found->contains(kind))
        return std::nullopt;
    return found->value(kind).state;
}

// The cursor is a position in the list, not a note id. Given five notes and a page size of 2, "p2"
// answers the notes at positions 2 and 3 with nextCursor "p4", and "p4" answers the last one with
// null. A note added between two requests shifts the positions.
ContractReply PatientNotesContract::page(const ContractRequest &request) const
{
    if (auto refused = refuse(request))
        return *refused;
    const QString patientId = request.pathParameter("patientId");
    // Separates an unknown patient, 404, from a known one without notes, who gets an empty list.
    // notesOf alone would return an empty list for both.
    if (!QStringList{QStringLiteral("patient-1"), QStringLiteral("patient-2"), QStringLiteral("patient-3"),
                     QStringLiteral("patient-4")}
             .contains(patientId))
        return failure(404, "PATIENT_NOT_FOUND", "Patient not found");
    qsizetype start = 0;
    if (const auto cursor = request.queryValue("cursor")) {
        if (!isCursor(*cursor))
            return failure(400, "PATIENT_NOTES_CURSOR_INVALID", "The cursor is not one of this list");
        start = cursor->mid(1).toLongLong();
    }
    const QList<Note> notes = notesOf(patientId);
    // A start equal to the number of notes is allowed and gives an empty last page: with five
    // notes "p5" is answered and "p6" refused.
    if (start > notes.size())
        return failure(400, "PATIENT_NOTES_CURSOR_INVALID", "The cursor is not one of this list");
    // refuse has already found a holder for this request, so the optional has a value.
    const QString requester = *holder(request);
    Json entries = Json::array();
    const qsizetype end = std::min<qsizetype>(notes.size(), start + kPageSize);
    for (qsizetype index = start; index < end; ++index)
        entries.push_back(entryOf(notes[index], requester));
    // asOf is a fixed instant, which keeps answers equal from run to run.
    return ContractReply::json(
        200,
        {{"schemaVersion", "patient-notes-workspace-v1"},
         {"patientId", utf8(patientId)},
         {"organizationId", utf8(kOrganization)},
         {"asOf", "2026-01-06T12:00:00Z"},
         {"entries", entries},
         {"nextCursor", end < notes.size() ? Json(utf8(QStringLiteral("p%1").arg(end))) : Json(nullptr)}});
}

ContractReply PatientNotesContract::readEntry(const ContractRequest &request) const
{
    if (auto refused = refuse(request))
        return *refused;
    // The note is there because refuse looked it up with the same two path parameters.
    const Note note = *find(request.pathParameter("patientId"), request.pathParameter("noteId"));
    return ContractReply::json(200, entryOf(note, *holder(request)));
}

ContractReply PatientNotesContract::readSigned(const ContractRequest &request) const
{
    if (auto refused = refuse(request))
        return *refused;
    const Note note = *find(request.pathParameter("patientId"), request.pathParameter("noteId"));
    // An existing draft is a conflict, 409, and not a missing note, 404.
    if (note.kind != QLatin1String("signed"))
        return failure(409, "PATIENT_NOTE_NOT_SIGNED", "The note is not signed");
    return ContractReply::json(200, snapshotOf(note));
}

ContractReply PatientNotesContract::legacyDraft(const ContractRequest &request) const
{
    if (auto refused = refuse(request))
        return *refused;
    const Note note = *find(request.pathParameter("patientId"), request.pathParameter("noteId"));
    if (note.kind != QLatin1String("legacyDraft"))
        return failure(409, "PATIENT_NOTE_NOT_LEGACY_DRAFT", "The note is not a draft of the note editor");
    // The client has to name the version it saw in the list. A query without noteVersion compares
    // unequal and is refused like an old one.
    if (request.queryValue("noteVersion") != QString::number(note.noteVersion))
        return failure(409, "PATIENT_NOTE_VERSION_CHANGED", "The draft has another version");
    const Json captureMode = textOrNull(note.captureMode);
    return ContractReply::json(200, {{"schemaVersion", "patient-legacy-draft-view-v1"},
                                     {"route",
                                      {{"noteId", utf8(note.noteId)},
                                       {"patientId", utf8(note.patientId)},
                                       {"organizationId", utf8(note.organizationId)},
                                       {"noteVersion", note.noteVersion},
                                       {"captureMode", captureMode}}},
                                     {"note",
                                      {{"id", utf8(note.noteId)},
                                       {"patientId", utf8(note.patientId)},
                                       {"encounterId", textOrNull(note.encounterId)},
                                       {"authorUserId", textOrNull(note.authorId)},
                                       {"content", ""},
                                       {"createdAt", utf8(note.createdAt)},
                                       {"status", "draft"},
                                       {"setting", utf8(note.setting)},
                                       {"intent", utf8(note.intent)},
                                       {"captureMode", captureMode},
                                       {"revisionType", "original"},
                                       {"version", note.noteVersion}}}});
}

// The request is checked for its shape first, 400, then against the note, 409. The kind "signed"
// is enough here: an entered-in-error or superseded note can still be exported, which the exchange
// routes do not allow.
ContractReply PatientNotesContract::exportSigned(const ContractRequest &request) const
{
    if (auto refused = refuse(request))
        return *refused;
    const Note note = *find(request.pathParameter("patientId"), request.pathParameter("noteId"));
    const auto body = request.objectBody();
    // includeIdentifiers has to be a real boolean, since it goes back in the answer as it was
    // sent.
    if (!body || !body->contains("format") || !body->contains("snapshot")
        || !body->contains("includeIdentifiers") || !body->at("includeIdentifiers").is_boolean())
        return failure(400, "SIGNED_NOTE_EXPORT_INVALID",
                       "format, snapshot and includeIdentifiers are required");
    const std::string format = body->value("format", std::string());
    if (format != "pdf" && format != "txt")
        return failure(400, "SIGNED_NOTE_EXPORT_INVALID", "The format is pdf or txt");
    if (note.kind != QLatin1String("signed"))
        return failure(409, "PATIENT_NOTE_NOT_SIGNED", "The note is not signed");
    const Json binding = bindingOf(note);
    // The client must present the binding of the note as it is now. After a correction, for
    // example, status and enteredInError differ, and an export with the earlier binding gets 409.
    if (body->at("snapshot") != binding)
        return failure(409, "SIGNED_NOTE_EXPORT_CHANGED", "The signed note changed");
    // m_pdfSize affects the PDF alone. The checksum below is taken over these raw bytes, so a
    // client has to decode the base64 before it compares.
    const QByteArray content = format == "pdf" ? pdfOf(note.content, m_pdfSize) : note.content.toUtf8();
    return ContractReply::json(200, {{"schemaVersion", "patient-signed-note-export-v1"},
                                     {"snapshot", binding},
                                     {"format", format},
                                     {"mimeType", format == "pdf" ? "application/pdf" : "text/plain"},
                                     {"includeIdentifiers", body->at("includeIdentifiers")},
                                     {"contentSha256", utf8(sha256Hex(content))},
                                     {"contentBase64", content.toBase64().toStdString()}});
}

// Although it reads, each call moves the preparation on: polling this route is what lets a
// document become ready, with no timer involved.
ContractReply PatientNotesContract::readExchange(const ContractRequest &request)
{
    if (auto refused = refuse(request))
        return *refused;
    const Note note = *find(request.pathParameter("patientId"), request.pathParameter("noteId"));
    const auto body = request.objectBody();
    if (!body || !body->contains("snapshot"))
        return failure(400, "SIGNED_NOTE_EXCHANGE_INVALID", "snapshot is required");
    // Tested before the binding, so a corrected note gets NOT_ELIGIBLE even when the client sends
    // the binding it had before.
    if (note.kind != QLatin1String("signed") || note.status == QLatin1String("enteredInError")
        || note.superseded)
        return failure(409, "SIGNED_NOTE_EXCHANGE_NOT_ELIGIBLE", "The note cannot be exchanged");
    Json identity = bindingOf(note);
    if (body->at("snapshot") != identity)
        return failure(409, "SIGNED_NOTE_EXCHANGE_CHANGED", "The signed note changed");
    QMap<QString, Channel> &channels = channelsOf(note);
    Json answer = Json::object();
    for (const char *kind : kKinds) {
        Channel &channel = channels[QString::fromLatin1(kind)];
        // The count goes down for "preparing" channels alone, as && stops at the first test. With
        // readsLeft at 2, the first read leaves 1 and answers "preparing"; the second reaches 0,
        // and finish makes it "ready" or "retry_available" in that same answer.
        if (channel.state == QLatin1String("preparing") && --channel.readsLeft <= 0)
            finish(note, channel, QString::fromLatin1(kind));
        answer[kind] = channelJson(note, QString::fromLatin1(kind), channel);
    }
    return ContractReply::json(
        200, {{"schemaVersion", "signed-note-exchange-v1"}, {"snapshot", identity}, {"channels", answer}});
}

// Starts a failed preparation again. The client names the job it saw fail, so a request based on
// an outdated view cannot start another run.
ContractReply PatientNotesContract::retryExchange(const ContractRequest &request)
{
    if (auto refused = refuse(request))
        return *refused;
    const Note note = *find(request.pathParameter("patientId"), request.pathParameter("noteId"));
    const auto body = request.objectBody();
    if (!body || !body->contains("snapshot") || !body->contains("kind") || !body->contains("expectedJobId"))
        return failure(400, "SIGNED_NOTE_EXCHANGE_INVALID", "snapshot, kind and expectedJobId are required");
    const QString kind = textOf(*body, "kind");
    if (kind != QLatin1String("fhir") && kind != QLatin1String("ccda"))
        return failure(400, "SIGNED_NOTE_EXCHANGE_INVALID", "kind is fhir or ccda");
    if (note.kind != QLatin1String("signed") || note.status == QLatin1String("enteredInError")
        || note.superseded)
        return failure(409, "SIGNED_NOTE_EXCHANGE_NOT_ELIGIBLE", "The note cannot be exchanged");
    const Json identity = bindingOf(note);
    if (body->at("snapshot") != identity)
        return failure(409, "SIGNED_NOTE_EXCHANGE_CHANGED", "The signed note changed");
    // A reference, because the state set below has to be stored; the kind was checked above, so
    // operator[] finds an existing channel.
    Channel &channel = channelsOf(note)[kind];
    // The QByteArray behind constData lives until the return statement is complete, by which time
    // failure has copied the code into the JSON.
    if (channel.state == QLatin1String("unavailable"))
        return failure(409,
                       channel.reasonCode.value_or(QStringLiteral("SIGNED_NOTE_EXCHANGE_UNAVAILABLE"))
                           .toLatin1()
                           .constData(),
                       "The document cannot be prepared");
    const Json expected = channelJson(note, kind, channel).at("retry");
    // While a preparation is running, a retry is answered 202 with "replayed": true and changes
    // nothing. The job id is not compared in that case, so a client can repeat a request whose
    // answer it lost.
    const bool replayed = channel.state == QLatin1String("preparing");
    // A channel that is "ready" has a null retry and is refused here too, just like a job id that
    // does not match.
    if (!replayed && (expected.is_null() || body->at("expectedJobId") != expected.at("expectedJobId")))
        return failure(409, "SIGNED_NOTE_EXCHANGE_CHANGED", "The preparation changed");
    if (!replayed) {
        channel.state = QStringLiteral("preparing");
        channel.readsLeft = kExchangeReads;
        // The new run gets a generation of its own, and with it a new artifact id. The job number
        // changes in finish, and then only if the run fails.
        ++channel.generation;
    }
    return ContractReply::json(202, {{"schemaVersion", "signed-note-exchange-retry-v1"},
                                     {"snapshot", identity},
                                     {"kind", utf8(kind)},
                                     {"queued", true},
                                     {"replayed", replayed}});
}

ContractReply PatientNotesContract::exportExchange(const ContractRequest &request)
{
    if (auto refused = refuse(request))
        return *refused;
    const Note note = *find(request.pathParameter("patientId"), request.pathParameter("noteId"));
    const auto body = request.objectBody();
    if (!body || !body->contains("snapshot") || !body->contains("format") || !body->contains("artifact"))
        return failure(400, "SIGNED_NOTE_EXCHANGE_INVALID", "snapshot, format and artifact are required");
    // The body calls the channel "format" here and "kind" in the retry request; both mean fhir or
    // ccda.
    const QString kind = textOf(*body, "format");
    if (kind != QLatin1String("fhir") && kind != QLatin1String("ccda"))
        return failure(400, "SIGNED_NOTE_EXCHANGE_INVALID", "format is fhir or ccda");
    if (note.kind != QLatin1String("signed") || note.status == QLatin1String("enteredInError")
        || note.superseded)
        return failure(409, "SIGNED_NOTE_EXCHANGE_NOT_ELIGIBLE", "The note cannot be exchanged");
    const Json identity = bindingOf(note);
    if (body->at("snapshot") != identity)
        return failure(409, "SIGNED_NOTE_EXCHANGE_CHANGED", "The signed note changed");
    // A copy is enough, since an export changes no channel and does not count as a read towards
    // finishing a preparation.
    const Channel channel = channelsOf(note)[kind];
    const Json artifact = channelJson(note, kind, channel).at("artifact");
    // A channel that is not "ready" has no artifact, so it is refused together with one whose
    // generation or fingerprint has moved on. The client gets the very document it saw offered, or
    // 409.
    if (artifact.is_null() || body->at("artifact") != artifact)
        return failure(409, "SIGNED_NOTE_EXCHANGE_CHANGED", "The exchange document changed");
    QByteArray content;
    if (kind == QLatin1String("fhir")) {
        // Json::array is needed around the single entry: nlohmann turns plain braces into an
        // object when their elements are pairs that start with a string. dump(2) indents by two
        // spaces, and the checksum covers that layout.
        content = QByteArray::fromStdString(Json{{"resourceType", "Bundle"},
                                                 {"type", "document"},
                                                 {"entry", Json::array({{{"resource",
                                                                          {{"resourceType", "Composition"},
                                                                           {"id", utf8(note.noteId)},
                                                                           {"status", "final"},
                                                                           {"title", utf8(note.title)},
                                                                           {"text", utf8(note.content)}}}}})}}
                                                .dump(2));
    } else {
        // Escapes <, >, & and the double quote, so "BP < 120" goes in as "BP &lt; 120" and the
        // text cannot break the XML around it.
        QString text = note.content.toHtmlEscaped();
        content = ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ClinicalDocument xmlns=\"urn:hl7-org:v3\">"
                   "<id root=\""
                   + note.noteId + "\"/><component><section><text>" + text
                   + "</text></section></component></ClinicalDocument>\n")
                      .toUtf8();
    }
    return ContractReply::json(
        200, {{"schemaVersion", "signed-note-exchange-export-v1"},
              {"snapshot", identity},
              {"format", utf8(kind)},
              {"mimeType", kind == QLatin1String("fhir") ? "application/fhir+json" : "application/xml"},
              {"artifact", artifact},
              {"contentSha256", utf8(sha256Hex(content))},
              {"contentBase64", content.toBase64().toStdString()}});
}

// Checks run in this order: caller, pending redirect, body, note, source version. Only a request
// that passes them all is recorded. `port` is the backend's own and serves for redirects to the
// same origin.
ContractReply PatientNotesContract::correct(const ContractRequest &request, quint16 port)
{
    if (!holder(request))
        return failure(401, "UNAUTHORIZED", "Not authenticated");
    // Comes before the body is looked at, so a redirected request records no correction, whatever
    // it contains. The redirect is cleared at once and applies to a single request, which lets the
    // repeated one through.
    if (m_redirect) {
        QUrl target = *m_redirect;
        m_redirect.reset();
        if (target.isEmpty()) {
            target.setScheme(QStringLiteral("https"));
            target.setHost(QStringLiteral("127.0.0.1"));
            target.setPort(port);
        }
        // The path of the target is replaced by that of the request, so the redirect leads to the
        // same route on the other origin. A 307 tells the client to repeat the POST with its body,
        // where other redirect codes may turn it into a GET.
        target.setPath(request.path);
        return ContractReply{307, {{"Location", target.toEncoded()}}, {}};
    }
    const QString encounterId = request.pathParameter("encounterId");
    const auto body = request.objectBody();
    if (!body || !body->contains("noteId") || !body->contains("reason") || !body->contains("expectedSource")
        || !body->at("expectedSource").is_object())
        return failure(400, "SIGNED_NOTE_CORRECTION_INVALID",
                       "noteId, reason and expectedSource are required");
    const QString reason = textOf(*body, "reason").trimmed();
    // Measured after trimming: a reason of blanks is refused, and 1000 UTF-16 units are the
    // longest accepted.
    if (reason.isEmpty() || reason.size() > 1000)
        return failure(400, "SIGNED_NOTE_CORRECTION_INVALID", "A reason is required");
    const auto note = findAnywhere(textOf(*body, "noteId"));
    // A note from another encounter than the one in the path is treated as not found, so the two
    // ids have to belong together.
    if (!note || note->encounterId != encounterId)
        return failure(404, "PATIENT_NOTE_NOT_FOUND", "Note not found");
    // The status already includes earlier corrections through notesOf, so a second correction of
    // the same note ends here with 409. A superseded note is not held back.
    if (note->kind != QLatin1String("signed") || note->status == QLatin1String("enteredInError"))
        return failure(409, "SIGNED_NOTE_CORRECTION_CONFLICT", "The note cannot be corrected");
    const Json &expected = body->at("expectedSource");
    const Json binding = bindingOf(*note);
    // Three fields decide whether the client saw the current revision; others in expectedSource
    // are ignored. A missing field is read as null, equals none of the values and gives 409.
    if (expected.value("noteVersion", Json()) != binding.at("noteVersion")
        || expected.value("revisionId", Json()) != binding.at("revisionId")
        || expected.value("contentFingerprint", Json()) != binding.at("contentFingerprint"))
        return failure(409, "SIGNED_NOTE_CORRECTION_CONFLICT", "The signed note changed");
    // The note itself is left alone in its own contract; notesOf turns this mark into the status
    // from the next call on.
    m_enteredInError.insert(note->noteId);
    ++m_corrections;
    // Workspace notes have a composition that changes with them; for the others the field is null.
    // The status is spelled "entered_in_error" in this answer, while the list says
    // "enteredInError".
    const Json composition = note->canonical
                                 ? Json{{"id", utf8(QStringLiteral("composition-") + note->noteId)},
                                        {"status", "entered_in_error"}}
                                 : Json(nullptr);
    return ContractReply::json(
        200, {{"encounterId", utf8(encounterId)},
              {"note", {{"id", utf8(note->noteId)}, {"status", "entered_in_error"}, {"immutable", true}}},
              {"composition", composition},
              {"correction",
               {{"id", utf8(QStringLiteral("correction-%1").arg(m_corrections))},
                {"recordedBy", utf8(*holder(request))}}},
              {"reason", utf8(reason)}});
}

void PatientNotesContract::install(ContractBackend &backend)
{
    // The contract must already be owned by a shared_ptr, or shared_from_this throws; that rules
    // out calling install from the constructor. Each handler holds a copy of `self`, so the
    // contract outlives the caller's pointer as long as a handler exists.
    const auto self = shared_from_this();
    // The names in braces are the ones the handlers pass to pathParameter, and refuse tests for
    // "noteId"; renaming one here means renaming it there.
    const QString list = path(QStringLiteral("{patientId}"));
    const QString note = notePath(QStringLiteral("{patientId}"), QStringLiteral("{noteId}"));
    backend.route("GET", list, [self](const ContractRequest &request) { return self->page(request); });
    backend.route("GET", note, [self](const ContractRequest &request) { return self->readEntry(request); });
    backend.route("GET", note + QStringLiteral("/signed"),
                  [self](const ContractRequest &request) { return self->readSigned(request); });
    backend.route("GET", note + QStringLiteral("/legacy-draft"),
                  [self](const ContractRequest &request) { return self->legacyDraft(request); });
    backend.route("POST", note + QStringLiteral("/signed/exports"),
                  [self](const ContractRequest &request) { return self->exportSigned(request); });
    backend.route("POST", note + QStringLiteral("/signed/exchange"),
                  [self](const ContractRequest &request) { return self->readExchange(request); });
    backend.route("POST", note + QStringLiteral("/signed/exchange/retry"),
                  [self](const ContractRequest &request) { return self->retryExchange(request); });
    backend.route("POST", note + QStringLiteral("/signed/exchange/exports"),
                  [self](const ContractRequest &request) { return self->exportExchange(request); });
    // Read once and captured by value, so the backend's port has to be settled before install is
    // called.
    const quint16 port = backend.port();
    backend.route("POST", correctionPath(QStringLiteral("{encounterId}")),
                  [self, port](const ContractRequest &request) { return self->correct(request, port); });
}

// Gives a process outside the test the same hooks that a test calls directly. It is separate from
// install, and whoever wants these routes has to call it as well.
void PatientNotesContract::installControlRoutes(ContractBackend &backend)
{
    const auto self = shared_from_this();
    const QString control = QStringLiteral("/contract-control/patient-notes");
    // Besides the usual faults: bodies too large to take, and bodies that stall.
    const auto faultOf = [](const Json &body) -> std::optional<ContractFault> {
        // A body without a kind counts as "reply" and goes on to controlFault, which handles
        // whatever the two cases below do not.
        const std::string kind = body.value("kind", std::string("reply"));
        const qint64 size = body.value("size", qint64(0));
        if (kind == "oversized")
            return size > 0 && size <= 64 * 1024 * 1024
                       ? std::optional(ContractFault::oversizedBody(size, body.value("chunked", false)))
                       : std::nullopt;
        if (kind == "stalled")
            return size > 0 && size <= 1024 * 1024 ? std::optional(ContractFault::stalledBody(size))
                                                   : std::nullopt;
        return controlFault(body);
    };
    // Two prefixes, because corrections are served under the pipeline address and not under the
    // patient's notes.
    installFaultControl(backend, control,
                        {QStringLiteral("/api/v2/notes/patient/"), QStringLiteral("/api/v2/pipeline/sign/")},
                        faultOf);
    backend.route("POST", control + QStringLiteral("/notes/{noteId}/exchange/finish"),
                  [self](const ContractRequest &request) {
                      const QString noteId = request.pathParameter("noteId");
                      if (!self->finishExchange(noteId))
                          return controlRefusal("no signed note of that id");
                      Json channels = Json::object();
                      // finishExchange has just created the channels if there were none, so a
                      // state is found for both kinds.
                      for (const char *kind : kKinds)
                          channels[kind] = utf8(
                              self->exchangeState(noteId, QString::fromLatin1(kind)).value_or(QString()));
                      return ContractReply::json(200, {{"channels", channels}});
                  });
    backend.route("POST", control + QStringLiteral("/notes/{noteId}/exchange/fail"),
                  [self](const ContractRequest &request) {
                      const auto body = request.objectBody();
                      // Without a body the kind is empty text, for which there is no channel;
                      // failNextExchange then returns false and the request is refused.
                      const QString kind = body ? textOf(*body, "kind") : QString();
                      if (!self->failNextExchange(request.pathParameter("noteId"), kind))
                          return controlRefusal("no signed note of that id, or kind is not fhir or ccda");
                      return ContractReply::json(200, {{"failing", utf8(kind)}});
                  });
    backend.route(
        "POST", control + QStringLiteral("/correction/redirect"), [self](const ContractRequest &request) {
            const auto body = request.objectBody();
            const std::string kind = body ? body->value("kind", std::string()) : std::string();
            if (kind == "same-origin") {
                // The empty URL is the sign for correct to fill in this backend's own address.
                self->redirectNextCorrection(QUrl());
            } else if (kind == "cross-origin") {
                // kind can be "cross-origin" only if a body was read, so the pointer is good here.
                // A missing target becomes an empty URL, which has no host and is refused instead
                // of being taken as same-origin.
                const QUrl target(QString::fromStdString(body->value("target", std::string())));
                if (!target.isValid() || target.scheme() != QLatin1String("https") || target.host().isEmpty())
                    return controlRefusal("target is an https origin");
                self->redirectNextCorrection(target);
            } else {
                return controlRefusal("kind is same-origin or cross-origin");
            }
            return ContractReply::json(200, {{"redirecting", kind}});
        });
    backend.route("GET", control + QStringLiteral("/notes/{noteId}"), [self](const ContractRequest &request) {
        const auto note = self->findAnywhere(request.pathParameter("noteId"));
        if (!note)
            return controlRefusal("no note of that id");
        Json exchange = Json::object();
        for (const char *kind : kKinds) {
            // Looking at a note does not start its exchange: a kind is null here until a client or
            // another hook has asked for the channels.
            const auto state = self->exchangeState(note->noteId, QString::fromLatin1(kind));
            exchange[kind] = state ? Json(utf8(*state)) : Json(nullptr);
        }
        const auto snapshot = self->snapshot(note->patientId, note->noteId);
        // entry finds the note again because the id and patient come from the lookup above. It
        // shows the demo clinician's view, and the snapshot is null for drafts.
        return ContractReply::json(200, {{"entry", *self->entry(note->patientId, note->noteId)},
                                         {"snapshot", snapshot ? *snapshot : Json(nullptr)},
                                         {"exchange", exchange}});
    });
}

std::shared_ptr<PatientNotesContract>
installPatientNotesContract(ContractBackend &backend, std::shared_ptr<WorkspaceContract> workspace,
                            std::shared_ptr<EncountersContract> encounters,
                            std::shared_ptr<DictationContract> dictation)
{
    // make_shared provides the ownership that install needs for shared_from_this. The control
    // routes are not installed here; the returned pointer is what a caller uses for them and for
    // the test hooks.
    auto contract = std::make_shared<PatientNotesContract>(std::move(workspace), std::move(encounters),
                                                           std::move(dictation));
    contract->install(backend);
    return contract;
}

} // namespace np::test
