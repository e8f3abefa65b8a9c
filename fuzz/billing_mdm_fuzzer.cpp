// The medical decision making block of a draft, its saved statement and the
// comparison of statements.

#include "app/workspace/billing_evidence.h"
#include "app/workspace/billing_mdm_workspace.h"
#include "fuzz/reader_fuzzing.h"
#include "tests/support/billing_documents.h"

#include <set>

using namespace np;
using namespace np::fuzzing;

namespace {

using Json = nlohmann::ordered_json;

// Runs on any parsed value, whether or not a reader would accept it, so the comparison has to cope
// with every JSON shape. Key order must not count, list order must.
void checkEvidence(const Json &value)
{
    const Json shuffled = test::withKeysReversed(value);
    if (!sameMdmEvidence(&value, &shuffled))
        fail("sameMdmEvidence", "a value differs from itself with its keys in another order");
    // Only objects are held against an absent statement here; how other values compare with
    // nullptr is left open.
    if (value.is_object() && sameMdmEvidence(&value, nullptr))
        fail("sameMdmEvidence", "an object equals an absent statement");
    // Swapping the ends changes the list only if they differ: [1,2,3] becomes [3,2,1] and must
    // compare unequal, while [1,2,1] would stay the same and is skipped.
    if (value.is_array() && value.size() >= 2 && !sameMdmEvidence(&value.front(), &value.back())) {
        Json swapped = value;
        std::swap(swapped.front(), swapped.back());
        if (sameMdmEvidence(&value, &swapped))
            fail("sameMdmEvidence", "a list equals itself in another order");
    }
}

void checkAttestation(const BillingMdmAttestation &attestation, const Json &document)
{
    const Json input = attestation.toInput();
    // The size of two rules out an extra key, and the default of false makes a missing
    // confirmation count as a failure.
    if (input.size() != 2 || input.value("mdmLevel", "") != attestation.mdmLevel().toStdString()
        || input.value("mdmLevelConfirmed", false) != true)
        fail("BillingMdmAttestation::toInput", "not exactly the level and the confirmation");
    // An ordered_json is dumped with its keys in stored order, so the reference has to come back
    // with even its key order unchanged.
    if (attestation.reference().dump() != document["reference"].dump())
        fail("BillingMdmAttestation::reference", "the reference does not read back as received");
    if (!attestation.statement().endsWith(attestation.levelLabel() + u'.'))
        fail("BillingMdmAttestation::statement", "the statement does not end with the level's label");
    if (attestation.code().isEmpty() || attestation.code().size() > 16)
        fail("BillingMdmAttestation::fromJson", "a code outside 1 to 16 characters");
    // Key order is never a rule of the document.
    const auto again = BillingMdmAttestation::fromJson(test::withKeysReversed(document));
    if (again.mdmLevel() != attestation.mdmLevel() || again.code() != attestation.code()
        || again.actorUserId() != attestation.actorUserId())
        fail("BillingMdmAttestation::fromJson",
             "the document reads otherwise with its keys in another order");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const auto json = parseJson(data, size);
    if (!json)
        return 0;
    checkEvidence(*json);

    runReader("BillingMdmAttestation::fromJson", FormatError,
              [&] { checkAttestation(BillingMdmAttestation::fromJson(*json), *json); });

    // One input supplies both arguments of the workspace reader: the block and, optionally, the
    // revision's statement to hold it against.
    const test::BlockInput input = test::blockInput(*json);
    const Json *block = input.block;
    const std::optional<Json> &revision = input.revision;
    runReader("BillingMdmWorkspace::fromJson", FormatError, [&] {
        const auto workspace = BillingMdmWorkspace::fromJson(*block, revision);
        std::set<QString> levels;
        for (const auto &option : workspace.levels()) {
            // insert() reports false in second when the level is already in the set.
            if (!levels.insert(option.level()).second)
                fail("BillingMdmWorkspace::fromJson", "a level offered twice");
        }
        if (workspace.levels().size() > 4 || workspace.resolvedOptions().isEmpty())
            fail("BillingMdmWorkspace::fromJson", "not one to four options");
        const Json &statement = (*block)["attestation"];
        // Equality is the faulty case: a statement kept while the block holds null gives true ==
        // true, and one dropped while the block holds a value gives false == false.
        if (workspace.attestation().has_value() == statement.is_null())
            fail("BillingMdmWorkspace::fromJson",
                 "a statement kept that the block does not hold, or the reverse");
        if (workspace.attestation())
            checkAttestation(*workspace.attestation(), statement);
        const Json shuffled = test::withKeysReversed(statement);
        // Without a revision the statement is compared with nullptr, so an accepted block whose
        // attestation is null must count as equal to an absent one.
        if (!sameMdmEvidence(&shuffled, revision ? &*revision : nullptr))
            fail("sameMdmEvidence",
                 "an accepted statement differs from the revision's with its keys shuffled");
    });
    return 0;
}
