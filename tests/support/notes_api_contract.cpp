/*
 * Fakes the note history, revert, projection, export and share routes and the patient summary,
 * from versions kept in memory. Note routes pass through refuse() for the token and then
 * findNote(), which first calls sync() to pull the content of a note held by the attached
 * encounters fake into its version list. Versions are only appended, and the last one is the
 * current content that projections and exports print. A revert writes back to the encounters fake,
 * so both sides agree afterwards. Shared links and diagnostic references are recorded as requests
 * arrive.
 */
#include "tests/support/notes_api_contract.h"

#include "tests/support/contract_backend.h"
#include "tests/support/encounters_contract.h"

#include <QDateTime>

#include <QUrl>
#include <QUrlQuery>

namespace np::test {

namespace {

using Json = nlohmann::ordered_json;

// Version numbers start at 1, so "0", "-1" and "abc" all give none. The upper bound depends on the
// note and is left to the callers.
std::optional<int> versionNumber(const QString &text)
{
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok || value < 1)
        return std::nullopt;
    return value;
}

// Escapes <, >, & and the double quote, so the result fits element text as well as a double-quoted
// attribute.
QByteArray xmlEscaped(const QString &text)
{
    return text.toHtmlEscaped().toUtf8();
}

std::string utf8(const QString &text)
{
    return text.toStdString();
}

// Strings come out bare; other values come out as compact JSON, so a number 5 reads "5" and a list
// keeps its brackets.
QString textIn(const Json &value)
{
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    return QString::fromStdString(value.dump());
}

// Editor of the versions this contract makes itself, in sync() and revert().
const char *const kDemoEditor = "Demo Clinician";

} // namespace

QString NotesApiContract::notesPath()
{
    return QStringLiteral("/api/v2/notes");
}

QString NotesApiContract::patientsPath()
{
    return QStringLiteral("/api/v2/patients");
}

// Until setTokenCheck() is called, a token passes as long as it is not empty.
NotesApiContract::NotesApiContract()
    : m_tokenCheck([](const QString &token) { return !token.isEmpty(); })
{
    // The three versions cover the optional fields: the first has an editor and a name, the second
    // an editor only, the third neither.
    putNote({QStringLiteral("note-1"),
             QStringLiteral("patient-1"),
             {{{{"chiefComplaint", "Cough."}},
               QStringLiteral("2026-01-01T09:00:00.000Z"),
               QStringLiteral("Dr. Rivera"),
               QStringLiteral("Initial draft")},
              {{{"chiefComplaint", "Cough for three days."}},
               QStringLiteral("2026-01-02T09:00:00.000Z"),
               QStringLiteral("Dr. Rivera"),
               std::nullopt},
              {{{"chiefComplaint", "Cough for three days."}, {"plan", "Rest and fluids."}},
               QStringLiteral("2026-01-03T09:00:00.000Z"),
               std::nullopt,
               std::nullopt}}});
    addPatient(QStringLiteral("patient-1"));
}

void NotesApiContract::install(ContractBackend &backend)
{
    // Throws std::bad_weak_ptr unless a shared_ptr already owns the contract. The handlers hold
    // copies of it, so it lives as long as they do.
    const auto self = shared_from_this();
    const QString note = notesPath() + QStringLiteral("/{noteId}");
    backend.route("GET", note + QStringLiteral("/history"),
                  [self](const ContractRequest &request) { return self->history(request); });
    backend.route("GET", note + QStringLiteral("/history/{version}"),
                  [self](const ContractRequest &request) { return self->version(request); });
    backend.route("POST", note + QStringLiteral("/revert/{version}"),
                  [self](const ContractRequest &request) { return self->revert(request); });
    backend.route("GET", note + QStringLiteral("/projections/{kind}/current"),
                  [self](const ContractRequest &request) { return self->projection(request); });
    backend.route("GET", note + QStringLiteral("/export"),
                  [self](const ContractRequest &request) { return self->exportNote(request); });
    backend.route("POST", note + QStringLiteral("/export/share"),
                  [self](const ContractRequest &request) { return self->share(request); });
    backend.route("GET", patientsPath() + QStringLiteral("/{patientId}/export/summary"),
                  [self](const ContractRequest &request) { return self->summary(request); });
}

