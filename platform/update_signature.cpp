/*
 * Checks Ed25519 signatures with OpenSSL, over bytes in memory or over a whole file. The verify
 * functions lead to verifyBytes, which decodes key and signature and answers false for a malformed
 * input, an OpenSSL failure or a mismatch alike. Files pass through verifyFileContent first, and
 * verifyUpdateFile then removes one that did not pass.
 */
#include "platform/update_signature.h"

#include <QFile>

#include <openssl/evp.h>

#include <memory>
#include <optional>

namespace np {

namespace {

constexpr qsizetype kPublicKeySize = 32;
constexpr qsizetype kSignatureSize = 64;

// Strict base64 of exactly `size` bytes, surrounding blanks aside.
std::optional<QByteArray> decodeExactly(const QByteArray &base64, qsizetype size)
{
    // Without the abort option Qt skips characters outside the alphabet, so a damaged text could
    // still decode to the right length.
    const auto decoded =
        QByteArray::fromBase64Encoding(base64.trimmed(), QByteArray::AbortOnBase64DecodingErrors);
    // A 32-byte key is 44 characters of base64 with one padding sign, a 64-byte signature 88 with
    // two; a shorter or longer result is refused before OpenSSL sees it.
    if (!decoded || decoded.decoded.size() != size)
        return std::nullopt;
    return decoded.decoded;
}

struct PkeyFree {
    void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX *context) const { EVP_MD_CTX_free(context); }
};

bool verifyBytes(const unsigned char *data, size_t size, const QByteArray &signatureBase64,
                 const QByteArray &publicKeyBase64)
{
    const auto key = decodeExactly(publicKeyBase64, kPublicKeySize);
    const auto signature = decodeExactly(signatureBase64, kSignatureSize);
    if (!key || !signature)
        return false;
    const std::unique_ptr<EVP_PKEY, PkeyFree> publicKey(EVP_PKEY_new_raw_public_key(
        EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char *>(key->constData()),
        size_t(key->size())));
    const std::unique_ptr<EVP_MD_CTX, MdCtxFree> context(EVP_MD_CTX_new());
    if (!publicKey || !context)
        return false;
    // Ed25519 hashes internally: no digest is named.
    if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, publicKey.get()) != 1)
        return false;
    // OpenSSL wants a non-null pointer even for an empty message.
    static const unsigned char kEmpty = 0;
    // Ed25519 is verified in one call over the complete message, which is why the whole content
    // must be addressable at once. Only 1 means a match: a mismatch gives 0 and other errors may
    // be negative, which a plain truth test would accept.
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char *>(signature->constData()),
                            size_t(signature->size()), size ? data : &kEmpty, size)
           == 1;
}

// Leaves the file open on return; the caller closes it.
bool verifyFileContent(QFile &file, const QByteArray &signatureBase64, const QByteArray &publicKeyBase64)
{
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const qint64 size = file.size();
    // An empty file has nothing to map, so it is checked as an empty message; verifyBytes replaces
    // the null pointer.
    if (size == 0)
        return verifyBytes(nullptr, 0, signatureBase64, publicKeyBase64);
    // Updates are large; mapping spares a copy of the whole installer.
    if (const uchar *mapped = file.map(0, size)) {
        const bool valid = verifyBytes(mapped, size_t(size), signatureBase64, publicKeyBase64);
        file.unmap(const_cast<uchar *>(mapped));
        return valid;
    }
    // Reached when the file cannot be mapped. A length other than the size taken above means a
    // short read or a file that changed meanwhile, and counts as a failure.
    const QByteArray content = file.readAll();
    if (content.size() != size)
        return false;
    return verifyBytes(reinterpret_cast<const unsigned char *>(content.constData()), size_t(content.size()),
                       signatureBase64, publicKeyBase64);
}

} // namespace

bool verifyUpdateSignature(const QByteArray &data, const QByteArray &signatureBase64,
                           const QByteArray &publicKeyBase64)
{
    return verifyBytes(reinterpret_cast<const unsigned char *>(data.constData()), size_t(data.size()),
                       signatureBase64, publicKeyBase64);
}

bool verifyUpdateFile(const QString &path, const QByteArray &signatureBase64,
                      const QByteArray &publicKeyBase64)
{
    QFile file(path);
    const bool valid = verifyFileContent(file, signatureBase64, publicKeyBase64);
    // Closed before the removal, because Windows does not delete a file that is still open this
    // way.
    file.close();
    if (!valid)
        QFile::remove(path);
    return valid;
}

QByteArray updatePublicKeyBase64()
{
    // The macro must expand to a quoted string literal, since QByteArrayLiteral accepts nothing
    // else.
    return QByteArrayLiteral(NP_UPDATE_PUBLIC_KEY);
}

bool verifyDownloadedUpdate(const QString &path, const QByteArray &signatureBase64)
{
    return verifyUpdateFile(path, signatureBase64, updatePublicKeyBase64());
}

} // namespace np
