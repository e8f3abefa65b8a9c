#pragma once

#include <QByteArray>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace np::test {

// Valid export and exchange documents of one saved note, for the readers'
// tests, the benchmarks and the contract backend. Each builder gives one
// valid document that a test then changes by one rule.

// The note's "workspace" snapshot as the client sends it and the server
// echoes it: ten members, note version 4, the given status.
nlohmann::ordered_json exportWorkspaceJson(const std::string &status = "final");

// {"generationId", "inputFingerprint"} of a generated exchange document.
nlohmann::ordered_json exchangeArtifactJson(const std::string &generationId = "gen_7f3a-01");

// One channel in `state` ("ready", "preparing", "retry_available",
// "unavailable"), every key present, null where the state has nothing.
nlohmann::ordered_json exchangeChannelJson(const std::string &state,
                                           const std::string &reasonCode = "CANONICAL_EXCHANGE_UNAVAILABLE");

// "canonical-note-exchange-status-v1": fhir ready, ccda preparing.
nlohmann::ordered_json exchangeStatusJson(const nlohmann::ordered_json &workspace = exportWorkspaceJson());

// "canonical-note-exchange-retry-v1" for `kind` ("fhir" or "ccda").
nlohmann::ordered_json exchangeRetryJson(const std::string &kind,
                                         const nlohmann::ordered_json &workspace = exportWorkspaceJson(),
                                         bool replayed = false);

// A PDF file of exactly `size` bytes (at least 5): "%PDF-" and filler.
QByteArray pdfBytes(qsizetype size);

// A real PDF file: Letter pages of Helvetica text, one line per entry (long
// lines wrapped, characters outside Latin-1 written as "?").
QByteArray textPdfBytes(const QStringList &lines);

// "canonical-note-export-v1" carrying `content` in `format` ("pdf", "txt",
// "preview", "fhir", "ccda") with its base64 text, SHA-256 and the MIME type
// of the format; "artifact" and "includeIdentifiers" only when given.
nlohmann::ordered_json noteExportJson(const std::string &format, const QByteArray &content,
                                      const nlohmann::ordered_json &workspace = exportWorkspaceJson(),
                                      const std::optional<nlohmann::ordered_json> &artifact = std::nullopt,
                                      std::optional<bool> includeIdentifiers = std::nullopt);

} // namespace np::test
