/*
 * Encrypts and decrypts exports with AES-GCM in a single frame: version, nonce, tag, then the
 * ciphertext. Both directions share one key in memory, which ensureKey() takes from the secure
 * store, or makes and saves there, on first use. decrypt() runs decryptInPlace() on a copy, so its
 * input stays unchanged.
 */
#include "app/exports/export_cipher.h"

#include "foundation/aes_gcm.h"
#include "foundation/format_exception.h"
#include "foundation/secure_random.h"
#include "platform/secure_key_value_store.h"

#include <QByteArray>

#include <algorithm>
#include <cstring>
#include <optional>

namespace np {

namespace {

// Each offset follows from the size of the part before it; the assertion stops the build if a part
// changes size and kHeaderSize does not follow.
constexpr qsizetype kNonceOffset = ExportCipher::kVersionSize;
constexpr qsizetype kTagOffset = kNonceOffset + AesGcm::NonceSize;
static_assert(kTagOffset + AesGcm::TagSize == ExportCipher::kHeaderSize);

// Checks the blob's frame before the key is even looked at.
void checkFrame(QByteArrayView blob)
{
    // The size is tested first because an empty view has no blob[0] to read. A blob of exactly
    // kHeaderSize passes and stands for an empty export.
    if (blob.size() < ExportCipher::kHeaderSize)
        throw FormatException(QStringLiteral("Encrypted export payload is truncated."));
    if (static_cast<unsigned char>(blob[0]) != ExportCipher::kVersion)
        throw FormatException(QStringLiteral("Unsupported encrypted export version."));
}

} // namespace

QString ExportCipher::keyEntry()
{
    return QStringLiteral("export_aes256_key_v1");
}

ExportCipher::ExportCipher(SecureKeyValueStore &store)
    : m_store(store)
{
}

QCoro::Task<void> ExportCipher::ensureKey()
{
    if (!m_key.isEmpty())
        co_return;
    // Every concurrent first use waits for the same flight; the later ones
    // find the key it left and do nothing.
    auto load = [this]() -> QCoro::Task<void> { return loadOrCreateKey(); };
    auto flight = m_keyFlight.enqueue(std::move(load));
    co_await std::move(flight);
}

QCoro::Task<void> ExportCipher::loadOrCreateKey()
{
    if (!m_key.isEmpty())
        co_return;
    const QString entry = keyEntry();
    const std::optional<QString> stored = co_await m_store.read(entry);
    if (stored.has_value()) {
        // Anything but 32 bytes of strict base64 is replaced, since nothing
        // encrypted under it is meant to be read later.
        std::optional<SecureBuffer> key = AesGcm::keyFromBase64(*stored);
        if (key.has_value()) {
            m_key = std::move(*key);
            co_return;
        }
    }
    SecureBuffer fresh = AesGcm::newKey();
    const QString text = AesGcm::keyToBase64(fresh);
    // Saved before it is put to use: if the write throws, m_key stays empty, nothing is encrypted
    // under a key the store does not hold, and the next call tries again.
    co_await m_store.write(entry, text);
    m_key = std::move(fresh);
}

QCoro::Task<SecureBuffer> ExportCipher::encrypt(QByteArrayView plaintext)
{
    // This may suspend, and `plaintext` is only a view, so the caller must keep its bytes valid
    // until the task has finished.
    co_await ensureKey();
    SecureBuffer blob(kHeaderSize + plaintext.size());
    unsigned char *frame = blob.data();
    frame[0] = kVersion;
    // A new nonce for every call, since repeating one under the same key breaks both the secrecy
    // and the authentication of GCM.
    fillSecureRandom(frame + kNonceOffset, AesGcm::NonceSize);
    // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (!plaintext.isEmpty())
        std::memcpy(frame + kHeaderSize, plaintext.data(), static_cast<size_t>(plaintext.size()));
    const QByteArrayView nonce(frame + kNonceOffset, AesGcm::NonceSize);
    const std::span<unsigned char> body(frame + kHeaderSize, static_cast<size_t>(plaintext.size()));
    const std::span<unsigned char, AesGcm::TagSize> tag(frame + kTagOffset, AesGcm::TagSize);
    // Overwrites the copied plaintext with ciphertext and puts the tag into its place in the
    // header, so no second buffer is needed.
    AesGcm::encryptInPlace(m_key, nonce, body, tag);
    co_return blob;
}

// The returned span points into `blob` behind the header, so the caller must keep that buffer
// alive both while the task runs and for as long as the span is used.
QCoro::Task<std::span<unsigned char>> ExportCipher::decryptInPlace(SecureBuffer &blob)
{
    checkFrame(blob.view());
    co_await ensureKey();
    unsigned char *frame = blob.data();
    const QByteArrayView nonce(frame + kNonceOffset, AesGcm::NonceSize);
    const QByteArrayView tag(frame + kTagOffset, AesGcm::TagSize);
    const std::span<unsigned char> body(frame + kHeaderSize, static_cast<size_t>(blob.size() - kHeaderSize));
    AesGcm::decryptInPlace(m_key, nonce, body, tag);
    co_return body;
}

QCoro::Task<SecureBuffer> ExportCipher::decrypt(QByteArrayView blob)
{
    checkFrame(blob);
    SecureBuffer copy = SecureBuffer::copyOf(blob);
    const std::span<unsigned char> body = co_await decryptInPlace(copy);
    // The payload is copied out because `body` points into `copy`, which ends with this coroutine.
    SecureBuffer plaintext =
        SecureBuffer::copyOf(QByteArrayView(body.data(), static_cast<qsizetype>(body.size())));
    co_return plaintext;
}

} // namespace np
