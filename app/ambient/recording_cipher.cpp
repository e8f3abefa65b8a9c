#include "app/ambient/recording_cipher.h"

#include "app/ambient/recording_vault.h"
#include "foundation/aes_gcm.h"
#include "foundation/format_exception.h"
#include "foundation/secure_random.h"

#include <cstring>
#include <span>

namespace np {

namespace {

static_assert(RecordingCipher::NonceOffset + AesGcm::NonceSize == RecordingCipher::TagOffset);
static_assert(RecordingCipher::TagOffset + AesGcm::TagSize == RecordingCipher::HeaderSize);

const QString kTruncated = QStringLiteral("Encrypted recording payload is truncated.");
const QString kUnsupportedVersion = QStringLiteral("Unsupported encrypted recording version.");

unsigned char *bytes(QByteArray &array)
{
    return reinterpret_cast<unsigned char *>(array.data());
}

} // namespace

QCoro::Task<QByteArray> RecordingCipher::encrypt(QByteArray plain)
{
    RecordingVault &vault = RecordingVault::require();
    co_await vault.ensureKey();
    QByteArray sealed(HeaderSize + plain.size(), Qt::Uninitialized);
    unsigned char *frame = bytes(sealed);
    frame[0] = static_cast<unsigned char>(FormatVersion);
    fillSecureRandom(frame + NonceOffset, AesGcm::NonceSize);
    if (!plain.isEmpty())
        std::memcpy(frame + HeaderSize, plain.constData(), size_t(plain.size()));
    AesGcm::encryptInPlace(vault.key(), QByteArrayView(frame + NonceOffset, AesGcm::NonceSize),
                           std::span<unsigned char>(frame + HeaderSize, size_t(plain.size())),
                           std::span<unsigned char, AesGcm::TagSize>(frame + TagOffset, AesGcm::TagSize));
    co_return sealed;
}

QCoro::Task<QByteArray> RecordingCipher::decrypt(QByteArray encrypted)
{
    // The frame is checked before the key is looked at, so a malformed file
    // never creates a key on a device that has none yet.
    checkHeader(encrypted, encrypted.size());
    RecordingVault &vault = RecordingVault::require();
    co_await vault.ensureKey();
    // In place: a recording can be hundreds of MiB, and a second copy of the
    // plain audio is one more place to wipe.
    unsigned char *frame = bytes(encrypted);
    const QByteArray tag(encrypted.constData() + TagOffset, AesGcm::TagSize);
    AesGcm::decryptInPlace(
        vault.key(), QByteArrayView(frame + NonceOffset, AesGcm::NonceSize),
        std::span<unsigned char>(frame + HeaderSize, size_t(encrypted.size() - HeaderSize)), tag);
    encrypted.remove(0, HeaderSize);
    co_return encrypted;
}

void RecordingCipher::checkHeader(QByteArrayView header, qint64 total)
{
    if (header.size() < HeaderSize || total < HeaderSize)
        throw FormatException(kTruncated);
    if (header.at(0) != FormatVersion)
        throw FormatException(kUnsupportedVersion);
}

QCoro::Task<void> RecordingCipher::ensureKey()
{
    co_await RecordingVault::require().ensureKey();
}

} // namespace np
