#pragma once

#include "foundation/secure_buffer.h"
#include "foundation/serial_queue.h"

#include <QByteArrayView>
#include <QCoro/QCoroTask>
#include <QString>

#include <span>

namespace np {

class SecureKeyValueStore;

// AES-256-GCM for temporary exports, under one key per installation kept in
// the credential store. A blob is the version byte 0x01, the 12-byte nonce,
// the 16-byte tag and the ciphertext, with no associated data.
//
// One cipher serves the whole process: the key is read (or made) once, by
// one flight that concurrent first exports wait for together, and then stays
// in memory. Making two keys at once would leave the first export unable to
// read back what it wrote.
class ExportCipher {
public:
    static constexpr qsizetype kVersionSize = 1;
    static constexpr qsizetype kHeaderSize = 29; // version, nonce, tag
    static constexpr unsigned char kVersion = 0x01;

    // The credential-store entry of the key, as standard base64 text.
    static QString keyEntry();

    explicit ExportCipher(SecureKeyValueStore &store);
    ExportCipher(const ExportCipher &) = delete;
    ExportCipher &operator=(const ExportCipher &) = delete;

    // One copy of the plaintext, encrypted where it lies inside the blob.
    QCoro::Task<SecureBuffer> encrypt(QByteArrayView plaintext);

    // Decrypts the blob's ciphertext where it lies and returns that part, now
    // plaintext. A short blob or an unknown version raises FormatException;
    // a tag that does not verify raises CryptoException and wipes the part.
    QCoro::Task<std::span<unsigned char>> decryptInPlace(SecureBuffer &blob);

    // The same, into a buffer of its own; the blob is left as it was.
    QCoro::Task<SecureBuffer> decrypt(QByteArrayView blob);

private:
    QCoro::Task<void> ensureKey();
    QCoro::Task<void> loadOrCreateKey();

    SecureKeyValueStore &m_store;
    SecureBuffer m_key;
    SerialQueue m_keyFlight;
};

} // namespace np
