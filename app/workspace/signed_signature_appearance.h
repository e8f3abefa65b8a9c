#pragma once

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace np {

struct ClinicianSignaturePreferences;

// A clinician's stored signature image: always a PNG of at most 1200 by 400
// pixels and 2 MiB whose bytes were checked against the SHA-256 digest the
// server gave, so what is shown is what the server stored.
struct StoredSignatureImage {
    QString assetId;
    qint64 version = 0;
    QString sha256;
    int width = 0;
    int height = 0;
    // Never changed once read (implicitly shared, handed out const).
    QByteArray bytes;

    // Throws FormatException "Invalid signature image." for the first rule
    // that fails; the digest is checked only after everything cheaper.
    static StoredSignatureImage fromJson(const nlohmann::ordered_json &json);

    // The image as a signed note's receipt lists it: everything but the bytes,
    // whose count stands in for them.
    nlohmann::ordered_json toReceiptJson() const;

    // The type name only.
    QString toString() const;
};

// How a signed note's signature looked when the server froze it: the
// clinician's name, credentials and image at one version of their
// preferences.
struct SignedSignatureAppearance {
    qint64 preferenceVersion = 0;
    QString ownerUserId;
    QString practitionerId;
    QString displayName;
    std::optional<QString> credentials;
    std::optional<StoredSignatureImage> image;

    // Reads a "clinician-signature-snapshot-v1" document; other keys are
    // ignored. Throws FormatException "Invalid signed signature.", or the
    // image's own refusal when only the image is wrong.
    static SignedSignatureAppearance fromJson(const nlohmann::ordered_json &json);

    // The appearance in receipt form: what matchesSignatureReceipt compares.
    nlohmann::ordered_json toReceiptJson() const;

    // True when this appearance is exactly the signature the user reviewed
    // in `preferences`.
    bool matchesReview(const ClinicianSignaturePreferences &preferences, const QString &ownerUserId) const;

    // The type name only.
    QString toString() const;
};

// Proves that a signed note carries the signature the clinician reviewed:
// the same owner, preference version, name, credentials and image (by asset,
// version, digest, size and byte count). Anything that does not match,
// including a receipt that is not an object or an empty owner, is false.
bool matchesSignatureReceipt(const nlohmann::ordered_json &receipt,
                             const ClinicianSignaturePreferences &preferences, const QString &ownerUserId);

} // namespace np
