#pragma once

#include "platform/platform_export.h"

#include <QByteArray>
#include <QString>

namespace np {

// Ed25519 signatures of downloaded updates. Keys and signatures travel as
// base64 of their raw bytes (32 and 64); anything that does not decode to
// exactly that is refused like a wrong signature, never trusted.

// Whether the signature is the key's signature over the data.
NP_PLATFORM_EXPORT bool verifyUpdateSignature(const QByteArray &data, const QByteArray &signatureBase64,
                                              const QByteArray &publicKeyBase64);

// The same for a file's whole content. A file that fails (or cannot be read)
// is deleted, so nothing unverified is left to be opened or run.
NP_PLATFORM_EXPORT bool verifyUpdateFile(const QString &path, const QByteArray &signatureBase64,
                                         const QByteArray &publicKeyBase64);

// The key this build trusts for its updates (a build setting).
NP_PLATFORM_EXPORT QByteArray updatePublicKeyBase64();

// What an update facility calls on a finished download, before it uses it:
// verifies the file against this build's key and deletes it when it fails.
// A false answer is the facility's Error event.
NP_PLATFORM_EXPORT bool verifyDownloadedUpdate(const QString &path, const QByteArray &signatureBase64);

} // namespace np
