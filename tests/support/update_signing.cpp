/*
 * Creates Ed25519 keys and signatures with OpenSSL and passes them around as base64 of the raw
 * bytes. Each call builds its own key and context objects and frees them through smart pointers,
 * also when it throws. Failures are reported as std::runtime_error, so callers never get a partial
 * key or signature.
 */
#include "tests/support/update_signing.h"

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

namespace np::test {

namespace {

struct PkeyFree {
    void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

const unsigned char *bytes(const QByteArray &data)
{
    return reinterpret_cast<const unsigned char *>(data.constData());
}

// Shared by both halves of a pair: the getter passed in chooses the private or the public one.
// OpenSSL takes length as the buffer size and overwrites it with the bytes written, which must be
// 32.
QByteArray rawKey(EVP_PKEY *key, int (*get)(const EVP_PKEY *, unsigned char *, size_t *))
{
    QByteArray raw(32, '\0');
    size_t length = size_t(raw.size());
    if (get(key, reinterpret_cast<unsigned char *>(raw.data()), &length) != 1 || length != 32)
        throw std::runtime_error("could not read an Ed25519 key");
    return raw.toBase64();
}

} // namespace

QByteArray testUpdatePrivateKeyBase64()
{
    return QByteArrayLiteral("QNFGV0byX9mfShrIgi7QnyKE7Lju/qJUbs57NpQbuXA=");
}

QByteArray testUpdatePublicKeyBase64()
{
    // Must stay the public half of the private key above, or signatures made with the default key
    // would not verify against it.
    return QByteArrayLiteral("OtrdbtTkF/nruoNAa05YfgYSlggNMyb7sF9N7FiVpas=");
}

UpdateKeyPair generateUpdateKeyPair()
{
    const Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    if (!key)
        throw std::runtime_error("could not generate an Ed25519 key");
    return {rawKey(key.get(), EVP_PKEY_get_raw_private_key), rawKey(key.get(), EVP_PKEY_get_raw_public_key)};
}

QByteArray signUpdate(const QByteArray &data, const QByteArray &privateKeyBase64)
{
    const QByteArray raw = QByteArray::fromBase64(privateKeyBase64);
    // A decoded key that is not 32 bytes long gives a null key here, which the check below turns
    // into an exception.
    const Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, bytes(raw), size_t(raw.size())));
    const std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX *)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // The digest argument is null because Ed25519 does its own hashing; OpenSSL refuses a separate
    // digest for it.
    if (!key || !context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        throw std::runtime_error("could not sign with the Ed25519 key");
    QByteArray signature(64, '\0');
    size_t length = size_t(signature.size());
    static const unsigned char kEmpty = 0;
    // Ed25519 signs in one call over the whole message, without update steps. The 64 bytes become
    // 88 characters of base64.
    if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char *>(signature.data()), &length,
                       data.isEmpty() ? &kEmpty : bytes(data), size_t(data.size()))
            != 1
        || length != 64)
        throw std::runtime_error("could not sign with the Ed25519 key");
    return signature.toBase64();
}

} // namespace np::test
