/*
 * Checks how signature documents are read, validated, written and matched, with no server or
 * window involved. The three document readers are driven by tables: a valid JSON document is
 * copied, one change is made to it, and the reader must either accept the copy or throw a
 * FormatException with the exact message in the row. The validator and receipt tests loop over
 * their own case lists in the same way. Receipt cases first build their preferences through the
 * real reader, so they also rely on the sample preferences being valid. No state is shared between
 * tests.
 */
#include "app/workspace/clinician_signature_preferences.h"
#include "app/workspace/clinician_signature_preferences_service.h"
#include "app/workspace/signature_validators.h"
#include "app/workspace/signed_signature_appearance.h"
#include "foundation/format_exception.h"
#include "tests/support/signature_documents.h"

#include <gtest/gtest.h>

#include <functional>

namespace np {
namespace {

using Json = nlohmann::ordered_json;
using test::signatureDrawingPng;
using test::signaturePng;
using test::signaturePreferencesJson;
using test::signatureReceiptJson;
using test::signedSignatureAppearanceJson;
using test::storedSignatureImageJson;

// The messages are compared in full, so rewording one in a reader means changing it here too. The
// image has its own message, which lets the tables tell a fault in a nested image from a fault in
// the document around it.
const char kBadImage[] = "Invalid signature image.";
const char kBadAppearance[] = "Invalid signed signature.";
const char kBadPreferences[] = "Invalid signature preferences.";

// One change to a valid document and the message it must be refused with
// (none: still accepted).
struct Change {
    // Printed with every failure of the row through SCOPED_TRACE, since all rows fail on the same
    // source lines.
    const char *name;
    // Works on the row's own copy and may replace the document altogether, as the "not an object"
    // rows do.
    std::function<void(Json &)> apply;
    // A null pointer means the changed document must still be read without an exception.
    const char *message;
};

// Runs each change against a fresh copy of the valid document, so rows don't build on each other
// and can be reordered. What the reader returns is ignored; only acceptance or refusal counts.
// Only FormatException is taken as a refusal: another exception type leaves this function and
// fails the whole test.
template<typename Read>
void expectTable(const Json &valid, const std::vector<Change> &changes, Read read)
{
    for (const Change &change : changes) {
        SCOPED_TRACE(change.name);
        Json document = valid;
        change.apply(document);
        try {
            read(document);
            // Reached only when the reader did not throw. A row that expects a message fails here,
            // and the loop goes on with the next row.
            EXPECT_EQ(change.message, nullptr) << "accepted";
        } catch (const FormatException &error) {
            // A refusal of a row that should be accepted leaves the function at once, so later
            // rows of that table are not run. ASSERT_NE returns without a value, which is why this
            // helper must stay void.
            ASSERT_NE(change.message, nullptr) << "refused: " << error.what();
            EXPECT_EQ(error.message(), QString::fromLatin1(change.message));
        }
    }
}

// Counts UTF-16 units. The limits below are tested with plain ASCII letters, for which units,
// characters and UTF-8 bytes are the same number.
QString repeated(QChar character, int count)
{
    return QString(count, character);
}

// Gives UTF-8, the encoding the JSON library expects in its strings; this matters for the row with
// U+202E, which is outside ASCII.
std::string text(const QString &value)
{
    return value.toStdString();
}

// The image with new bytes, its digest and length following them.
void replaceBytes(Json &image, const QByteArray &bytes)
{
    // A whole image document is built just to take three matching fields from it. Width, height,
    // version, MIME type and asset id stay as they were, so a row that swaps the bytes breaks no
    // rule but the one about the content.
    const Json rebuilt = storedSignatureImageJson(bytes);
    image["sha256"] = rebuilt["sha256"];
    image["byteLength"] = rebuilt["byteLength"];
    image["contentBase64"] = rebuilt["contentBase64"];
}

TEST(StoredSignatureImage, ReadsAValidImageAndRefusesEachBrokenRule)
{
    const Json valid = storedSignatureImageJson();
    const StoredSignatureImage image = StoredSignatureImage::fromJson(valid);
    EXPECT_EQ(image.bytes, signaturePng());
    EXPECT_EQ(image.width, 360);
    EXPECT_EQ(image.height, 120);
    EXPECT_EQ(image.version, 1);
    // The text form is the bare class name, so printing an image shows none of its content.
    EXPECT_EQ(image.toString(), QStringLiteral("StoredSignatureImage"));

    // Starts with the bytes ff d8 ff that mark a JPEG. The row using it keeps the declared type
    // image/png and gets a correct digest and length, so the refusal can come only from the
    // content.
    const QByteArray jpeg = QByteArray("\xff\xd8\xff\xe0", 4) + QByteArray(60, 'j');
    // Numbers must be JSON integers: version 1.0 is refused although it equals 1. The byte length
    // 97 has to stay one off the length of the default image, or its row would test nothing.
    expectTable(
        valid,
        {
            {"largest image",
             [](Json &j) {
                 // Width, height and size are at their upper limits together; the rows with 1201,
                 // 401 and 2,097,153 are each one above.
                 j["width"] = 1200;
                 j["height"] = 400;
                 // 2,097,152 bytes make 699,051 groups of up to three, thus 2,796,204 base64
                 // characters. The row with 2,796,205 characters is therefore one longer than the
                 // largest image can need.
                 replaceBytes(j, signaturePng(2'097'152));
             },
             nullptr},
            {"upper-case asset id", [](Json &j) { j["assetId"] = "7C9E6679-7425-40DE-944B-E07FC1F90AE7"; },
             nullptr},
            {"other keys", [](Json &j) { j["note"] = 1; }, nullptr},
            {"not an object", [](Json &j) { j = Json::array(); }, kBadImage},
            {"jpeg mime type", [](Json &j) { j["mimeType"] = "image/jpeg"; }, kBadImage},
            {"no mime type", [](Json &j) { j.erase("mimeType"); }, kBadImage},
            {"base64 too long", [](Json &j) { j["contentBase64"] = std::string(2'796'205, 'A'); }, kBadImage},
            {"base64 not text", [](Json &j) { j["contentBase64"] = 5; }, kBadImage},
            {"byte length 0", [](Json &j) { j["byteLength"] = 0; }, kBadImage},
            {"byte length over 2 MiB", [](Json &j) { j["byteLength"] = 2'097'153; }, kBadImage},
            {"byte length as text", [](Json &j) { j["byteLength"] = "96"; }, kBadImage},
            {"width 0", [](Json &j) { j["width"] = 0; }, kBadImage},
            {"width 1201", [](Json &j) { j["width"] = 1201; }, kBadImage},
            {"height 401", [](Json &j) { j["height"] = 401; }, kBadImage},
            {"version 0", [](Json &j) { j["version"] = 0; }, kBadImage},
            {"version 1.0", [](Json &j) { j["version"] = 1.0; }, kBadImage},
            {"asset id not a UUID", [](Json &j) { j["assetId"] = "asset-1"; }, kBadImage},
            {"upper-case digest",
             [](Json &j) {
                 // Only the case of the letters changes, so the digest still describes the same
                 // bytes. Unlike the asset id, which may be upper-case, the digest must be written
                 // in lower case.
                 j["sha256"] = QString::fromStdString(j["sha256"].get<std::string>()).toUpper().toStdString();
             },
             kBadImage},
            {"not base64", [](Json &j) { j["contentBase64"] = "not*base64"; }, kBadImage},
            {"length differs by one", [](Json &j) { j["byteLength"] = 97; }, kBadImage},
            {"a JPEG", [jpeg](Json &j) { replaceBytes(j, jpeg); }, kBadImage},
            {"seven bytes of the PNG signature",
             [](Json &j) { replaceBytes(j, QByteArray("\x89PNG\r\n\x1a", 7)); }, kBadImage},
            {"digest of other bytes",
             [](Json &j) { j["sha256"] = storedSignatureImageJson(signaturePng(95))["sha256"]; }, kBadImage},
        },
        [](const Json &j) { StoredSignatureImage::fromJson(j); });
}

TEST(SignedSignatureAppearance, ReadsAValidAppearanceAndRefusesEachBrokenRule)
{
    const Json valid = signedSignatureAppearanceJson();
    const SignedSignatureAppearance appearance = SignedSignatureAppearance::fromJson(valid);
    EXPECT_EQ(appearance.ownerUserId, QStringLiteral("demo-clinician"));
    EXPECT_EQ(appearance.practitionerId, QStringLiteral("prac-1001"));
    EXPECT_EQ(appearance.preferenceVersion, 3);
    EXPECT_EQ(appearance.displayName, QStringLiteral("Demo Clinician"));
    EXPECT_EQ(appearance.credentials, QStringLiteral("MD"));
    // Must be an ASSERT: the next line dereferences the optional, which is undefined when it is
    // empty.
    ASSERT_TRUE(appearance.image.has_value());
    EXPECT_EQ(appearance.image->bytes, signatureDrawingPng());
    EXPECT_EQ(appearance.toString(), QStringLiteral("SignedSignatureAppearance"));

    // The preference version may be 0, while the version of a stored image starts at 1. The name
    // may have 512 characters, as many as a default display name, because the default is what gets
    // signed when no display name is set.
    expectTable(
        valid,
        {
            {"no credentials", [](Json &j) { j.erase("credentials"); }, nullptr},
            {"null credentials and image",
             [](Json &j) {
                 // Null and a missing key mean the same for both optional fields; the rows around
                 // this one erase the keys instead.
                 j["credentials"] = nullptr;
                 j["image"] = nullptr;
             },
             nullptr},
            {"no image", [](Json &j) { j.erase("image"); }, nullptr},
            {"512-character name", [](Json &j) { j["displayName"] = text(repeated(u'n', 512)); }, nullptr},
            {"version 0", [](Json &j) { j["preferenceVersion"] = 0; }, nullptr},
            {"other keys", [](Json &j) { j["signedAt"] = "2026-01-01T00:00:00Z"; }, nullptr},
            {"not an object", [](Json &j) { j = "appearance"; }, kBadAppearance},
            {"preferences schema", [](Json &j) { j["schemaVersion"] = "clinician-signature-v1"; },
             kBadAppearance},
            {"no owner", [](Json &j) { j.erase("ownerUserId"); }, kBadAppearance},
            {"owner with a space", [](Json &j) { j["ownerUserId"] = "demo clinician"; }, kBadAppearance},
            {"practitioner of 101", [](Json &j) { j["practitionerId"] = std::string(101, 'p'); },
             kBadAppearance},
            {"version -1", [](Json &j) { j["preferenceVersion"] = -1; }, kBadAppearance},
            {"version 3.0", [](Json &j) { j["preferenceVersion"] = 3.0; }, kBadAppearance},
            {"version as text", [](Json &j) { j["preferenceVersion"] = "3"; }, kBadAppearance},
            {"blank name", [](Json &j) { j["displayName"] = "   "; }, kBadAppearance},
            {"513-character name", [](Json &j) { j["displayName"] = text(repeated(u'n', 513)); },
             kBadAppearance},
            {"credentials with a line feed", [](Json &j) { j["credentials"] = "MD\n"; }, kBadAppearance},
            {"credentials with markup", [](Json &j) { j["credentials"] = "<b>MD</b>"; }, kBadAppearance},
            {"credentials as a number", [](Json &j) { j["credentials"] = 7; }, kBadAppearance},
            {"image as text", [](Json &j) { j["image"] = "png"; }, kBadAppearance},
            // The image is read last, with its own refusal.
            {"broken image", [](Json &j) { j["image"]["width"] = 0; }, kBadImage},
            {"blank name and broken image",
             [](Json &j) {
                 j["displayName"] = "";
                 j["image"]["width"] = 0;
             },
             kBadAppearance},
        },
        [](const Json &j) { SignedSignatureAppearance::fromJson(j); });
}

TEST(ClinicianSignaturePreferences, ReadsValidPreferencesAndRefusesEachBrokenRule)
{
    const Json valid = signaturePreferencesJson();
    const ClinicianSignaturePreferences preferences = ClinicianSignaturePreferences::fromJson(valid);
    EXPECT_EQ(preferences.version, 3);
    // The default and the chosen name differ in the sample, so a reader that mixed up the two keys
    // would fail here.
    EXPECT_EQ(preferences.defaultDisplayName, QStringLiteral("Dr. Demo Clinician"));
    EXPECT_EQ(preferences.displayName, QStringLiteral("Demo Clinician"));
    EXPECT_EQ(preferences.credentials, QStringLiteral("MD"));
    ASSERT_TRUE(preferences.image.has_value());
    EXPECT_EQ(preferences.toString(), QStringLiteral("ClinicianSignaturePreferences"));

    // 124 characters in all, yet accepted: the limit of 120 applies to the text without its outer
    // spaces. The row with 121 letters and no spaces is refused.
    const std::string spacedName = "  " + text(repeated(u'x', 120)) + "  ";
    expectTable(
        valid,
        {
            {"512-character default", [](Json &j) { j["defaultDisplayName"] = text(repeated(u'd', 512)); },
             nullptr},
            {"120 characters and spaces", [spacedName](Json &j) { j["displayName"] = spacedName; }, nullptr},
            {"nothing optional",
             [](Json &j) {
                 // Mixes erased keys with a null one, since both must read as "not set". The
                 // default display name stays, as it is required.
                 j.erase("displayName");
                 j["credentials"] = nullptr;
                 j.erase("image");
             },
             nullptr},
            {"version 0", [](Json &j) { j["version"] = 0; }, nullptr},
            {"not an object", [](Json &j) { j = Json::array({1}); }, kBadPreferences},
            {"snapshot schema", [](Json &j) { j["schemaVersion"] = "clinician-signature-snapshot-v1"; },
             kBadPreferences},
            {"version -1", [](Json &j) { j["version"] = -1; }, kBadPreferences},
            {"version as text", [](Json &j) { j["version"] = "3"; }, kBadPreferences},
            {"513-character default", [](Json &j) { j["defaultDisplayName"] = text(repeated(u'd', 513)); },
             kBadPreferences},
            {"blank default", [](Json &j) { j["defaultDisplayName"] = " \t "; }, kBadPreferences},
            {"no default", [](Json &j) { j.erase("defaultDisplayName"); }, kBadPreferences},
            {"121 characters", [](Json &j) { j["displayName"] = text(repeated(u'x', 121)); },
             kBadPreferences},
            {"a line break", [](Json &j) { j["displayName"] = "Demo\nClinician"; }, kBadPreferences},
            {"a less-than sign", [](Json &j) { j["displayName"] = "Demo <Clinician"; }, kBadPreferences},
            {"a bidirectional override", [](Json &j) { j["credentials"] = text(QStringLiteral("MD\u202E")); },
             kBadPreferences},
            {"image as a list", [](Json &j) { j["image"] = Json::array(); }, kBadPreferences},
            {"broken image", [](Json &j) { j["image"]["height"] = 401; }, kBadImage},
            {"bad version and broken image",
             [](Json &j) {
                 // Two faults in one document fix the order of the checks: a reader that opened
                 // the image before judging the version would answer with the image message
                 // instead.
                 j["version"] = -1;
                 j["image"]["height"] = 401;
             },
             kBadPreferences},
        },
        [](const Json &j) { ClinicianSignaturePreferences::fromJson(j); });
}

TEST(SignatureValidators, TextMustBeOneShortLineOfPlainText)
{
    const QString tooLong = QStringLiteral("Use 120 characters or fewer.");
    const QString notPlain = QStringLiteral("Use one line of plain text.");
    // An empty optional means the text is acceptable, and empty text is. The code points sit on
    // both sides of the refused ranges: 0x9F is refused and 0xA0 accepted, 0x2069 is refused and
    // its neighbour 0x206A accepted. Outer spaces don't count towards the length, but "Avery\n" is
    // still refused, so the character check must see the text before trimming, which would remove
    // the line feed.
    const struct {
        QString text;
        std::optional<QString> error;
    } cases[] = {
        {QString(), std::nullopt},
        {QStringLiteral("Avery Quinn, MD"), std::nullopt},
        {QStringLiteral("  ") + repeated(u'a', 120) + QStringLiteral("  "), std::nullopt},
        {repeated(u'a', 121), tooLong},
        // Length is judged first: a long text with a line break is too long.
        {repeated(u'a', 121) + QStringLiteral("\n"), tooLong},
        {QStringLiteral("Avery\n"), notPlain},
        {QStringLiteral("Avery\t"), notPlain},
        {QString(QChar(0x7F)), notPlain},
        {QString(QChar(0x9F)), notPlain},
        {QString(QChar(0xA0)), std::nullopt},
        {QStringLiteral("a>b"), notPlain},
        {QString(QChar(0x2028)), notPlain},
        {QString(QChar(0x2029)), notPlain},
        {QString(QChar(0x202A)), notPlain},
        {QString(QChar(0x2069)), notPlain},
        {QString(QChar(0x2065)), std::nullopt},
        {QString(QChar(0x206A)), std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        // Compares the optionals whole, so a missing error, an unexpected one and the wrong one of
        // the two messages all fail.
        EXPECT_EQ(signatureTextError(c.text), c.error);
    }
}

TEST(SignatureValidators, ImageTypeComesFromTheFirstBytes)
{
    // The full eight-byte PNG signature is needed, and the next check drops its last byte. A JPEG
    // is recognised by three bytes. Anything else, empty input included, gives no type rather than
    // an error.
    const QByteArray png("\x89PNG\r\n\x1a\n", 8);
    EXPECT_EQ(signatureImageMimeType(png), QStringLiteral("image/png"));
    EXPECT_EQ(signatureImageMimeType(png.left(7)), std::nullopt);
    EXPECT_EQ(signatureImageMimeType(QByteArray("\xff\xd8\xff", 3)), QStringLiteral("image/jpeg"));
    EXPECT_EQ(signatureImageMimeType(QByteArray("\xff\xd8", 2)), std::nullopt);
    EXPECT_EQ(signatureImageMimeType(QByteArray()), std::nullopt);
    EXPECT_EQ(signatureImageMimeType(QByteArray("GIF89a", 6)), std::nullopt);
}

TEST(SignatureImageChange, WritesTheActionAndForAReplacementTheBytes)
{
    // Comparing the whole dump also proves that no MIME type or content key is written when no
    // bytes are sent.
    EXPECT_EQ(SignatureImageChange::keep().toJson().dump(), R"({"action":"keep"})");
    EXPECT_EQ(SignatureImageChange::remove().toJson().dump(), R"({"action":"remove"})");

    // Twelve bytes leave four after the PNG signature, so index 9 exists and changing it would not
    // alter the detected type.
    QByteArray bytes = signaturePng(12);
    const SignatureImageChange replace = SignatureImageChange::replace(bytes);
    bytes[9] = 'x';
    const Json json = replace.toJson();
    EXPECT_EQ(json["action"], "replace");
    EXPECT_EQ(json["mimeType"], "image/png");
    // The expected value comes from a new call of the helper, not from the array changed above;
    // otherwise a change object that followed the caller's array would pass.
    EXPECT_EQ(json["contentBase64"], signaturePng(12).toBase64().toStdString())
        << "the change keeps its own copy";
    // The length is given because the data ends in a zero byte, at which a plain C string would
    // stop. The MIME type is worked out from the bytes, as the caller passes none.
    EXPECT_EQ(SignatureImageChange::replace(QByteArray("\xff\xd8\xff\x00", 4)).toJson()["mimeType"],
              "image/jpeg");
}

// --- Receipts ------------------------------------------------------------------

ClinicianSignaturePreferences preferencesWith(const std::function<void(Json &)> &change)
{
    // The changed document goes through the real reader, so a change that makes it invalid throws
    // here and fails the calling test instead of giving a mismatch.
    Json document = signaturePreferencesJson();
    change(document);
    return ClinicianSignaturePreferences::fromJson(document);
}

TEST(SignatureReceipt, MatchesOnlyTheSignatureThatWasReviewed)
{
    // The unchanged receipt and the unchanged sample preferences belong together: version 3, "Demo
    // Clinician", "MD" and the same image. Each case then alters one side or both. The receipt is
    // passed as raw JSON, and a malformed one must give false, not an exception.
    const Json receipt = signatureReceiptJson(signedSignatureAppearanceJson());
    const auto same = [](Json &) {};
    const auto noImage = [](Json &j) { j.erase("image"); };
    const auto noCredentials = [](Json &j) { j["credentials"] = nullptr; };
    // With no display name the default takes its place, so the receipt has to show "Dr. Demo
    // Clinician" to match.
    const auto noDisplayName = [](Json &j) { j["displayName"] = nullptr; };
    const struct {
        const char *name;
        std::function<void(Json &)> receiptChange;
        std::function<void(Json &)> preferencesChange;
        // The user the signature must belong to; an empty one matches nothing, even when all the
        // rest agrees.
        QString owner;
        bool matches;
    } cases[] = {
        {"as reviewed", same, same, QStringLiteral("demo-clinician"), true},
        {"not an object", [](Json &j) { j = Json::array(); }, same, QStringLiteral("demo-clinician"), false},
        {"no owner given", same, same, QString(), false},
        {"another owner", same, same, QStringLiteral("other-clinician"), false},
        {"another schema", [](Json &j) { j["schemaVersion"] = "clinician-signature-v1"; }, same,
         QStringLiteral("demo-clinician"), false},
        {"practitioner not an id", [](Json &j) { j["practitionerId"] = "prac 1"; }, same,
         QStringLiteral("demo-clinician"), false},
        {"practitioner missing", [](Json &j) { j.erase("practitionerId"); }, same,
         QStringLiteral("demo-clinician"), false},
        {"a later version", [](Json &j) { j["preferenceVersion"] = 4; }, same,
         QStringLiteral("demo-clinician"), false},
        {"the version as a fraction", [](Json &j) { j["preferenceVersion"] = 3.0; }, same,
         QStringLiteral("demo-clinician"), false},
        {"another name", [](Json &j) { j["displayName"] = "Demo Clinician, MD"; }, same,
         QStringLiteral("demo-clinician"), false},
        {"the default name for none", [](Json &j) { j["displayName"] = "Dr. Demo Clinician"; }, noDisplayName,
         QStringLiteral("demo-clinician"), true},
        {"credentials left out", [](Json &j) { j.erase("credentials"); }, same,
         QStringLiteral("demo-clinician"), false},
        {"no credentials on either side", [](Json &j) { j.erase("credentials"); }, noCredentials,
         QStringLiteral("demo-clinician"), true},
        {"credentials where none were", same, noCredentials, QStringLiteral("demo-clinician"), false},
        {"byte length one more",
         [](Json &j) { j["image"]["byteLength"] = j["image"]["byteLength"].get<int>() + 1; }, same,
         QStringLiteral("demo-clinician"), false},
        {"another asset version", [](Json &j) { j["image"]["version"] = 2; }, same,
         QStringLiteral("demo-clinician"), false},
        {"another width", [](Json &j) { j["image"]["width"] = 361; }, same, QStringLiteral("demo-clinician"),
         false},
        {"a JPEG", [](Json &j) { j["image"]["mimeType"] = "image/jpeg"; }, same,
         QStringLiteral("demo-clinician"), false},
        {"no image listed", [](Json &j) { j["image"] = nullptr; }, same, QStringLiteral("demo-clinician"),
         false},
        {"an image where none was", same, noImage, QStringLiteral("demo-clinician"), false},
        {"no image on either side", [](Json &j) { j.erase("image"); }, noImage,
         QStringLiteral("demo-clinician"), true},
        {"a null image for none", [](Json &j) { j["image"] = nullptr; }, noImage,
         QStringLiteral("demo-clinician"), true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Json changed = receipt;
        c.receiptChange(changed);
        // The version must be equal, not just recent enough: a receipt with 4 fails against
        // reviewed preferences with 3, as does 3.0. Optional fields must be absent on both sides
        // or equal on both, whichever side lacks them.
        EXPECT_EQ(matchesSignatureReceipt(changed, preferencesWith(c.preferencesChange), c.owner), c.matches);
    }
}

TEST(SignatureReceipt, AnAppearanceMatchesTheReviewItReproduces)
{
    const auto preferences = preferencesWith([](Json &) {});
    const auto owner = QStringLiteral("demo-clinician");
    EXPECT_TRUE(SignedSignatureAppearance::fromJson(signedSignatureAppearanceJson())
                    .matchesReview(preferences, owner));
    // Version 4 against reviewed version 3, with the rest left at the sample's values: a valid
    // appearance, but not the one reviewed.
    EXPECT_FALSE(SignedSignatureAppearance::fromJson(signedSignatureAppearanceJson(4))
                     .matchesReview(preferences, owner));

    // The same appearance without an image is tried twice. It fails against preferences that have
    // one and matches once theirs is null, so a missing image is a difference only when the review
    // showed one.
    Json withoutImage = signedSignatureAppearanceJson();
    withoutImage.erase("image");
    EXPECT_FALSE(SignedSignatureAppearance::fromJson(withoutImage).matchesReview(preferences, owner));
    EXPECT_TRUE(SignedSignatureAppearance::fromJson(withoutImage)
                    .matchesReview(preferencesWith([](Json &j) { j["image"] = nullptr; }), owner));
}

} // namespace
} // namespace np