// The pointer must not be null, since it is used at once; installNotesApiContract() checks it
// before the call.
void NotesApiContract::attachNotes(std::shared_ptr<EncountersContract> encounters)
{
    m_encounters = std::move(encounters);
    // A note the encounters keep starts its history from its content there,
    // taken now: an edit saved before the history is first read must still
    // leave the content it replaced as a version to go back to.
    for (const QString &noteId : m_notes.keys()) {
        // Drops a seeded note that has the same id as an attached one. If it stayed, sync() would
        // append the attached content after the seeded versions instead of starting from it.
        // keys() returns a separate list, so removing inside the loop is fine.
        if (m_encounters->note(noteId))
            m_notes.remove(noteId);
    }
    for (const QString &noteId : m_encounters->noteIds())
        sync(noteId);
}

// Each call gives a time one minute after the last, without reading the clock, so runs repeat
// exactly: tick 1 is 2026-01-07T09:01:00.000Z.
QString NotesApiContract::nextTimestamp()
{
    ++m_ticks;
    return QDateTime(QDate(2026, 1, 7), QTime(9, 0), Qt::UTC)
        .addSecs(60LL * m_ticks)
        .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
}

// Brings the version list of one note up to date with the encounters fake. It does nothing without
// an attached fake or for a note that fake does not hold, so such notes keep the versions they
// were given.
void NotesApiContract::sync(const QString &noteId)
{
    if (!m_encounters)
        return;
    const auto attached = m_encounters->note(noteId);
    if (!attached)
        return;
    const Json current = attached->value("structured_data", Json::object());
    const QString changedAt = QString::fromStdString(attached->value("updated_at", std::string()));
    auto it = m_notes.find(noteId);
    // The first sight of a note makes its present content version 1, dated by its creation, and
    // makes its patient known to the summary route.
    if (it == m_notes.end()) {
        const QString createdAt = QString::fromStdString(attached->value("created_at", std::string()));
        putNote(
            {noteId,
             QString::fromStdString(attached->value("patient_id", std::string())),
             {{current, createdAt, QString::fromLatin1(kDemoEditor), QStringLiteral("Initial version")}}});
        addPatient(m_notes[noteId].patientId);
        return;
    }
    // Only the structured data is compared, so a change of status alone adds no version. Two edits
    // between calls become one version, since just the latest content is seen. The empty check has
    // to come first because last() needs an element.
    if (it->versions.isEmpty() || it->versions.last().structuredData != current)
        it->versions.append({current, changedAt.isEmpty() ? nextTimestamp() : changedAt,
                             QString::fromLatin1(kDemoEditor), std::nullopt});
}

// An empty function makes refuse() turn every request away with 401.
void NotesApiContract::setTokenCheck(std::function<bool(const QString &token)> check)
{
    m_tokenCheck = std::move(check);
}

// Replaces a note with the same id, its versions included. The patient is not registered here; the
// summary route needs addPatient() too.
void NotesApiContract::putNote(Note note)
{
    m_notes.insert(note.noteId, std::move(note));
}

// Does not call sync(), so edits made in the encounters fake show only after a route has read the
// note.
std::optional<NotesApiContract::Note> NotesApiContract::note(const QString &noteId) const
{
    const auto it = m_notes.constFind(noteId);
    if (it == m_notes.constEnd())
        return std::nullopt;
    return *it;
}

void NotesApiContract::addPatient(const QString &patientId)
{
    if (!m_patients.contains(patientId))
        m_patients << patientId;
}

// Joins the fields in stored order: {"chiefComplaint": "Cough.", "plan": "Rest."} becomes
// "chiefComplaint: Cough.; plan: Rest.". Anything but an object gives an empty string.
QString NotesApiContract::textOf(const Json &structuredData)
{
    QStringList parts;
    if (structuredData.is_object()) {
        for (const auto &[key, value] : structuredData.items())
            parts << QString::fromStdString(key) + QStringLiteral(": ") + textIn(value);
    }
    return parts.join(QStringLiteral("; "));
}

