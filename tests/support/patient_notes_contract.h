#pragma once

#include <QByteArray>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>

namespace np::test {

class ContractBackend;
class DictationContract;
class EncountersContract;
class WorkspaceContract;
struct ContractReply;
struct ContractRequest;

// One patient's notes workspace, as a stateful fake over the demo data:
//   GET  /api/v2/notes/patient/{patientId}/workspace?organizationId=&cursor=
//   GET  .../workspace/notes/{noteId}?organizationId=
//   GET  .../workspace/notes/{noteId}/signed?organizationId=
//   GET  .../workspace/notes/{noteId}/legacy-draft?organizationId=&noteVersion=
//   POST .../workspace/notes/{noteId}/signed/exports?organizationId=
//   POST .../workspace/notes/{noteId}/signed/exchange?organizationId=
//   POST .../workspace/notes/{noteId}/signed/exchange/retry?organizationId=   (202)
//   POST .../workspace/notes/{noteId}/signed/exchange/exports?organizationId=
//   POST /api/v2/pipeline/sign/{encounterId}/enter-in-error
// Every route wants "Authorization: Bearer <token>" (401 otherwise) and the
// organization "org-demo" (403 "PATIENT_NOTES_SCOPE_DENIED" otherwise); an
// unknown note answers 404. Errors have the form {"code", "error": {"code",
// "message"}}.
//
// The list of a patient holds, newest documented first (undated last) and
// `kPageSize` entries a page
// (the cursor names the next position: "p4", "p8", ...):
//   - the canonical notes of the workspace contract: drafts as
//     "canonicalDraft" entries, final notes as "signed" entries carrying the
//     signing clinician's signature appearance;
//   - the older notes of the encounters contract: drafts as "legacyDraft"
//     entries (capture mode "ambient"), signed ones as "signed" entries
//     without a canonical revision (so the clinical note workspace answers
//     them 409 "CANONICAL_REVISION_REQUIRED");
//   - the dictation drafts made through the dictation routes, as
//     "legacyDraft" entries with the capture mode "dictation";
//   - for "patient-1": "pn-colleague-note" (signed by another clinician, so
//     not mine), "pn-entered-in-error" (entered in error) and
//     "pn-superseded" (amended, superseded by a later revision).
// Every entry is the demo clinician's ("demo-clinician") unless said otherwise.
//
// A signed note's snapshot carries its text, the real SHA-256 of that text
// and its source. Exports answer a real small PDF ("%PDF-...") or the text;
// the exchange of a canonical note is ready at once, that of an older note
// prepares its FHIR document for `kExchangeReads` reads (then ready) and
// has no C-CDA document ("CANONICAL_CCDA_REQUIRED_DETAILS_UNAVAILABLE"). A
// request naming a revision, version, fingerprint, job or artifact that is
// no longer the note's answers 409 "SIGNED_NOTE_EXCHANGE_CHANGED" (exchange)
// or "SIGNED_NOTE_EXPORT_CHANGED" (export).
//
// The correction marks a signed note entered in error, in the list and in
// its snapshot, when its expected source is the note's (409
// "SIGNED_NOTE_CORRECTION_CONFLICT" otherwise); the reply is
// {"encounterId", "note": {"id", "status", "immutable"}, "composition"
// (null for an older note), "correction", "reason"}.
//
// Control routes under "/contract-control/patient-notes/":
//   POST faults   {"method", "path": a route of the table above, concrete or
//        with "{patientId}", "{noteId}", "{encounterId}", "kind": "reply"
//        (the default, with "status" 400..599 and "code") | "drop" | "hold"
//        | "malformed" | "delay" (with "delayMs") | "oversized" (with "size"
//        up to 64 MiB and "chunked": bool) | "stalled" (with "size"),
//        "times": 1..100}: {"injected": body}
//   POST faults/clear     removes every fault of these routes: {"cleared": true}
//   POST faults/release   answers the held requests: {"released": count}
//   POST notes/{noteId}/exchange/finish   every preparing channel becomes
//        ready (or "retry_available" when set to fail): {"channels": {...}}
//   POST notes/{noteId}/exchange/fail     {"kind": "fhir" | "ccda"}: the
//        channel's next preparation fails, so it ends "retry_available";
//        a retry prepares it again: {"failing": kind}
//   POST correction/redirect   {"kind": "same-origin" | "cross-origin",
//        "target": an https origin (cross-origin)}: the next correction
//        answers 307 to the same path there: {"redirecting": kind}
//   GET  notes/{noteId}   {"entry", "snapshot", "exchange"} as they stand
class PatientNotesContract : public std::enable_shared_from_this<PatientNotesContract> {
public:
    using Json = nlohmann::ordered_json;

    static constexpr int kPageSize = 4;
    static constexpr int kExchangeReads = 2;

