// The time block of a draft, its saved statement, the capture estimate and
// the comparison of statements.

#include "app/workspace/billing_evidence.h"
#include "app/workspace/billing_time_workspace.h"
#include "fuzz/reader_fuzzing.h"
#include "tests/support/billing_documents.h"

#include <cmath>

using namespace np;
using namespace np::fuzzing;

namespace {

using Json = nlohmann::ordered_json;

// An estimate is either wholly unavailable, and then equal to the shared unavailable value, or it
// carries a capture time, suggested minutes and a source basis together.
void checkEstimate(const CaptureTimeEstimate &estimate)
{
    if (!estimate.isAvailable()) {
        if (!(estimate == CaptureTimeEstimate::unavailable()))
            fail("CaptureTimeEstimate::fromJson", "an unavailable estimate that is not the shared one");
        return;
    }
    const qint64 captured = *estimate.activeCaptureMs();
    // Exact integer arithmetic: the floating-point formula agrees with it
    // over the whole range a capture may have.
    if (captured < 1 || !estimate.suggestedMinutes()
        || *estimate.suggestedMinutes() != (captured + 29999) / 30000 || !estimate.sourceBasis())
        fail("CaptureTimeEstimate::fromJson", "an available estimate off the formula");
}

void checkAttestation(const BillingTimeAttestation &attestation)
{
    const Json input = attestation.toInput();
    // The size of three rules out extra keys. The defaults stand in for missing keys, and false or
    // 0 cannot match a confirmed statement with valid minutes.
    if (input.size() != 3 || input.value("serviceFamily", "") != attestation.serviceFamily().toStdString()
        || input.value("totalMinutes", 0) != attestation.totalMinutes()
        || input.value("qualifyingTimeConfirmed", false) != true)
        fail("BillingTimeAttestation::toInput", "not exactly family, minutes and confirmation");
    // The limit is 24 * 60 = 1440, so 1 and 1440 pass while 0 and 1441 are reported.
    if (attestation.totalMinutes() < 1 || attestation.totalMinutes() > 1440)
        fail("BillingTimeAttestation::fromJson", "minutes outside one day");
    if (!attestation.statement().contains(QString::number(attestation.totalMinutes())
                                          + QStringLiteral(" minutes.")))
        fail("BillingTimeAttestation::statement", "the statement does not give the minutes");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const auto json = parseJson(data, size);
    if (!json)
        return 0;
    {
        // Done before any reader runs, so the comparison also sees values that no reader would
        // accept.
        const Json shuffled = test::withKeysReversed(*json);
        if (!sameTimeEvidence(&*json, &shuffled))
            fail("sameTimeEvidence", "a value differs from itself with its keys in another order");
    }

    runReader("CaptureTimeEstimate::fromJson", FormatError, [&] {
        const auto estimate = CaptureTimeEstimate::fromJson(*json);
        checkEstimate(estimate);
        // Reads the document a second time with its keys reversed; if only that second reading
        // were refused, the key order would have mattered as well.
        if (!(CaptureTimeEstimate::fromJson(test::withKeysReversed(*json)) == estimate))
            fail("CaptureTimeEstimate::fromJson",
                 "the document reads otherwise with its keys in another order");
    });
    runReader("BillingTimeAttestation::fromJson", FormatError,
              [&] { checkAttestation(BillingTimeAttestation::fromJson(*json)); });

    // The single input is split into the block and an optional revision, so the fuzzer can vary
    // both sides of the comparison.
    const test::BlockInput input = test::blockInput(*json);
    const Json *block = input.block;
    const std::optional<Json> &revision = input.revision;
    runReader("BillingTimeWorkspace::fromJson", FormatError, [&] {
        const auto workspace = BillingTimeWorkspace::fromJson(*block, revision);
        checkEstimate(workspace.captureEstimate());
        // A copy, because removeDuplicates() edits the list in place; it returns how many entries
        // it removed, so 0 means all were distinct.
        QStringList families = workspace.serviceFamilies();
        if (families.isEmpty() || families.size() > 4 || families.removeDuplicates() != 0)
            fail("BillingTimeWorkspace::fromJson", "not one to four distinct families");
        const Json &statement = (*block)["attestation"];
        // Equality is the faulty case, since exactly one of the two may hold: a kept statement or
        // a null in the block.
        if (workspace.attestation().has_value() == statement.is_null())
            fail("BillingTimeWorkspace::fromJson",
                 "a statement kept that the block does not hold, or the reverse");
        if (workspace.attestation())
            checkAttestation(*workspace.attestation());
        const Json shuffled = test::withKeysReversed(statement);
        // The reader must only accept a block whose statement matches the revision's; with no
        // revision the statement is compared with nullptr.
        if (!sameTimeEvidence(&shuffled, revision ? &*revision : nullptr))
            fail("sameTimeEvidence",
                 "an accepted statement differs from the revision's with its keys shuffled");
    });
    return 0;
}
