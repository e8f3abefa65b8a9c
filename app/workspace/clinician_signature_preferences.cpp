/*
 * Reads the signature preferences document in two steps, so that a fault in the image can be told
 * from a fault in the rest. The name fields go through the shared signature readers.
 */
#include "app/workspace/clinician_signature_preferences.h"

#include "app/workspace/signature_validators.h"
#include "foundation/format_exception.h"
#include "foundation/strict_object.h"

using namespace Qt::StringLiterals;

namespace np {

ClinicianSignaturePreferences ClinicianSignaturePreferences::fromJson(const nlohmann::ordered_json &json)
{
    ClinicianSignaturePreferences preferences =
        readRefusingWith(u"Invalid signature preferences."_s, [&json] {
            const auto object = StrictObject::lenient(json);
            // Checked before any other field, so a document of another schema is refused as a
            // whole.
            if (object.member("schemaVersion") != "clinician-signature-v1")
                throw FormatException(u"schema"_s);
            ClinicianSignaturePreferences read;
            read.version = object.int64("version", 0);
            read.defaultDisplayName = readSignatureName(object, "defaultDisplayName");
            read.displayName = readSignatureText(object, "displayName");
            read.credentials = readSignatureText(object, "credentials");
            // Only the kind of value is checked here, so an image that is no object gets the
            // general message.
            requireObjectOrNone(object, "image");
            return read;
        });
    const auto object = StrictObject::lenient(json);
    // Read outside the wrapper above, which would replace the image's own message with the general
    // one.
    if (!object.isNull("image"))
        preferences.image = StoredSignatureImage::fromJson(object.member("image"));
    return preferences;
}

QString ClinicianSignaturePreferences::toString() const
{
    return u"ClinicianSignaturePreferences"_s;
}

} // namespace np
