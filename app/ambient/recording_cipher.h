#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QCoro/QCoroTask>

namespace np {

// The encrypted recording format: one version byte 0x01, the 12-byte GCM
// nonce, the 16-byte tag, then the AES-256-GCM ciphertext of the whole WAV
// file (no associated data). A file is therefore the plain length plus 29.
// The device key comes from the installed RecordingVault.
class RecordingCipher {
public:
    static constexpr char FormatVersion = 0x01;
    static constexpr qsizetype NonceOffset = 1;
    static constexpr qsizetype TagOffset = 13;
    static constexpr qsizetype HeaderSize = 29;

    RecordingCipher() = delete;

    // A fresh nonce for every call.
    static QCoro::Task<QByteArray> encrypt(QByteArray plain);
    // FormatException "Encrypted recording payload is truncated." or
    // "Unsupported encrypted recording version."; CryptoException
    // (AuthenticationFailed) for a wrong key or altered bytes.
    static QCoro::Task<QByteArray> decrypt(QByteArray encrypted);
    // The frame's own rule, before any key is looked at: `header` holds the
    // first bytes of a file of `total` bytes. FormatException "Encrypted
    // recording payload is truncated." or "Unsupported encrypted recording
    // version.".
    static void checkHeader(QByteArrayView header, qint64 total);
    // Reads or creates the device key (one flight for all callers at once).
    static QCoro::Task<void> ensureKey();
};

} // namespace np
