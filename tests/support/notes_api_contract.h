#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>

namespace np::test {

class ContractBackend;
class EncountersContract;
struct ContractReply;
struct ContractRequest;

// The backend's note history, version, revert, export, projection and share
// link routes and the patient summary export, as a stateful fake:
//   GET  /api/v2/notes/{noteId}/history
//   GET  /api/v2/notes/{noteId}/history/{version}
//   POST /api/v2/notes/{noteId}/revert/{version}
//   GET  /api/v2/notes/{noteId}/projections/{ccda|fhir}/current
//   GET  /api/v2/notes/{noteId}/export?format=…&includeIdentifiers=0|1[&includeClinical=1]
//   POST /api/v2/notes/{noteId}/export/share   {"format": …}
//   GET  /api/v2/patients/{patientId}/export/summary?format=…
// Every route wants "Authorization: Bearer <token>" (401 otherwise) and
// answers 404 for a note or patient it does not know. It starts with the
// note "note-1" of the patient "patient-1", at version 3.
//
// The history answers {"noteId", "history": [{"version", "version_name"
// (when named), "created_at", "editor_name" (when known)}]}, a version
// {"version", "created_at", "edited_by" (when known), "snapshot_data":
// {"structured_data": {...}}}, and a revert adds a version holding the
// content of the given one.
//
// Attached to the encounters contract (attachNotes), the notes that contract
// keeps are the ones with histories: each note's structured data as it
// stands becomes a new version whenever it differs from the last one, as
// the history (or anything else of the note) is read, so a PUT of a draft's
// structured data shows up as a version; a revert writes the content back
// to the note there, so that reading the note again shows it. Notes that
// are no longer drafts cannot be reverted (409).
//
// Every route goes through the backend, so ContractBackend::injectFault works
// on each of them.
class NotesApiContract : public std::enable_shared_from_this<NotesApiContract> {
public:
    using Json = nlohmann::ordered_json;

    struct Version {
        // The snapshot: section key to section value.
        Json structuredData = Json::object();
        QString createdAt;
        std::optional<QString> editor; // "editor_name" and "edited_by"
        std::optional<QString> name;   // "version_name"
    };

    struct Note {
        QString noteId;
        QString patientId;
        // Version n is versions[n - 1]; the last one is the current content.
        QList<Version> versions;
    };

    struct ShareLink {
        QString noteId;
        QString format;
        QString url;
    };

    static QString notesPath();    // "/api/v2/notes"
    static QString patientsPath(); // "/api/v2/patients"

    NotesApiContract();

    // Registers every route on the backend; the routes keep this object alive.
    void install(ContractBackend &backend);
    // The notes of `encounters` become the ones with histories (see above).
    void attachNotes(std::shared_ptr<EncountersContract> encounters);

    // --- Test hooks ---------------------------------------------------------

    // Which bearer tokens pass; by default any non-empty one.
    void setTokenCheck(std::function<bool(const QString &token)> check);

    void putNote(Note note);
    std::optional<Note> note(const QString &noteId) const;
    void addPatient(const QString &patientId);
    QList<ShareLink> shareLinks() const { return m_shareLinks; }
    // The diagnostic references the summary export received, in order
    // (empty for a request without one).
    QStringList diagnosticReferences() const { return m_diagnosticReferences; }

    // The one-line text form of a version's content that exports carry.
    static QString textOf(const Json &structuredData);

    // What the export routes answer, so tests can compare bytes.
    static QByteArray exportBody(const Note &note, const QString &format, bool includeIdentifiers,
                                 bool includeClinical);
    static QByteArray projectionBody(const Note &note, const QString &kind);
    static QByteArray summaryBody(const QString &patientId, const QString &format);

private:
    std::optional<ContractReply> refuse(const ContractRequest &request) const;
    Note *findNote(const ContractRequest &request);
    // Brings the note's history up to the attached note's content.
    void sync(const QString &noteId);
    QString nextTimestamp();

    ContractReply history(const ContractRequest &request);
    ContractReply version(const ContractRequest &request);
    ContractReply revert(const ContractRequest &request);
    ContractReply projection(const ContractRequest &request);
    ContractReply exportNote(const ContractRequest &request);
    ContractReply share(const ContractRequest &request);
    ContractReply summary(const ContractRequest &request);

    std::function<bool(const QString &)> m_tokenCheck;
    QMap<QString, Note> m_notes;
    std::shared_ptr<EncountersContract> m_encounters;
    int m_ticks = 0;
    QStringList m_patients;
    QList<ShareLink> m_shareLinks;
    QStringList m_diagnosticReferences;
};

// Installs the notes contract and returns its state, for the test hooks;
// with `encounters`, attached to its notes.
std::shared_ptr<NotesApiContract>
installNotesApiContract(ContractBackend &backend, std::shared_ptr<EncountersContract> encounters = {});

} // namespace np::test
