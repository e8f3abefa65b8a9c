#pragma once

#include "app/encounters/note.h"
#include "app/patient_notes/patient_notes_documents.h"
#include "app/patient_notes/signed_note_exchange_channel.h"
#include "foundation/secure_buffer.h"

#include <QByteArrayView>
#include <QString>

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string_view>

namespace np {

// The documents of the actions on one note of the notes workspace: the view
// that reopens an older draft, the export of a signed note, and its clinical
// exchange. Every reply must repeat the identity of its request exactly;
// exported bytes are checked against their SHA-256 and held in one cleansed
// buffer that whoever holds the export last disposes of.

enum class PatientSignedNoteExportFormat { pdf, txt };
// "pdf", "txt".
QString patientSignedNoteExportFormatWireName(PatientSignedNoteExportFormat format);
// "application/pdf", "text/plain".
QString patientSignedNoteExportFormatMimeType(PatientSignedNoteExportFormat format);

// What the clinician picks; pdf exports as pdf, text as txt.
enum class PatientSignedNoteDownloadFormat { pdf, text };
PatientSignedNoteExportFormat exportFormatOf(PatientSignedNoteDownloadFormat format);

// An older draft as its editor reopens it ("patient-legacy-draft-view-v1").
struct PatientLegacyDraftView {
    PatientLegacyDraftRoute route;
    Note note;

    // Bound to the route that was asked for; FormatException otherwise.
    static PatientLegacyDraftView fromJson(const nlohmann::ordered_json &json,
                                           const PatientLegacyDraftRoute &requested);
};

// What an export of a signed note asks for, bound to the exact signed revision.
class PatientSignedNoteExportRequest {
public:
    // FormatException "Signed export request is invalid." or "Signed export
    // lifecycle is invalid.".
    static PatientSignedNoteExportRequest fromSnapshot(PatientSignedNoteExportFormat format,
                                                       const QString &organizationId,
                                                       const PatientSignedNoteSnapshot &snapshot,
                                                       bool includeIdentifiers = false);

    const PatientSignedNoteSnapshot &snapshot() const { return m_snapshot; }
    const QString &organizationId() const { return m_organizationId; }
    PatientSignedNoteExportFormat format() const { return m_format; }
    const PatientSignedNoteSource &source() const { return m_snapshot.source; }
    bool includeIdentifiers() const { return m_includeIdentifiers; }

    // The eleven entries, in order: "noteId", "patientId", "organizationId",
    // "revisionId", "contentFingerprint", "sourcePatientId",
    // "sourceOrganizationId", "noteVersion", "status", "enteredInError",
    // "superseded".
    nlohmann::ordered_json binding() const;
    // {"format", "snapshot": binding, "includeIdentifiers"}.
    nlohmann::ordered_json body() const;
    // A map of exactly as many entries as the binding, each equal.
    bool matchesBinding(const nlohmann::ordered_json &json) const;

private:
    PatientSignedNoteExportRequest(PatientSignedNoteSnapshot snapshot, QString organizationId,
                                   PatientSignedNoteExportFormat format, bool includeIdentifiers);

    PatientSignedNoteSnapshot m_snapshot;
    QString m_organizationId;
    PatientSignedNoteExportFormat m_format;
    bool m_includeIdentifiers;
};

// What exported content must be once decoded.
enum class SignedNoteContentKind {
    pdf,  // starts with "%PDF-"
    utf8, // well-formed UTF-8 text
};

// The checks on exported content once its base64 text is decoded: 1 byte to
// 8 MiB, `canonicalBase64` (encoding the bytes again gives the text that
// came), the stated SHA-256 (`contentSha256`) and the form of `kind`. Any
// refusal overwrites `bytes` with zeros where they lie, then throws
// FormatException `refusal`, or "Invalid UTF-8 content" for text that is
// not UTF-8.
void verifySignedNoteContent(SecureBuffer &bytes, bool canonicalBase64, std::string_view contentSha256,
                             SignedNoteContentKind kind, const QString &refusal);

// An exported signed note ("patient-signed-note-export-v1"). Move-only.
class PatientSignedNoteExport {
public:
    static constexpr qsizetype maxContentBytes = 8'388'608;
    static constexpr qsizetype maxContentBase64 = 12'582'912;

