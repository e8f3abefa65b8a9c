#pragma once

#include <QByteArray>

namespace np::test {

// The Ed25519 key pair the test builds trust for updates: the build's
// default public key is this private key's other half. Base64 of the raw
// 32-byte keys.
QByteArray testUpdatePrivateKeyBase64();
QByteArray testUpdatePublicKeyBase64();

struct UpdateKeyPair {
    QByteArray privateKeyBase64;
    QByteArray publicKeyBase64;
};
// A fresh pair, for a signature the build must not trust.
UpdateKeyPair generateUpdateKeyPair();

// Base64 of the Ed25519 signature over the data, with the test key unless
// another private key is given.
QByteArray signUpdate(const QByteArray &data,
                      const QByteArray &privateKeyBase64 = testUpdatePrivateKeyBase64());

} // namespace np::test
