#pragma once

#include "app/workspace/signed_signature_appearance.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace np {

// How the signed-in clinician's name, credentials and image appear on the
// notes they sign, as the server holds them at one version.
struct ClinicianSignaturePreferences {
    qint64 version = 0;
    QString defaultDisplayName;
    std::optional<QString> displayName;
    std::optional<QString> credentials;
    std::optional<StoredSignatureImage> image;

    // Reads a "clinician-signature-v1" document; other keys are ignored.
    // Throws FormatException "Invalid signature preferences.", or the image's
    // own refusal when only the image is wrong.
    static ClinicianSignaturePreferences fromJson(const nlohmann::ordered_json &json);

    // The name printed on a signature: the chosen one, else the default.
    const QString &shownDisplayName() const { return displayName ? *displayName : defaultDisplayName; }

    // The type name only.
    QString toString() const;
};

} // namespace np
