// The signature appearance of a signed note and its stored image. Besides not
// crashing: an accepted image's digest is the digest of its bytes and those
// bytes are a PNG within the size limits, and an accepted appearance matches
// a review of exactly what it shows.

#include "app/workspace/clinician_signature_preferences.h"
#include "app/workspace/signature_validators.h"
#include "app/workspace/signed_signature_appearance.h"
#include "foundation/digest.h"
#include "foundation/identifiers.h"
#include "fuzz/reader_fuzzing.h"

using namespace np;
using namespace np::fuzzing;

namespace {

void checkImage(const char *reader, const StoredSignatureImage &image)
{
    if (sha256Hex(image.bytes) != image.sha256)
        fail(reader, "an image whose digest is not the digest of its bytes");
    if (image.bytes.isEmpty() || image.bytes.size() > 2'097'152)
        fail(reader, "an image outside the size limits");
    if (signatureImageMimeType(image.bytes) != QStringLiteral("image/png"))
        fail(reader, "an image that is not a PNG");
    if (image.width < 1 || image.width > 1200 || image.height < 1 || image.height > 400 || image.version < 1)
        fail(reader, "an image outside its dimensions");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const auto json = parseJson(data, size);
    if (!json)
        return 0;
    runReader("SignedSignatureAppearance::fromJson", FormatError, [&] {
        const SignedSignatureAppearance appearance = SignedSignatureAppearance::fromJson(*json);
        if (!isValidIdentifier(appearance.ownerUserId) || !isValidIdentifier(appearance.practitionerId))
            fail("SignedSignatureAppearance::fromJson", "an invalid id");
        if (appearance.displayName.trimmed().isEmpty() || appearance.displayName.size() > 512)
            fail("SignedSignatureAppearance::fromJson", "a display name outside its rule");
        if (appearance.credentials && signatureTextError(*appearance.credentials))
            fail("SignedSignatureAppearance::fromJson", "credentials the text rule refuses");
        if (appearance.image)
            checkImage("SignedSignatureAppearance::fromJson", *appearance.image);

        // The preferences it shows, reviewed by its owner, match it; another
        // version does not.
        ClinicianSignaturePreferences reviewed;
        reviewed.version = appearance.preferenceVersion;
        reviewed.defaultDisplayName = appearance.displayName;
        reviewed.credentials = appearance.credentials;
        reviewed.image = appearance.image;
        if (!appearance.matchesReview(reviewed, appearance.ownerUserId))
            fail("SignedSignatureAppearance::matchesReview",
                 "an appearance that does not match its own review");
        reviewed.version += 1;
        if (appearance.matchesReview(reviewed, appearance.ownerUserId))
            fail("SignedSignatureAppearance::matchesReview", "a match with another version");
    });
    if (json->is_object() && json->contains("image")) {
        runReader("StoredSignatureImage::fromJson", FormatError, [&] {
            checkImage("StoredSignatureImage::fromJson", StoredSignatureImage::fromJson(json->at("image")));
        });
    }
    return 0;
}
