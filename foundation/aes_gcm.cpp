/*
 * Encrypts and decrypts with AES-256-GCM through OpenSSL's EVP interface, either a whole message
 * at once or piece by piece through a Stream. Both routes begin in start, which checks the key and
 * nonce lengths and feeds the associated data, then run the bytes through update, and finish by
 * reading the tag out or verifying it. Failures surface as CryptoException, whose reason separates
 * bad input lengths, a library failure and a tag that does not match.
 */
#include "foundation/aes_gcm.h"

#include "foundation/crypto_exception.h"
#include "foundation/secure_random.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <climits>
#include <cstring>
#include <memory>

namespace np {
namespace {

using Reason = CryptoException::Reason;

// Fetched once: an implicit fetch on every initialisation costs more than
// encrypting a small message.
const EVP_CIPHER *aes256Gcm()
{
    static const std::unique_ptr<EVP_CIPHER, decltype(&EVP_CIPHER_free)> cipher(
        EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr), &EVP_CIPHER_free);
    // A failed fetch leaves a null pointer in the static, so later calls throw here as well
    // instead of fetching again.
    if (!cipher)
        throw CryptoException(Reason::BackendFailure);
    return cipher.get();
}

struct ContextDeleter {
    void operator()(EVP_CIPHER_CTX *context) const { EVP_CIPHER_CTX_free(context); }
};
using Context = std::unique_ptr<EVP_CIPHER_CTX, ContextDeleter>;

void check(bool ok)
{
    if (!ok)
        throw CryptoException(Reason::BackendFailure);
}

// EVP takes the key and nonce as bare pointers without lengths, so a short buffer would be read
// past its end unless it is turned down here.
void validate(const SecureBuffer &key, QByteArrayView nonce)
{
    if (key.size() != AesGcm::KeySize)
        throw CryptoException(Reason::InvalidKey);
    if (nonce.size() != AesGcm::NonceSize)
        throw CryptoException(Reason::InvalidNonce);
}

const unsigned char *bytes(QByteArrayView view)
{
    return reinterpret_cast<const unsigned char *>(view.data());
}

Context start(bool encrypting, const SecureBuffer &key, QByteArrayView nonce, QByteArrayView aad)
{
    validate(key, nonce);
    Context context(EVP_CIPHER_CTX_new());
    check(context != nullptr);
    // 12 bytes is the GCM default IV length, so no extra control call is needed.
    check(
        EVP_CipherInit_ex2(context.get(), aes256Gcm(), key.data(), bytes(nonce), encrypting ? 1 : 0, nullptr)
        == 1);
    // GCM takes associated data before the first message byte; the null output marks it as
    // authenticated but not encrypted. Empty data skips the loop.
    for (qsizetype offset = 0; offset < aad.size();) {
        const int chunk = int(std::min<qsizetype>(aad.size() - offset, INT_MAX));
        int written = 0;
        check(EVP_CipherUpdate(context.get(), nullptr, &written, bytes(aad) + offset, chunk) == 1);
        offset += chunk;
    }
    return context;
}

// GCM is a stream mode: output equals input in length and may overlap it exactly.
void update(EVP_CIPHER_CTX *context, const unsigned char *in, unsigned char *out, qsizetype size)
{
    // EVP counts in int; only buffers beyond 2 GiB take more than one call.
    constexpr qsizetype maxChunk = qsizetype(INT_MAX) & ~qsizetype(15);
    // maxChunk is INT_MAX rounded down to a whole number of 16-byte blocks, 2147483632. A 3 GiB
    // buffer therefore goes through as 2147483632 and then 1073741840 bytes.
    for (qsizetype offset = 0; offset < size;) {
        const int chunk = int(std::min(size - offset, maxChunk));
        int written = 0;
        check(EVP_CipherUpdate(context, out + offset, &written, in + offset, chunk) == 1 && written == chunk);
        offset += chunk;
    }
}

void encryptInto(const SecureBuffer &key, QByteArrayView nonce, const unsigned char *in, unsigned char *out,
                 qsizetype size, unsigned char *tag, QByteArrayView aad)
{
    auto context = start(true, key, nonce, aad);
    update(context.get(), in, out, size);
    int written = 0;
    // The output pointer is one past the data, which is harmless because GCM has no padding to
    // flush; written must stay 0. The tag can be read only after this call.
    check(EVP_EncryptFinal_ex(context.get(), out + size, &written) == 1 && written == 0);
    check(EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, int(AesGcm::TagSize), tag) == 1);
}

void decryptInto(const SecureBuffer &key, QByteArrayView nonce, const unsigned char *in, unsigned char *out,
                 qsizetype size, QByteArrayView tag, QByteArrayView aad)
{
    // Checked before the copy below, which reads exactly TagSize bytes from the view.
    if (tag.size() != AesGcm::TagSize)
        throw CryptoException(Reason::InvalidTag);
    auto context = start(false, key, nonce, aad);
    // Output is written before the tag is verified, so any failure from here on wipes it. When
    // decrypting in place that also destroys the ciphertext, whereas a wrong key, nonce or tag
    // length throws earlier and leaves the buffer untouched.
    try {
        update(context.get(), in, out, size);
        unsigned char expected[AesGcm::TagSize];
        std::memcpy(expected, tag.data(), sizeof(expected));
        check(EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, int(sizeof(expected)), expected) == 1);
        int written = 0;
        if (EVP_DecryptFinal_ex(context.get(), out + size, &written) != 1)
            throw CryptoException(Reason::AuthenticationFailed);
    } catch (...) {
        // Plaintext that failed authentication is attacker-chosen: nobody may see it.
        if (size > 0)
            OPENSSL_cleanse(out, size_t(size));
        throw;
    }
}

} // namespace

