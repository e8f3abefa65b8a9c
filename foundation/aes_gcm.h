#pragma once

#include "foundation/secure_buffer.h"

#include <QByteArray>
#include <QByteArrayView>

#include <span>

namespace np {

// AES-256-GCM through OpenSSL EVP. The whole buffer goes through one cipher
// update (in chunks only beyond what one call can take), in place where the
// caller allows it, so large recordings and exports are not copied.
// Every failure raises CryptoException; a failed decryption wipes what it wrote.
class AesGcm {
public:
    static constexpr qsizetype KeySize = 32;
    static constexpr qsizetype NonceSize = 12;
    static constexpr qsizetype TagSize = 16;

    // A fresh random nonce. A nonce must never repeat under the same key.
    static QByteArray newNonce();
    static SecureBuffer newKey();

    // Turns `data` from plaintext into ciphertext and writes the tag into `tag`.
    static void encryptInPlace(const SecureBuffer &key, QByteArrayView nonce, std::span<unsigned char> data,
                               std::span<unsigned char, TagSize> tag, QByteArrayView aad = {});

    // Turns `data` from ciphertext into plaintext after checking `tag`; on a
    // failed check `data` is wiped before the exception leaves.
    static void decryptInPlace(const SecureBuffer &key, QByteArrayView nonce, std::span<unsigned char> data,
                               QByteArrayView tag, QByteArrayView aad = {});

    // Ciphertext followed by the 16-byte tag.
    static QByteArray encrypt(const SecureBuffer &key, QByteArrayView nonce, QByteArrayView plaintext,
                              QByteArrayView aad = {});

    // Takes ciphertext followed by the tag, as encrypt() writes it.
    static SecureBuffer decrypt(const SecureBuffer &key, QByteArrayView nonce, QByteArrayView sealed,
                                QByteArrayView aad = {});
};

} // namespace np
