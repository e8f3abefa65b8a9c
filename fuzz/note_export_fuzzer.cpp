// The exported note file: every format, with and without the artifact and
// the identifiers choice a request may send.

#include "app/workspace/note_export.h"
#include "foundation/digest.h"
#include "fuzz/export_fuzz_snapshot.h"
#include "fuzz/reader_fuzzing.h"

#include <algorithm>
#include <optional>

using namespace np;
using namespace np::fuzzing;

namespace {

// Each parsed input is read 30 times: five formats, with and without an artifact, and three
// identifiers choices. The snapshot and artifact are static and shared by these calls, while each
// call makes its own export object. What fromJson accepts goes to checkAccepted, which compares
// the content with the raw document and then wipes it.
const char *const kReader = "CanonicalNoteExport::fromJson";

std::string textOf(const nlohmann::ordered_json &json, const char *key)
{
    return json.at(key).get<std::string>();
}

// The export is taken by non-const reference because dispose changes it; the content checks
// therefore have to come before that.
void checkAccepted(CanonicalNoteExport &exported, const nlohmann::ordered_json &json,
                   CanonicalExportFormat format, bool artifactGiven)
{
    const QByteArrayView bytes = exported.bytes();
    if (bytes.isEmpty() || bytes.size() > CanonicalNoteExport::maxContentBytes)
        fail(kReader, "accepted content of a size outside 1 byte to 8 MiB");
    if (sha256Hex(bytes).toStdString() != textOf(json, "contentSha256"))
        fail(kReader, "accepted content whose digest is not the document's");
    // Different texts can decode to the same bytes: a lenient decoder reads both QQ== and QR== as
    // "A". Encoding again gives QQ==, so only that spelling passes.
    if (bytes.toByteArray().toBase64().toStdString() != textOf(json, "contentBase64"))
        fail(kReader, "accepted base64 text that is not the canonical encoding of its bytes");
    if (textOf(json, "format") != exportFormatName(format).toStdString())
        fail(kReader, "accepted a file of another format");
    // Works both ways: an exchange format needs the artifact, and another format must be refused
    // when one is given.
    if (isExchangeFormat(format) != artifactGiven)
        fail(kReader,
             "accepted an exchange document without its artifact, or an artifact for another format");
    if (format == CanonicalExportFormat::pdf && !bytes.startsWith("%PDF-"))
        fail(kReader, "accepted a PDF that does not start with %PDF-");
    // Called twice so that a repeated dispose is exercised as well.
    exported.dispose();
    exported.dispose();
    // The view is fetched anew, since the one taken above may no longer point to live memory.
    // all_of is true for an empty range, so a released buffer passes as well as a zeroed one.
    const QByteArrayView wiped = exported.bytes();
    if (!std::all_of(wiped.begin(), wiped.end(), [](char c) { return c == 0; }))
        fail(kReader, "bytes left after dispose");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const auto json = parseJson(data, size);
    if (!json)
        return 0;
    static const CanonicalExportSnapshot snapshot = exportSnapshot();
    static const CanonicalExchangeArtifact artifact = CanonicalExchangeArtifact::fromJson(
        {{"generationId", "gen_7f3a-01"},
         {"inputFingerprint", "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"}});
    for (const auto format :
         {CanonicalExportFormat::pdf, CanonicalExportFormat::txt, CanonicalExportFormat::fhir,
          CanonicalExportFormat::ccda, CanonicalExportFormat::preview}) {
        for (const bool withArtifact : {false, true}) {
            const auto given = withArtifact ? std::optional(artifact) : std::nullopt;
            // No choice is a case of its own, distinct from false.
            for (const auto identifiers :
                 {std::optional<bool>(), std::optional(true), std::optional(false)}) {
                runReader(kReader, FormatError, [&] {
                    auto exported =
                        CanonicalNoteExport::fromJson(*json, snapshot, format, given, identifiers);
                    checkAccepted(exported, *json, format, withArtifact);
                });
            }
        }
    }
    return 0;
}
