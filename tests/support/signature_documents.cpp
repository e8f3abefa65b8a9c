#include "tests/support/signature_documents.h"

#include <QCryptographicHash>

namespace np::test {

using Json = nlohmann::ordered_json;

QByteArray signaturePng(qsizetype size)
{
    static const QByteArray pngSignature("\x89PNG\r\n\x1a\n", 8);
    QByteArray bytes = pngSignature;
    bytes.reserve(std::max<qsizetype>(size, 8));
    for (qsizetype index = 8; index < size; ++index)
        bytes.append(char(index * 31 % 251));
    return bytes;
}

Json storedSignatureImageJson(const QByteArray &bytes, int width, int height, qint64 version,
                              const QString &assetId)
{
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
    return Json{
        {"schemaVersion", "clinician-signature-v1"},
        {"version", version},
        {"defaultDisplayName", "Dr. Demo Clinician"},
        {"displayName", "Demo Clinician"},
        {"credentials", "MD"},
        {"image", storedSignatureImageJson()},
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
        {"image", storedSignatureImageJson()},
    };
}

Json signatureReceiptJson(const Json &appearance)
{
    Json receipt = appearance;
    if (receipt.contains("image") && receipt["image"].is_object()) {
        Json &image = receipt["image"];
        const QByteArray bytes =
            QByteArray::fromBase64(QByteArray::fromStdString(image.value("contentBase64", std::string())));
        image.erase("contentBase64");
        image["byteLength"] = bytes.size();
        image["mimeType"] = "image/png";
    }
    return receipt;
}

} // namespace np::test