QByteArray NotesApiContract::exportBody(const Note &note, const QString &format, bool includeIdentifiers,
                                        bool includeClinical)
{
    const QByteArray identifiers = includeIdentifiers ? "identifiers: yes" : "identifiers: no";
    const QByteArray clinical = includeClinical ? "clinical: yes" : "clinical: no";
    // For a note without versions the index is -1, and value() then returns a default Version
    // where operator[] would be out of range.
    const QByteArray text = textOf(note.versions.value(note.versions.size() - 1).structuredData).toUtf8();
    // Any case of "pdf" gets the PDF header and end marker around comment lines. Every other
    // format gets plain text here; exportNote() decides which of them are allowed.
    if (format.toLower() == QLatin1String("pdf"))
        return "%PDF-1.4\n% note " + note.noteId.toUtf8() + "\n% " + identifiers + ", " + clinical + "\n% "
               + text + "\n%%EOF\n";
    return "Note " + note.noteId.toUtf8() + "\n" + identifiers + "\n" + clinical + "\n\n" + text + "\n";
}

// Only "fhir" gives JSON; any other kind gives the XML document, so projection() filters the kinds
// before it calls this. dump() escapes the JSON text, while the XML is put together by hand and
// needs xmlEscaped().
QByteArray NotesApiContract::projectionBody(const Note &note, const QString &kind)
{
    const QString text = textOf(note.versions.value(note.versions.size() - 1).structuredData);
    if (kind == QLatin1String("fhir")) {
        const Json document = {
            {"resourceType", "DocumentReference"},
            {"id", utf8(note.noteId)},
            {"subject", {{"reference", utf8(QStringLiteral("Patient/") + note.patientId)}}},
            {"content", Json::array({{{"attachment", {{"title", utf8(text)}}}}})}};
        return QByteArray::fromStdString(document.dump());
    }
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ClinicalDocument xmlns=\"urn:hl7-org:v3\"><id "
           "root=\""
           + xmlEscaped(note.noteId) + "\"/><text>" + xmlEscaped(text) + "</text></ClinicalDocument>\n";
}

QByteArray NotesApiContract::summaryBody(const QString &patientId, const QString &format)
{
    if (format.toLower() == QLatin1String("pdf"))
        return "%PDF-1.4\n% summary of " + patientId.toUtf8() + "\n%%EOF\n";
    return "Summary of " + patientId.toUtf8() + "\n";
}

std::optional<ContractReply> NotesApiContract::refuse(const ContractRequest &request) const
{
    const std::optional<QString> token = request.bearerToken();
    // A missing token, a missing check and a failed check all give the same 401.
    if (!token || !m_tokenCheck || !m_tokenCheck(*token))
        return ContractReply::error(401, "UNAUTHORIZED", "Not authenticated");
    return std::nullopt;
}

// Syncs before the search, so a note known only to the encounters fake is found and its latest
// edit is already the last version. The pointer leads into m_notes and is meant for use within the
// current request.
NotesApiContract::Note *NotesApiContract::findNote(const ContractRequest &request)
{
    const QString noteId = request.pathParameter("noteId");
    sync(noteId);
    const auto it = m_notes.find(noteId);
    return it == m_notes.end() ? nullptr : &*it;
}

ContractReply NotesApiContract::history(const ContractRequest &request)
{
    if (auto refused = refuse(request))
        return *refused;
    const Note *found = findNote(request);
    if (found == nullptr)
        return ContractReply::error(404, "NOT_FOUND", "Note not found");
    Json entries = Json::array();
    // Oldest first, with the index plus one as the version number that the version and revert
    // routes take. A missing name or editor leaves its key out instead of sending null.
    for (qsizetype i = 0; i < found->versions.size(); ++i) {
        const Version &version = found->versions[i];
        Json entry = {{"version", i + 1}};
        if (version.name)
            entry["version_name"] = utf8(*version.name);
        entry["created_at"] = utf8(version.createdAt);
        if (version.editor)
            entry["editor_name"] = utf8(*version.editor);
        entries.push_back(std::move(entry));
    }
    return ContractReply::json(200, {{"noteId", utf8(found->noteId)}, {"history", entries}});
}

