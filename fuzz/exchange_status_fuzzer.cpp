// The exchange status of a signed note and the receipt of an exchange retry.

#include "app/workspace/note_exchange.h"
#include "fuzz/export_fuzz_snapshot.h"
#include "fuzz/reader_fuzzing.h"

using namespace np;
using namespace np::fuzzing;

namespace {

// Each parsed input is read as an exchange status, once against a final and once against a draft
// snapshot, and then as a retry receipt for both exchange formats. An accepted status has both its
// channels passed to checkChannel, which ties artifact, failed job and reason each to one state in
// both directions: ready without an artifact fails, and so does an artifact in another state.
void checkChannel(const CanonicalExchangeChannel &channel, CanonicalExportFormat format)
{
    const char *reader = "CanonicalNoteExchange::fromJson";
    const auto state = channel.state();
    if (channel.artifact().has_value() != (state == CanonicalExchangeState::ready))
        fail(reader, "an artifact that does not go with the state");
    if (channel.failedJobId().has_value() != (state == CanonicalExchangeState::retryAvailable))
        fail(reader, "a failed job that does not go with the state");
    if (channel.reason().has_value() != (state == CanonicalExchangeState::unavailable))
        fail(reader, "a reason that does not go with the state");
    if (format == CanonicalExportFormat::fhir && channel.reasonCode()
        && channel.reasonCode()->startsWith(QStringLiteral("CANONICAL_CCDA_")))
        fail(reader, "a C-CDA reason on the FHIR channel");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const auto json = parseJson(data, size);
    if (!json)
        return 0;
    // The two snapshots differ in their status alone, so a document that fits the first can be
    // refused for the second only because of that status.
    static const CanonicalExportSnapshot signedNote = exportSnapshot("final");
    static const CanonicalExportSnapshot draftNote = exportSnapshot("draft");

    runReader("CanonicalNoteExchange::fromJson", FormatError, [&] {
        const auto exchange = CanonicalNoteExchange::fromJson(*json, signedNote);
        // The raw workspace is compared, not the parsed result, so a mismatch that fromJson
        // overlooked still shows.
        if (!signedNote.matchesJson(json->at("workspace")))
            fail("CanonicalNoteExchange::fromJson", "accepted a status for another note version");
        checkChannel(exchange.fhir(), CanonicalExportFormat::fhir);
        checkChannel(exchange.ccda(), CanonicalExportFormat::ccda);
    });
    runReader("CanonicalNoteExchange::fromJson", FormatError, [&] {
        // The result is dropped because returning at all is the failure: fail is reached unless
        // fromJson throws.
        CanonicalNoteExchange::fromJson(*json, draftNote);
        fail("CanonicalNoteExchange::fromJson", "accepted an exchange of an unsigned note");
    });
    for (const auto format : {CanonicalExportFormat::fhir, CanonicalExportFormat::ccda}) {
        runReader("CanonicalExchangeRetryReceipt::fromJson", FormatError, [&] {
            // The format comes from the caller, so the document's kind must name that same one.
            // queued is compared as JSON, where only the boolean true is equal: 1 or "true" would
            // fail.
            CanonicalExchangeRetryReceipt::fromJson(*json, signedNote, format);
            if (!signedNote.matchesJson(json->at("workspace"))
                || json->at("kind") != exportFormatName(format).toStdString() || json->at("queued") != true)
                fail("CanonicalExchangeRetryReceipt::fromJson", "accepted a receipt of another retry");
        });
    }
    return 0;
}
