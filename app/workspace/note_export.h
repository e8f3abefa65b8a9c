#pragma once

#include "app/workspace/exchange_artifact.h"
#include "app/workspace/export_snapshot.h"
#include "foundation/secure_buffer.h"

#include <QByteArrayView>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>

namespace np {

// One exported file of a saved note ("canonical-note-export-v1"), verified
// against the note version, format and (for exchange documents) artifact it
// was asked for. The bytes live in one cleansed buffer; whoever holds the
// export last disposes of it once the bytes are written or shown. Move-only.
class CanonicalNoteExport {
public:
    // Decoded content is capped at 8 MiB; its base64 text at 12 MiB.
    static constexpr qsizetype maxContentBytes = 8 * 1024 * 1024;
    static constexpr qsizetype maxContentBase64 = 12 * 1024 * 1024;

    // Refuses with FormatException "Unsupported note export", or with the
    // base64 decoder's own message for content that is not base64 at all.
    // `artifact` is given exactly for fhir and ccda; `includeIdentifiers`
    // exactly when the request sent that choice (pdf and txt).
    static CanonicalNoteExport
    fromJson(const nlohmann::ordered_json &json, const CanonicalExportSnapshot &snapshot,
             CanonicalExportFormat format,
             const std::optional<CanonicalExchangeArtifact> &artifact = std::nullopt,
             std::optional<bool> includeIdentifiers = std::nullopt);

    CanonicalNoteExport(CanonicalNoteExport &&) noexcept = default;
    CanonicalNoteExport &operator=(CanonicalNoteExport &&) noexcept = default;

    CanonicalExportFormat format() const { return m_format; }
    // The file; all zeros once disposed.
    QByteArrayView bytes() const { return m_bytes.view(); }
    bool isDisposed() const { return m_disposed; }

    // The text of a preview, FHIR or C-CDA export; std::logic_error
    // "Note preview is unavailable" for other formats or once disposed.
    QString previewText() const;

    // The first call overwrites every byte with zero; later calls do nothing.
    void dispose();

    // Never prints its content.
    QString toString() const;

    // Standard padded base64 into one cleansed buffer. Text that is not
    // base64 at all (a character outside both base64 alphabets, padding
    // anywhere but at the end, a length no encoding has) raises
    // FormatException "Invalid base64 content"; `canonical` tells whether
    // encoding the bytes again would give exactly the same text.
    static SecureBuffer decodeBase64(std::string_view text, bool &canonical);

    // The checks on decoded content: its SHA-256 is `contentSha256` (64
    // lower-case hexadecimal digits) and its bytes fit the format. On a
    // refusal the bytes are overwritten with zeros before the throw.
    static void verifyContent(SecureBuffer &bytes, CanonicalExportFormat format,
                              std::string_view contentSha256);

private:
    CanonicalNoteExport(CanonicalExportFormat format, SecureBuffer bytes);

    CanonicalExportFormat m_format;
    SecureBuffer m_bytes;
    bool m_disposed = false;
};

} // namespace np
