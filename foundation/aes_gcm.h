#pragma once

#include "foundation/secure_buffer.h"

#include <QByteArray>
#include <QByteArrayView>

#include <QString>

#include <memory>
#include <optional>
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

    // A key as stored in a credential store: standard base64 text of exactly
    // KeySize bytes. None for anything else (empty, not base64, another length).
    static std::optional<SecureBuffer> keyFromBase64(const QString &text);
    static QString keyToBase64(const SecureBuffer &key);

    // One message processed piece by piece, for files too large to hold:
    // each update() transforms its bytes in place, and the tag covers every
    // piece in order. A decrypting stream's plaintext must not be trusted
    // before finishDecrypt() has accepted the tag.
    class Stream {
    public:
        enum class Direction { Encrypt, Decrypt };

        Stream(Direction direction, const SecureBuffer &key, QByteArrayView nonce);
        ~Stream();
        Stream(const Stream &) = delete;
        Stream &operator=(const Stream &) = delete;

        void update(std::span<unsigned char> data);
        void finishEncrypt(std::span<unsigned char, TagSize> tag);
        // CryptoException (AuthenticationFailed) when the tag does not verify.
        void finishDecrypt(QByteArrayView tag);

    private:
        struct Context;
        std::unique_ptr<Context> m_context;
        Direction m_direction;
    };
};

} // namespace np
