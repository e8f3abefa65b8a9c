/*
 * Reads signature images and frozen signature appearances from JSON, and compares a signed note's
 * receipt with the preferences the clinician reviewed. Both fromJson methods gather failed rules
 * under one message through readRefusingWith. matchesReview turns an appearance into its receipt
 * form and hands it to matchesSignatureReceipt, so both ways of checking follow the same rules.
 * The comparison covers the image's digest and byte count rather than its bytes.
 */
#include "app/workspace/signed_signature_appearance.h"

#include "app/workspace/clinician_signature_preferences.h"
#include "app/workspace/signature_validators.h"
#include "foundation/digest.h"
#include "foundation/format_exception.h"
#include "foundation/identifiers.h"
#include "foundation/strict_object.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace np {
namespace {

using Json = nlohmann::ordered_json;

constexpr char kSnapshotSchema[] = "clinician-signature-snapshot-v1";
constexpr char kPngMimeType[] = "image/png";
// The base64 limit that follows works out to 699,051 groups of four, 2,796,204 characters.
constexpr qsizetype kMaxImageBytes = 2'097'152;
// The base64 form of the largest image: four characters per three bytes.
constexpr qsizetype kMaxImageBase64 = (kMaxImageBytes + 2) / 3 * 4;
constexpr int kMaxImageWidth = 1200;
constexpr int kMaxImageHeight = 400;

// The text thrown here is not meant to be shown: the callers below run inside readRefusingWith,
// which replaces it.
void require(bool condition)
{
    if (!condition)
        throw FormatException(u"signature rule failed"_s);
}

// 32 hex digits and four hyphens make up the 36 characters allowed for assetId.
bool isUuid(const QString &value)
{
    static const QRegularExpression pattern(u"^[0-9a-fA-F]{8}(?:-[0-9a-fA-F]{4}){3}-[0-9a-fA-F]{12}$"_s);
    return pattern.match(value).hasMatch();
}

// True for signed and unsigned integers alike, but not for 3.0, which the parser stores as a
// float.
bool isJsonInteger(const Json &value)
{
    return value.is_number_integer();
}

// Integers compare by value whether the parser kept them signed or unsigned.
bool sameInteger(const Json &value, qint64 expected)
{
    if (!isJsonInteger(value))
        return false;
    // The sign is tested first because the cast would turn -1 into 18446744073709551615 and let it
    // equal a huge receipt value.
    if (value.is_number_unsigned())
        return expected >= 0 && value.get<Json::number_unsigned_t>() == Json::number_unsigned_t(expected);
    return value.get<Json::number_integer_t>() == expected;
}

bool sameText(const Json &value, const QString &expected)
{
    return value.is_string() && QString::fromStdString(value.get_ref<const Json::string_t &>()) == expected;
}

// An absent key yields a reference to one shared null, so callers treat absent and null alike and
// may keep the reference.
const Json &memberOf(const Json &object, const char *key)
{
    static const Json none;
    const auto found = object.find(key);
    return found == object.end() ? none : *found;
}

std::optional<StoredSignatureImage> readImage(const StrictObject &object)
{
    if (object.isNull("image"))
        return std::nullopt;
    return StoredSignatureImage::fromJson(object.member("image"));
}

} // namespace

