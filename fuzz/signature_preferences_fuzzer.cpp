// The clinician's signature preferences. Besides not crashing: accepted texts
// pass the signature text rule, an accepted image's digest is the digest of
// its bytes, and a receipt of exactly the preferences matches them.

#include "app/workspace/clinician_signature_preferences.h"
#include "app/workspace/signature_validators.h"
#include "app/workspace/signed_signature_appearance.h"
#include "foundation/digest.h"
#include "fuzz/reader_fuzzing.h"

using namespace np;
using namespace np::fuzzing;

// Reads the preferences, checks their fields, then builds a receipt from them and matches it
// against the same preferences under two owners.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const auto json = parseJson(data, size);
    if (!json)
        return 0;
    runReader("ClinicianSignaturePreferences::fromJson", FormatError, [&] {
        const ClinicianSignaturePreferences preferences = ClinicianSignaturePreferences::fromJson(*json);
        const char *reader = "ClinicianSignaturePreferences::fromJson";
        if (preferences.version < 0)
            fail(reader, "a negative version");
        // Trimming serves only the emptiness test; the length counts the untrimmed text in UTF-16
        // units, so 512 passes and 513 fails.
        if (preferences.defaultDisplayName.trimmed().isEmpty() || preferences.defaultDisplayName.size() > 512)
            fail(reader, "a default name outside its rule");
        // Both texts are optional, and an absent one passes; the error is asked for only when
        // there is a text to judge.
        if ((preferences.displayName && signatureTextError(*preferences.displayName))
            || (preferences.credentials && signatureTextError(*preferences.credentials)))
            fail(reader, "a text the signature text rule refuses");
        if (preferences.image && sha256Hex(preferences.image->bytes) != preferences.image->sha256)
            fail(reader, "an image whose digest is not the digest of its bytes");

        // The receipt takes its version, name, credentials and image from the accepted
        // preferences, so a mismatch for its own owner cannot come from differing input.
        SignedSignatureAppearance appearance;
        appearance.preferenceVersion = preferences.version;
        appearance.ownerUserId = QStringLiteral("owner-1");
        appearance.practitionerId = QStringLiteral("prac-1");
        // displayName may be absent, so the receipt takes the name from shownDisplayName.
        appearance.displayName = preferences.shownDisplayName();
        appearance.credentials = preferences.credentials;
        appearance.image = preferences.image;
        if (!matchesSignatureReceipt(appearance.toReceiptJson(), preferences, QStringLiteral("owner-1")))
            fail("matchesSignatureReceipt", "a receipt of exactly the preferences does not match");
        // Only the owner differs from the call above, so a match here would mean that the owner is
        // not compared.
        if (matchesSignatureReceipt(appearance.toReceiptJson(), preferences, QStringLiteral("owner-2")))
            fail("matchesSignatureReceipt", "a receipt matches another owner");
    });
    return 0;
}