ContractReply NotesApiContract::version(const ContractRequest &request)
{
    if (auto refused = refuse(request))
        return *refused;
    const Note *found = findNote(request);
    if (found == nullptr)
        return ContractReply::error(404, "NOT_FOUND", "Note not found");
    const auto number = versionNumber(request.pathParameter("version"));
    // With three versions, "4" is answered like "0" or "abc": 404, not 400.
    if (!number || *number > found->versions.size())
        return ContractReply::error(404, "NOT_FOUND", "Version not found");
    const Version &chosen = found->versions[*number - 1];
    // The editor goes under "edited_by" here, while the history list calls it "editor_name". The
    // version's name is not sent.
    Json document = {{"version", *number}, {"created_at", utf8(chosen.createdAt)}};
    if (chosen.editor)
        document["edited_by"] = utf8(*chosen.editor);
    document["snapshot_data"] = {{"structured_data", chosen.structuredData}};
    return ContractReply::json(200, document);
}

ContractReply NotesApiContract::revert(const ContractRequest &request)
{
    if (auto refused = refuse(request))
        return *refused;
    Note *found = findNote(request);
    if (found == nullptr)
        return ContractReply::error(404, "NOT_FOUND", "Note not found");
    const auto number = versionNumber(request.pathParameter("version"));
    if (!number || *number > found->versions.size())
        return ContractReply::error(404, "NOT_FOUND", "Version not found");
    std::optional<Json> attached = m_encounters ? m_encounters->note(found->noteId) : std::nullopt;
    // Applies only to notes the encounters fake holds; others can be reverted whatever their
    // state. A missing status reads as empty and so counts as not a draft.
    if (attached && attached->value("status", std::string()) != "draft")
        return ContractReply::error(409, "NOTE_NOT_EDITABLE", "Only draft notes can be reverted");
    // Works on a copy, so the chosen version stays as it was. Reverting a note of three versions
    // to 1 appends version 4 with the content of version 1 and the name "Reverted to version 1".
    Version reverted = found->versions[*number - 1];
    reverted.createdAt = nextTimestamp();
    reverted.editor = QString::fromLatin1(kDemoEditor);
    reverted.name = QStringLiteral("Reverted to version %1").arg(*number);
    found->versions << reverted;
    // The encounters fake must get the same content. Otherwise the next sync() would see its old
    // content as a new edit and append it after the revert.
    if (attached) {
        (*attached)["structured_data"] = reverted.structuredData;
        (*attached)["updated_at"] = utf8(reverted.createdAt);
        m_encounters->putNote(std::move(*attached));
    }
    // The size after the append is the number of the new version.
    return ContractReply::json(
        200,
        {{"noteId", utf8(found->noteId)}, {"version", found->versions.size()}, {"revertedFrom", *number}});
}

ContractReply NotesApiContract::projection(const ContractRequest &request)
{
    if (auto refused = refuse(request))
        return *refused;
    const Note *found = findNote(request);
    if (found == nullptr)
        return ContractReply::error(404, "NOT_FOUND", "Note not found");
    const QString kind = request.pathParameter("kind");
    // Kinds are matched with case, so "FHIR" falls through to the 404, unlike the export formats,
    // which ignore case.
    if (kind == QLatin1String("fhir"))
        return ContractReply::text(200, projectionBody(*found, kind), "application/fhir+json");
    if (kind == QLatin1String("ccda"))
        return ContractReply::text(200, projectionBody(*found, kind), "application/xml");
    return ContractReply::error(404, "NOT_FOUND", "Projection not found");
}