StoredSignatureImage StoredSignatureImage::fromJson(const nlohmann::ordered_json &json)
{
    return readRefusingWith(u"Invalid signature image."_s, [&json] {
        const auto object = StrictObject::lenient(json);
        require(object.member("mimeType") == kPngMimeType);
        const Json &content = object.member("contentBase64");
        require(content.is_string());
        const auto &base64 = content.get_ref<const Json::string_t &>();
        // Refused by length before decoding, so an oversized text costs no decoding work.
        require(qsizetype(base64.size()) <= kMaxImageBase64);

        StoredSignatureImage image;
        const int byteLength = object.integer("byteLength", 1, int(kMaxImageBytes));
        image.width = object.integer("width", 1, kMaxImageWidth);
        image.height = object.integer("height", 1, kMaxImageHeight);
        image.version = object.int64("version", 1);
        image.assetId = object.string("assetId", 36);
        require(isUuid(image.assetId));
        image.sha256 = object.string("sha256", 64);
        require(isSha256Hex(image.sha256));

        // fromRawData borrows the characters from json without a copy; the decoded result is a
        // separate array, so image.bytes does not depend on json afterwards.
        auto decoded = QByteArray::fromBase64Encoding(
            QByteArray::fromRawData(base64.data(), qsizetype(base64.size())),
            QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
        require(decoded.decodingStatus == QByteArray::Base64DecodingStatus::Ok);
        image.bytes = std::move(decoded.decoded);
        // byteLength is already held to 1 to 2,097,152, so this also rules out an empty image and
        // the 2,097,153 bytes that the longest permitted base64 text could yield.
        require(image.bytes.size() == byteLength);
        // mimeType above is only a claim; the bytes themselves must begin like a PNG.
        require(signatureImageMimeType(image.bytes) == QLatin1StringView(kPngMimeType));
        require(sha256Hex(image.bytes) == image.sha256);
        return image;
    });
}

nlohmann::ordered_json StoredSignatureImage::toReceiptJson() const
{
    return Json{
        {"assetId", assetId.toStdString()}, {"version", version}, {"sha256", sha256.toStdString()},
        {"mimeType", kPngMimeType},         {"width", width},     {"height", height},
        {"byteLength", bytes.size()},
    };
}

QString StoredSignatureImage::toString() const
{
    return u"StoredSignatureImage"_s;
}

SignedSignatureAppearance SignedSignatureAppearance::fromJson(const nlohmann::ordered_json &json)
{
    SignedSignatureAppearance appearance = readRefusingWith(u"Invalid signed signature."_s, [&json] {
        require(json.is_object());
        const auto object = StrictObject::lenient(json);
        require(object.member("schemaVersion") == kSnapshotSchema);
        SignedSignatureAppearance read;
        read.ownerUserId = object.identifier("ownerUserId");
        read.practitionerId = object.identifier("practitionerId");
        read.preferenceVersion = object.int64("preferenceVersion", 0);
        read.displayName = readSignatureName(object, "displayName");
        read.credentials = readSignatureText(object, "credentials");
        requireObjectOrNone(object, "image");
        return read;
    });
    // Read outside the block above so that a faulty image keeps its own message, "Invalid
    // signature image."; an image that is not an object was already refused as an invalid
    // signature.
    appearance.image = readImage(StrictObject::lenient(json));
    return appearance;
}

nlohmann::ordered_json SignedSignatureAppearance::toReceiptJson() const
{
    // Missing credentials or a missing image are written as null rather than left out.
    return Json{
        {"schemaVersion", kSnapshotSchema},
        {"ownerUserId", ownerUserId.toStdString()},
        {"practitionerId", practitionerId.toStdString()},
        {"preferenceVersion", preferenceVersion},
        {"displayName", displayName.toStdString()},
        {"credentials", credentials ? Json(credentials->toStdString()) : Json()},
        {"image", image ? image->toReceiptJson() : Json()},
    };
}

bool SignedSignatureAppearance::matchesReview(const ClinicianSignaturePreferences &preferences,
                                              const QString &owner) const
{
    return matchesSignatureReceipt(toReceiptJson(), preferences, owner);
}

QString SignedSignatureAppearance::toString() const
{
    return u"SignedSignatureAppearance"_s;
}

bool matchesSignatureReceipt(const nlohmann::ordered_json &receipt,
                             const ClinicianSignaturePreferences &preferences, const QString &ownerUserId)
{
    // An empty owner is refused up front; otherwise it would match a receipt whose ownerUserId is
    // empty too.
    if (!receipt.is_object() || ownerUserId.isEmpty())
        return false;
    if (memberOf(receipt, "schemaVersion") != kSnapshotSchema)
        return false;
    if (!sameText(memberOf(receipt, "ownerUserId"), ownerUserId))
        return false;
    // Checked for form only: nothing in the preferences is compared with it.
    const Json &practitioner = memberOf(receipt, "practitionerId");
    if (!practitioner.is_string()
        || !isValidIdentifier(QString::fromStdString(practitioner.get<std::string>())))
        return false;
    if (!sameInteger(memberOf(receipt, "preferenceVersion"), preferences.version))
        return false;
    if (!sameText(memberOf(receipt, "displayName"), preferences.shownDisplayName()))
        return false;
    const Json &credentials = memberOf(receipt, "credentials");
    // Without reviewed credentials the receipt must hold null or no key; an empty string does not
    // match.
    if (preferences.credentials ? !sameText(credentials, *preferences.credentials) : !credentials.is_null())
        return false;

    const Json &image = memberOf(receipt, "image");
    // No image reviewed means none may appear in the receipt.
    if (!preferences.image)
        return image.is_null();
    const StoredSignatureImage &expected = *preferences.image;
    return image.is_object() && sameText(memberOf(image, "assetId"), expected.assetId)
           && sameInteger(memberOf(image, "version"), expected.version)
           && sameText(memberOf(image, "sha256"), expected.sha256)
           && memberOf(image, "mimeType") == kPngMimeType
           && sameInteger(memberOf(image, "width"), expected.width)
           && sameInteger(memberOf(image, "height"), expected.height)
           && sameInteger(memberOf(image, "byteLength"), expected.bytes.size());
}

} // namespace np
