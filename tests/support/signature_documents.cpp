/*
 * Builds signature documents and the PNG bytes they carry. A drawing is computed pixel by pixel,
 * compressed and wrapped in checksummed chunks; storedSignatureImageJson() then puts such bytes
 * into an object with their digest and length. The preferences and the signed appearance embed
 * that object, and a receipt is derived from an appearance. The builders keep no changing state,
 * so equal arguments give equal documents.
 */
#include "tests/support/signature_documents.h"

#include <QCryptographicHash>

#include <cmath>

namespace np::test {

using Json = nlohmann::ordered_json;

QByteArray signaturePng(qsizetype size)
{
    static const QByteArray pngSignature("\x89PNG\r\n\x1a\n", 8);
    QByteArray bytes = pngSignature;
    bytes.reserve(std::max<qsizetype>(size, 8));
    // The filler starts after the signature: index 8 gives 248, index 9 gives 279 % 251 = 28. A
    // size below 8 skips the loop and still yields the 8 signature bytes.
    for (qsizetype index = 8; index < size; ++index)
        bytes.append(char(index * 31 % 251));
    return bytes;
}

namespace {

// The CRC-32 that PNG chunks use, worked bit by bit from the low end. When the low bit is 1, 0u -
// 1u is all ones and lets the polynomial through; when it is 0, the mask is 0 and only the shift
// remains.
quint32 crc32Of(const QByteArray &bytes)
{
    quint32 crc = 0xffffffffu;
    for (const char byte : bytes) {
        crc ^= quint8(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// PNG stores its integers high byte first: 360 becomes 00 00 01 68.
void appendBigEndian(QByteArray &bytes, quint32 value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes.append(char((value >> shift) & 0xff));
}

void appendChunk(QByteArray &png, const char *type, const QByteArray &data)
{
    // The length counts the data alone, while the checksum covers type and data, so the empty IEND
    // chunk has length 0 but still a checksum.
    appendBigEndian(png, quint32(data.size()));
    const QByteArray typed = QByteArray(type, 4) + data;
    png += typed;
    appendBigEndian(png, crc32Of(typed));
}

} // namespace

QByteArray signatureDrawingPng(int width, int height)
{
    // RGBA rows, each after its filter byte (none): a wave that thickens
    // towards its middle, as a pen stroke does.
    QByteArray rows;
    rows.reserve(qsizetype(height) * (width * 4 + 1));
    for (int y = 0; y < height; ++y) {
        rows.append('\0');
        for (int x = 0; x < width; ++x) {
            const double t = double(x) / width;
            // The swing is at most 0.28 of the height, so at 120 rows the centre stays between
            // 26.4 and 93.6.
            const double centre =
                height * (0.5 + 0.28 * std::sin(t * 12.0) * (0.6 + 0.4 * std::cos(t * 3.0)));
            const double reach = 1.5 + 2.0 * std::sin(t * 3.14159);
            // Integer division leaves a margin on both sides: at width 360 only columns 31 to 329
            // can hold ink. Other pixels keep the same colour with alpha 0.
            const bool ink = x > width / 12 && x < width * 11 / 12 && std::abs(y - centre) <= reach;
            const char pixel[4] = {char(0x1a), char(0x23), char(0x7e), char(ink ? 0xff : 0x00)};
            rows.append(pixel, 4);
        }
    }
    QByteArray header;
    appendBigEndian(header, quint32(width));
    appendBigEndian(header, quint32(height));
    header += QByteArray("\x08\x06\x00\x00\x00", 5); // 8-bit RGBA, no interlace
    // qCompress writes a zlib stream after four bytes of its own length.
    const QByteArray zlib = qCompress(rows, 9).mid(4);
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    appendChunk(png, "IHDR", header);
    appendChunk(png, "IDAT", zlib);
    appendChunk(png, "IEND", QByteArray());
    return png;
}

Json storedSignatureImageJson(const QByteArray &bytes, int width, int height, qint64 version,
                              const QString &assetId)
{
    // Digest and byteLength describe the raw bytes, not their base64 text. Width and height are
    // taken as given, so the caller must pass those of the picture.
    return Json{
        {"assetId", assetId.toStdString()},
        {"version", version},
        {"sha256", QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString()},
        {"mimeType", "image/png"},
        {"width", width},
        {"height", height},
        {"byteLength", bytes.size()},
        {"contentBase64", bytes.toBase64().toStdString()},
    };
}

Json signaturePreferencesJson(qint64 version)
{
    // The version is that of the preferences; the image keeps its own default version of 1.
    return Json{
        {"schemaVersion", "clinician-signature-v1"},
        {"version", version},
        {"defaultDisplayName", "Dr. Demo Clinician"},
        {"displayName", "Demo Clinician"},
        {"credentials", "MD"},
        {"image", storedSignatureImageJson(signatureDrawingPng())},
    };
}

Json signedSignatureAppearanceJson(qint64 version)
{
    return Json{
        {"schemaVersion", "clinician-signature-snapshot-v1"},
        {"ownerUserId", kSignatureOwnerId},
        {"practitionerId", kSignaturePractitionerId},
        {"preferenceVersion", version},
        {"displayName", "Demo Clinician"},
        {"credentials", "MD"},
        {"image", storedSignatureImageJson(signatureDrawingPng())},
    };
}

Json signatureReceiptJson(const Json &appearance)
{
    Json receipt = appearance;
    if (receipt.contains("image") && receipt["image"].is_object()) {
        Json &image = receipt["image"];
        // The content must be read before it is erased, because the length is taken from it; an
        // image without content gets a byteLength of 0.
        const QByteArray bytes =
            QByteArray::fromBase64(QByteArray::fromStdString(image.value("contentBase64", std::string())));
        image.erase("contentBase64");
        image["byteLength"] = bytes.size();
        image["mimeType"] = "image/png";
    }
    return receipt;
}

} // namespace np::test