// A nonce must not repeat under the same key, so take a new one for each message.
QByteArray AesGcm::newNonce()
{
    return secureRandomBytes(NonceSize);
}

SecureBuffer AesGcm::newKey()
{
    return secureRandomBuffer(KeySize);
}

void AesGcm::encryptInPlace(const SecureBuffer &key, QByteArrayView nonce, std::span<unsigned char> data,
                            std::span<unsigned char, TagSize> tag, QByteArrayView aad)
{
    encryptInto(key, nonce, data.data(), data.data(), qsizetype(data.size()), tag.data(), aad);
}

void AesGcm::decryptInPlace(const SecureBuffer &key, QByteArrayView nonce, std::span<unsigned char> data,
                            QByteArrayView tag, QByteArrayView aad)
{
    decryptInto(key, nonce, data.data(), data.data(), qsizetype(data.size()), tag, aad);
}

QByteArray AesGcm::encrypt(const SecureBuffer &key, QByteArrayView nonce, QByteArrayView plaintext,
                           QByteArrayView aad)
{
    validate(key, nonce);
    // Layout is ciphertext followed by tag. Leaving the memory uninitialized is fine, as
    // encryptInto fills both parts or throws.
    QByteArray sealed(plaintext.size() + TagSize, Qt::Uninitialized);
    auto *out = reinterpret_cast<unsigned char *>(sealed.data());
    encryptInto(key, nonce, bytes(plaintext), out, plaintext.size(), out + plaintext.size(), aad);
    return sealed;
}

SecureBuffer AesGcm::decrypt(const SecureBuffer &key, QByteArrayView nonce, QByteArrayView sealed,
                             QByteArrayView aad)
{
    // Keeps size below from going negative. Input of exactly TagSize bytes is an empty message
    // whose tag is still verified.
    if (sealed.size() < TagSize)
        throw CryptoException(Reason::InvalidTag);
    const qsizetype size = sealed.size() - TagSize;
    SecureBuffer plaintext(size);
    decryptInto(key, nonce, bytes(sealed), plaintext.data(), size, sealed.sliced(size), aad);
    return plaintext;
}

std::optional<SecureBuffer> AesGcm::keyFromBase64(const QString &text)
{
    if (text.isEmpty())
        return std::nullopt;
    // Characters outside Latin-1 become '?', which is not in the Base64 alphabet, so decoding
    // rejects them.
    QByteArray latin = text.toLatin1();
    auto decoded = QByteArray::fromBase64Encoding(latin, QByteArray::AbortOnBase64DecodingErrors);
    std::optional<SecureBuffer> key;
    if (decoded && decoded.decoded.size() == KeySize)
        key = SecureBuffer::copyOf(decoded.decoded);
    // Reached for rejected text too, so the temporary copies are wiped whether or not a key was
    // found.
    wipeBytes(latin);
    wipeBytes(decoded.decoded);
    return key;
}

QString AesGcm::keyToBase64(const SecureBuffer &key)
{
    QByteArray encoded = key.view().toByteArray().toBase64();
    const QString text = QString::fromLatin1(encoded);
    wipeBytes(encoded);
    return text;
}

// Inside Stream the name Context means this struct, hence the qualified np::Context for the cipher
// handle.
struct AesGcm::Stream::Context {
    np::Context cipher;
};

// The empty last argument means a stream authenticates no associated data.
AesGcm::Stream::Stream(Direction direction, const SecureBuffer &key, QByteArrayView nonce)
    : m_context(std::make_unique<Context>(Context{start(direction == Direction::Encrypt, key, nonce, {})}))
    , m_direction(direction)
{
}

AesGcm::Stream::~Stream() = default;

// Transforms the bytes in place, and pieces must arrive in message order. When decrypting, the
// plaintext is still unverified until finishDecrypt returns without throwing.
void AesGcm::Stream::update(std::span<unsigned char> data)
{
    if (!data.empty())
        np::update(m_context->cipher.get(), data.data(), data.data(), qsizetype(data.size()));
}

void AesGcm::Stream::finishEncrypt(std::span<unsigned char, TagSize> tag)
{
    // Finishing in the wrong direction is reported as BackendFailure.
    check(m_direction == Direction::Encrypt);
    // Somewhere for the final call to point; GCM writes nothing to it.
    unsigned char none[16];
    int written = 0;
    check(EVP_EncryptFinal_ex(m_context->cipher.get(), none, &written) == 1 && written == 0);
    check(EVP_CIPHER_CTX_ctrl(m_context->cipher.get(), EVP_CTRL_GCM_GET_TAG, int(TagSize), tag.data()) == 1);
}

void AesGcm::Stream::finishDecrypt(QByteArrayView tag)
{
    check(m_direction == Direction::Decrypt);
    if (tag.size() != TagSize)
        throw CryptoException(Reason::InvalidTag);
    unsigned char expected[TagSize];
    std::memcpy(expected, tag.data(), sizeof(expected));
    check(EVP_CIPHER_CTX_ctrl(m_context->cipher.get(), EVP_CTRL_GCM_SET_TAG, int(sizeof(expected)), expected)
          == 1);
    unsigned char none[16];
    int written = 0;
    // A mismatch throws, but pieces already decrypted stay in the caller's buffers, so discarding
    // them is up to the caller.
    if (EVP_DecryptFinal_ex(m_context->cipher.get(), none, &written) != 1)
        throw CryptoException(Reason::AuthenticationFailed);
}

} // namespace np
