#pragma once

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace np::test {

// Valid signature documents for readers, the contract backend, benchmarks
// and fuzz seeds. Each builder gives one document that every rule accepts;
// tests change one thing at a time.

inline constexpr char kSignatureAssetId[] = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
inline constexpr char kSignatureOwnerId[] = "demo-clinician";
inline constexpr char kSignaturePractitionerId[] = "prac-1001";

// `size` bytes starting with the PNG signature (8 bytes at least), then a
// repeating filler; the readers look at nothing but the signature and the digest.
QByteArray signaturePng(qsizetype size = 96);
// A real PNG of the given size: a dark signature stroke on a transparent
// ground, for places where the image is decoded and shown.
QByteArray signatureDrawingPng(int width = 360, int height = 120);

// A "StoredSignatureImage" object holding `bytes`, with their length and digest.
nlohmann::ordered_json
storedSignatureImageJson(const QByteArray &bytes = signaturePng(), int width = 360, int height = 120,
                         qint64 version = 1, const QString &assetId = QString::fromLatin1(kSignatureAssetId));

// A "clinician-signature-v1" document: default name "Dr. Demo Clinician",
// display name "Demo Clinician", credentials "MD" and a drawn signature
// (signatureDrawingPng()), since the documents built from it are shown.
nlohmann::ordered_json signaturePreferencesJson(qint64 version = 3);

// The "clinician-signature-snapshot-v1" appearance a note signed with
// signaturePreferencesJson(version) carries.
nlohmann::ordered_json signedSignatureAppearanceJson(qint64 version = 3);

// An appearance in receipt form: the image without its content, with
// "byteLength" and "mimeType" instead.
nlohmann::ordered_json signatureReceiptJson(const nlohmann::ordered_json &appearance);

} // namespace np::test
