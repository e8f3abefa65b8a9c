#pragma once

#include "app/workspace/signed_signature_appearance.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace np {

// The documents one patient's notes workspace reads: a page of the notes
// list ("patient-notes-workspace-v1"), one entry of it, and the frozen text
// of a signed note ("patient-signed-note-snapshot-v1"). Every reader is
// bound to the patient and organization that asked and accepts exactly the
// documented keys; anything else is a FormatException naming what was
// wrong, and nothing is returned in part.

enum class PatientNoteListStatus { draft, signed_, amended, enteredInError };

// "draft", "signed", "amended", "enteredInError".
QString patientNoteListStatusWireName(PatientNoteListStatus status);
// "Draft", "Signed", "Amended", "Entered in error".
QString patientNoteListStatusLabel(PatientNoteListStatus status);

enum class PatientNoteWorkspaceEntryKind { signed_, canonicalDraft, legacyDraft };

// How the previous-notes panel groups the list.
enum class PatientNoteListMode { author, date };

// One row of the notes list.
struct PatientNoteListItem {
    QString noteId;
    std::optional<QString> authorId;
    QString authorLabel;
    QString title;
    std::optional<QDateTime> documentedAt; // UTC
    bool mine = false;
    PatientNoteListStatus status = PatientNoteListStatus::draft;

    bool operator==(const PatientNoteListItem &other) const = default;
};

// How the clinical note workspace reopens a draft, and the state its first
// load must find.
struct PatientCanonicalDraftRoute {
    QString noteId;
    QString patientId;
    QString encounterId;
    QString organizationId;
    QString profileId;
    QString profileVersion;
    qint64 noteVersion = 0;
    QString revisionId;

    // The seven texts are one-line texts and the version is above 0.
    bool isComplete() const;
    bool operator==(const PatientCanonicalDraftRoute &other) const = default;
};

// How the older note editor (or the dictation page) reopens a draft.
struct PatientLegacyDraftRoute {
    QString noteId;
    QString patientId;
    QString organizationId;
    qint64 noteVersion = 0;
    std::optional<QString> captureMode;

    // The three ids are one-line texts and the version is above 0; the
    // capture mode plays no part.
    bool isComplete() const;
    bool operator==(const PatientLegacyDraftRoute &other) const = default;
};

struct PatientSignedNoteLifecycle {
    bool enteredInError = false;
    bool superseded = false;

    bool operator==(const PatientSignedNoteLifecycle &other) const = default;
};

struct PatientNotesWorkspaceEntry {
    PatientNoteListItem listItem;
    PatientNoteWorkspaceEntryKind kind = PatientNoteWorkspaceEntryKind::signed_;
    // Set exactly for the kind canonicalDraft.
    std::optional<PatientCanonicalDraftRoute> canonicalDraft;
    // Set exactly for the kind legacyDraft.
    std::optional<PatientLegacyDraftRoute> legacyDraft;

    static PatientNotesWorkspaceEntry fromJson(const nlohmann::ordered_json &json,
                                               const QString &organizationId, const QString &patientId);

    bool operator==(const PatientNotesWorkspaceEntry &other) const = default;
};

struct PatientNotesWorkspacePage {
    QString patientId;
    QList<PatientNotesWorkspaceEntry> entries; // the server's order
    std::optional<QString> nextCursor;         // none on the last page

    static PatientNotesWorkspacePage fromJson(const nlohmann::ordered_json &json,
                                              const QString &organizationId, const QString &patientId);
};

// Where a signed note came from; it may name another patient or
// organization than the snapshot, which its users judge.
struct PatientSignedNoteSource {
    QString patientId;
    QString organizationId;
    qint64 noteVersion = 1;

    bool operator==(const PatientSignedNoteSource &other) const = default;
};

// The signed text of one note as it was signed. Its content is the note's
// clinical text: it is never printed or logged.
struct PatientSignedNoteSnapshot {
    // The snapshot without its "signatureAppearance", as compact JSON in UTF-8.
    static constexpr qsizetype maxEncodedBytes = 2'097'152;

    QString noteId;
    QString patientId;
    QString revisionId;
    QString contentFingerprint; // 64 lower-case hexadecimal digits
    QString content;            // may be empty
    PatientSignedNoteSource source;
    PatientNoteListStatus status = PatientNoteListStatus::signed_; // never draft
    PatientSignedNoteLifecycle lifecycle;
    std::optional<SignedSignatureAppearance> signatureAppearance;

    static PatientSignedNoteSnapshot fromJson(const nlohmann::ordered_json &json,
                                              const QString &organizationId, const QString &patientId);

    // The revision id and the fingerprint have the forms the documents require.
    bool hasValidImmutableIdentity() const;
};

// Display order: dated items first, the later first; equal instants and the
// undated among themselves by note id (code units, ascending). A new list;
// the argument is not changed.
QList<PatientNoteListItem> newestPatientNotes(const QList<PatientNoteListItem> &items);

// The one-line text the documents require of ids, labels and titles: not
// empty, no control character, no white space at either end.
bool isPatientNotesText(QStringView value);

} // namespace np