    PatientNotesContract(std::shared_ptr<WorkspaceContract> workspace,
                         std::shared_ptr<EncountersContract> encounters,
                         std::shared_ptr<DictationContract> dictation);

    void install(ContractBackend &backend);
    void installControlRoutes(ContractBackend &backend);

    // "/api/v2/notes/patient/{patientId}/workspace" and a suffix ("" for the list).
    static QString path(const QString &patientId, const QString &suffix = {});
    static QString notePath(const QString &patientId, const QString &noteId, const QString &suffix = {});
    static QString correctionPath(const QString &encounterId);

    // --- Test hooks ---------------------------------------------------------

    // Who holds a bearer token: a clinician id, or none to refuse it (401).
    void setTokenHolder(std::function<std::optional<QString>(const QString &token)> holder);
    // Every entry of the patient's list, in order, as the routes answer them.
    QList<Json> entries(const QString &patientId) const;
    std::optional<Json> entry(const QString &patientId, const QString &noteId) const;
    std::optional<Json> snapshot(const QString &patientId, const QString &noteId) const;
    // PDF exports of the note are padded to this many bytes (a large file).
    void setPdfSize(qsizetype bytes) { m_pdfSize = bytes; }
    // Finishes every preparing channel of the note; false for a note it does not know.
    bool finishExchange(const QString &noteId);
    bool failNextExchange(const QString &noteId, const QString &kind);
    // The channel's wire state, or none.
    std::optional<QString> exchangeState(const QString &noteId, const QString &kind) const;
    // The next correction answers 307 to `target` (same path; an empty
    // target: this backend's own path again).
    void redirectNextCorrection(QUrl target) { m_redirect = std::move(target); }
    int corrections() const { return m_corrections; }

private:
    struct Channel {
        QString state;
        int readsLeft = 0;
        int generation = 1;
        int job = 0;
        bool failing = false;
        std::optional<QString> reasonCode;
    };
    struct Note {
        QString noteId;
        QString patientId;
        QString organizationId;
        std::optional<QString> encounterId;
        QString kind; // "signed", "canonicalDraft", "legacyDraft"
        QString status;
        QString title;
        std::optional<QString> authorId;
        QString authorLabel;
        std::optional<QString> documentedAt;
        QString signedAt;
        qint64 noteVersion = 1;
        std::optional<QString> captureMode;
        QString revisionId;
        QString content;
        // A canonical note's revision names its own fingerprint; others use
        // the SHA-256 of `content`.
        std::optional<QString> contentFingerprint;
        bool superseded = false;
        bool canonical = false;
        Json canonicalRoute;
        Json signatureAppearance;
        QString setting = QStringLiteral("outpatient");
        QString intent = QStringLiteral("progress");
        QString createdAt;
    };

    QList<Note> notesOf(const QString &patientId) const;
    std::optional<Note> find(const QString &patientId, const QString &noteId) const;
    std::optional<Note> findAnywhere(const QString &noteId) const;
    std::optional<QString> holder(const ContractRequest &request) const;
    std::optional<ContractReply> refuse(const ContractRequest &request) const;
    Json entryOf(const Note &note, const QString &requester) const;
    Json snapshotOf(const Note &note) const;
    static QString fingerprintOf(const Note &note);
    Json bindingOf(const Note &note) const;
    QMap<QString, Channel> &channelsOf(const Note &note);
    Json channelJson(const Note &note, const QString &kind, const Channel &channel) const;
    void finish(const Note &note, Channel &channel, const QString &kind);

    ContractReply page(const ContractRequest &request) const;
    ContractReply readEntry(const ContractRequest &request) const;
    ContractReply readSigned(const ContractRequest &request) const;
    ContractReply legacyDraft(const ContractRequest &request) const;
    ContractReply exportSigned(const ContractRequest &request) const;
    ContractReply readExchange(const ContractRequest &request);
    ContractReply retryExchange(const ContractRequest &request);
    ContractReply exportExchange(const ContractRequest &request);
    ContractReply correct(const ContractRequest &request, quint16 port);

    std::shared_ptr<WorkspaceContract> m_workspace;
    std::weak_ptr<EncountersContract> m_encounters;
    std::shared_ptr<DictationContract> m_dictation;
    std::function<std::optional<QString>(const QString &)> m_tokenHolder;
    QList<Note> m_extra;
    QSet<QString> m_enteredInError;
    QMap<QString, QMap<QString, Channel>> m_channels;
    std::optional<QUrl> m_redirect;
    qsizetype m_pdfSize = 0;
    int m_corrections = 0;
};

// Installs the notes workspace over the demo workspace, encounters and
// dictation contracts, and returns its state for the test hooks.
std::shared_ptr<PatientNotesContract>
installPatientNotesContract(ContractBackend &backend, std::shared_ptr<WorkspaceContract> workspace,
                            std::shared_ptr<EncountersContract> encounters,
                            std::shared_ptr<DictationContract> dictation);

} // namespace np::test
