#include "app/auth/pkce_util.h"

#include "foundation/digest.h"
#include "foundation/secure_random.h"

namespace np {
namespace {

// The unreserved characters of RFC 3986, the alphabet a verifier may use.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~";
constexpr int kAlphabetSize = int(sizeof(kAlphabet)) - 1;
static_assert(kAlphabetSize == 66);
// 198 = 3 * 66: a byte below it maps onto the alphabet evenly, a byte at or
// above it would favour the first 58 characters, so it is drawn again.
constexpr int kAcceptBelow = (256 / kAlphabetSize) * kAlphabetSize;
static_assert(kAcceptBelow == 198);

quint8 secureRandomByte()
{
    unsigned char byte = 0;
    fillSecureRandom(&byte, 1);
    return byte;
}

} // namespace

QString PkceUtil::generateCodeVerifier()
{
    return generateCodeVerifier(secureRandomByte);
}

QString PkceUtil::generateCodeVerifier(const std::function<quint8()> &nextByte)
{
    QString verifier;
    verifier.reserve(verifierLength);
    while (verifier.size() < verifierLength) {
        const int byte = nextByte();
        if (byte >= kAcceptBelow)
            continue;
        verifier.append(QLatin1Char(kAlphabet[byte % kAlphabetSize]));
    }
    return verifier;
}

QString PkceUtil::generateCodeChallenge(const QString &verifier)
{
    return base64UrlEncode(sha256(verifier.toUtf8()));
}

QString PkceUtil::base64UrlEncode(const QByteArray &bytes)
{
    return QString::fromLatin1(
        bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

} // namespace np