    // FormatException "Signed export response is invalid." (or the UTF-8
    // decoder's own message for text that is not UTF-8); content decoded
    // before a refusal is zeroed first.
    static PatientSignedNoteExport fromJson(const nlohmann::ordered_json &json,
                                            const PatientSignedNoteExportRequest &request);

    PatientSignedNoteExport(PatientSignedNoteExport &&) noexcept = default;
    PatientSignedNoteExport &operator=(PatientSignedNoteExport &&) noexcept = default;

    PatientSignedNoteExportFormat format() const { return m_format; }
    // All zeros once disposed.
    QByteArrayView bytes() const { return m_bytes.view(); }
    bool disposed() const { return m_disposed; }
    // The first call overwrites every byte with zero; later calls do nothing.
    void dispose();

private:
    PatientSignedNoteExport(PatientSignedNoteExportFormat format, SecureBuffer bytes);

    PatientSignedNoteExportFormat m_format;
    SecureBuffer m_bytes;
    bool m_disposed = false;
};

// The identity sent with every exchange call: the binding of a txt export
// request of the signed note, for a note neither entered in error nor
// superseded whose source is this patient and organization.
class SignedNoteExchangeSnapshot {
public:
    // FormatException as PatientSignedNoteExportRequest::fromSnapshot, or
    // "Signed exchange source is unavailable.".
    SignedNoteExchangeSnapshot(const QString &organizationId, const PatientSignedNoteSnapshot &snapshot);

    const nlohmann::ordered_json &map() const { return m_map; }
    QString noteId() const;
    QString patientId() const;
    QString organizationId() const;
    // As PatientSignedNoteExportRequest::matchesBinding.
    bool matches(const nlohmann::ordered_json &json) const;

private:
    nlohmann::ordered_json m_map;
};

// The exchange status of a signed note ("signed-note-exchange-v1").
class SignedNoteExchangeStatus {
public:
    static SignedNoteExchangeStatus fromJson(const nlohmann::ordered_json &json,
                                             const SignedNoteExchangeSnapshot &identity);

    // Exactly the keys fhir and ccda.
    const std::map<SignedNoteExchangeFormat, SignedNoteExchangeChannel> &channels() const
    {
        return m_channels;
    }
    const SignedNoteExchangeChannel &channel(SignedNoteExchangeFormat format) const;
    // Any channel is preparing.
    bool preparing() const;

private:
    explicit SignedNoteExchangeStatus(std::map<SignedNoteExchangeFormat, SignedNoteExchangeChannel> channels);

    std::map<SignedNoteExchangeFormat, SignedNoteExchangeChannel> m_channels;
};

// "signed-note-exchange-retry-v1": read at all, it confirms the preparation
// was queued, so it holds nothing.
class SignedNoteExchangeRetryReceipt {
public:
    // FormatException "Signed exchange preparation is invalid." (or the
    // strict-object refusal).
    static SignedNoteExchangeRetryReceipt fromJson(const nlohmann::ordered_json &json,
                                                   const SignedNoteExchangeSnapshot &identity,
                                                   SignedNoteExchangeFormat format);

private:
    SignedNoteExchangeRetryReceipt() = default;
};

// One exchange document ("signed-note-exchange-export-v1"). Move-only.
class SignedNoteExchangeExport {
public:
    static SignedNoteExchangeExport fromJson(const nlohmann::ordered_json &json,
                                             const SignedNoteExchangeArtifact &artifact,
                                             const SignedNoteExchangeSnapshot &identity,
                                             SignedNoteExchangeFormat format);

    SignedNoteExchangeExport(SignedNoteExchangeExport &&) noexcept = default;
    SignedNoteExchangeExport &operator=(SignedNoteExchangeExport &&) noexcept = default;

    SignedNoteExchangeFormat format() const { return m_format; }
    QByteArrayView bytes() const { return m_bytes.view(); }
    bool disposed() const { return m_disposed; }
    // The bytes as UTF-8; std::logic_error "Signed exchange preview is
    // unavailable." once disposed.
    QString previewText() const;
    void dispose();

private:
    SignedNoteExchangeExport(SignedNoteExchangeFormat format, SecureBuffer bytes);

    SignedNoteExchangeFormat m_format;
    SecureBuffer m_bytes;
    bool m_disposed = false;
};

} // namespace np
