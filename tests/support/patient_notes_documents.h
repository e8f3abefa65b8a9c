#pragma once

#include <QByteArray>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace np::test {

// Valid documents of one patient's notes workspace for readers, the
// contract backend and benchmarks. Each builder gives one document every
// rule accepts for kNotesPatientId in kNotesOrganizationId; tests change one
// thing at a time.

inline constexpr char kNotesPatientId[] = "patient-7";
inline constexpr char kNotesOrganizationId[] = "org-3";
inline constexpr char kSignedNoteId[] = "note-signed-1";
inline constexpr char kSignedRevisionId[] = "rev-2026.03:04";
inline constexpr char kSignedContentFingerprint[] =
    "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

// A row of the list: author "author-1" ("Dr. Ada Quill"), title "Progress
// note", documented at `documentedAt` (null when none), not mine.
nlohmann::ordered_json patientNoteListItemJson(
    const std::string &noteId, const std::string &status = "signed",
    const std::optional<std::string> &documentedAt = std::string("2026-03-04T05:06:07.089Z"));

nlohmann::ordered_json signedEntryJson(const std::string &noteId, const std::string &status = "signed");
nlohmann::ordered_json canonicalDraftEntryJson(const std::string &noteId);
nlohmann::ordered_json legacyDraftEntryJson(const std::string &noteId,
                                            const std::optional<std::string> &captureMode = "dictation");

// A "patient-notes-workspace-v1" page of `entries` (a JSON array).
nlohmann::ordered_json patientNotesPageJson(const nlohmann::ordered_json &entries,
                                            const nlohmann::ordered_json &nextCursor = nullptr);

// A page of about `targetBytes` as compact JSON: signed, canonical draft and
// legacy draft entries in turn, their titles padded to reach the size.
nlohmann::ordered_json largePatientNotesPageJson(int entryCount, std::size_t targetBytes);

// A "patient-signed-note-snapshot-v1" document of kSignedNoteId with
// `content`, without "narrativeFormat" and without a signature appearance.
nlohmann::ordered_json
signedNoteSnapshotJson(const std::string &content = "Assessment: stable.\nPlan: follow up.",
                       const std::string &status = "signed");

// The eleven-entry identity that the export and exchange of the default
// snapshot carry.
nlohmann::ordered_json signedNoteBindingJson(const std::string &status = "signed",
                                             bool enteredInError = false, bool superseded = false);

// "patient-legacy-draft-view-v1" of note "note-legacy-1" of the default
// patient and organization at version 4, captured by `captureMode`.
nlohmann::ordered_json legacyDraftViewJson(const std::string &captureMode = "dictation");

// "patient-signed-note-export-v1" holding `content`.
nlohmann::ordered_json signedNoteExportJson(const std::string &format, const QByteArray &content,
                                            bool includeIdentifiers = false,
                                            const nlohmann::ordered_json &binding = signedNoteBindingJson());

nlohmann::ordered_json signedExchangeArtifactJson(const std::string &generationId = "gen-1");
nlohmann::ordered_json signedExchangeChannelJson(const std::string &state,
                                                 const nlohmann::ordered_json &artifact = nullptr,
                                                 const nlohmann::ordered_json &retry = nullptr,
                                                 const nlohmann::ordered_json &reasonCode = nullptr);
nlohmann::ordered_json
signedExchangeStatusJson(const nlohmann::ordered_json &fhir, const nlohmann::ordered_json &ccda,
                         const nlohmann::ordered_json &binding = signedNoteBindingJson());
nlohmann::ordered_json
signedExchangeRetryJson(const std::string &kind,
                        const nlohmann::ordered_json &binding = signedNoteBindingJson());
nlohmann::ordered_json
signedExchangeExportJson(const std::string &format, const QByteArray &content,
                         const nlohmann::ordered_json &artifact = signedExchangeArtifactJson(),
                         const nlohmann::ordered_json &binding = signedNoteBindingJson());

// Standard base64 and the lower-case SHA-256 of `bytes`.
std::string base64Of(const QByteArray &bytes);
std::string sha256HexOf(const QByteArray &bytes);

} // namespace np::test