ContractReply NotesApiContract::exportNote(const ContractRequest &request)
{
    if (auto refused = refuse(request))
        return *refused;
    const Note *found = findNote(request);
    if (found == nullptr)
        return ContractReply::error(404, "NOT_FOUND", "Note not found");
    const auto format = request.queryValue("format");
    const auto identifiers = request.queryValue("includeIdentifiers");
    const auto clinical = request.queryValue("includeClinical");
    // "includeIdentifiers" is required and must be "0" or "1". "includeClinical" is either left
    // out or "1"; a "0" is refused, which is why has_value() is enough to read it below.
    if (!format || !identifiers || (*identifiers != QLatin1String("0") && *identifiers != QLatin1String("1"))
        || (clinical && *clinical != QLatin1String("1")))
        return ContractReply::error(400, "VALIDATION_ERROR", "The export parameters are invalid");
    const QString lower = format->toLower();
    // Built before the format is checked; for an unsupported format the body is dropped and 400 is
    // answered.
    const QByteArray body =
        exportBody(*found, *format, *identifiers == QLatin1String("1"), clinical.has_value());
    if (lower == QLatin1String("pdf"))
        return ContractReply::text(200, body, "application/pdf");
    // Both "txt" and "text" are taken here, while summary() takes "txt" only.
    if (lower == QLatin1String("txt") || lower == QLatin1String("text"))
        return ContractReply::text(200, body, "text/plain; charset=utf-8");
    return ContractReply::error(400, "UNSUPPORTED_FORMAT", "This export format is not supported");
}

ContractReply NotesApiContract::share(const ContractRequest &request)
{
    if (auto refused = refuse(request))
        return *refused;
    const Note *found = findNote(request);
    if (found == nullptr)
        return ContractReply::error(404, "NOT_FOUND", "Note not found");
    // The last argument turns exceptions off, so malformed JSON comes back as a discarded value
    // and ends in the 400 below. contains() has to come before body["format"], because indexing a
    // const object needs the key to exist.
    const Json body = Json::parse(request.body.constBegin(), request.body.constEnd(), nullptr, false);
    if (body.is_discarded() || !body.is_object() || !body.contains("format") || !body["format"].is_string())
        return ContractReply::error(400, "VALIDATION_ERROR", "A format is required");
    // Links are numbered across all notes, from 1, by how many were made before. The format is
    // recorded as sent and not checked against the supported ones, and asking twice makes two
    // links.
    ShareLink link{found->noteId, QString::fromStdString(body["format"].get<std::string>()),
                   QStringLiteral("https://share.nolderparvex.test/s/%1").arg(m_shareLinks.size() + 1)};
    m_shareLinks << link;
    return ContractReply::json(200, {{"success", true},
                                     {"data",
                                      {{"shareUrl", utf8(link.url)},
                                       {"format", utf8(link.format)},
                                       {"expiresAt", "2026-01-08T09:00:00.000Z"}}}});
}

ContractReply NotesApiContract::summary(const ContractRequest &request)
{
    if (auto refused = refuse(request))
        return *refused;
    const QString patientId = request.pathParameter("patientId");
    // Recorded before the patient and format checks, so requests that end in 404 or 400 are
    // counted too, but those refused with 401 are not. A request without the header adds an empty
    // string, which keeps one entry for each request that got this far.
    m_diagnosticReferences << QString::fromLatin1(request.header("x-diagnostic-ref").value_or(QByteArray()));
    if (!m_patients.contains(patientId))
        return ContractReply::error(404, "NOT_FOUND", "Patient not found");
    const auto format = request.queryValue("format");
    if (!format)
        return ContractReply::error(400, "VALIDATION_ERROR", "A format is required");
    // Matched without regard to case, so "PDF" works; a format that is given but unknown gets its
    // own error code, apart from the one for a missing format.
    const QString lower = format->toLower();
    if (lower == QLatin1String("pdf"))
        return ContractReply::text(200, summaryBody(patientId, *format), "application/pdf");
    if (lower == QLatin1String("txt"))
        return ContractReply::text(200, summaryBody(patientId, *format), "text/plain; charset=utf-8");
    return ContractReply::error(400, "UNSUPPORTED_FORMAT", "This export format is not supported");
}

std::shared_ptr<NotesApiContract> installNotesApiContract(ContractBackend &backend,
                                                          std::shared_ptr<EncountersContract> encounters)
{
    auto contract = std::make_shared<NotesApiContract>();
    // Attaching before the routes are bound means the starting versions are taken before a request
    // can arrive. Without encounters the seeded note stays and sync() does nothing.
    if (encounters)
        contract->attachNotes(std::move(encounters));
    contract->install(backend);
    return contract;
}

} // namespace np::test
