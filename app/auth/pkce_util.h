#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

namespace np {

// Proof key for the authorisation-code flow (S256).
class PkceUtil {
public:
    PkceUtil() = delete;
    // 128 characters of "A-Za-z0-9-._~" from the secure random source, by
    // rejection sampling so every character is equally likely.
    static QString generateCodeVerifier();
    // The same drawing from any byte source, one byte per try; the secure
    // overload is this one fed by the operating system's random source.
    static QString generateCodeVerifier(const std::function<quint8()> &nextByte);
    // base64url(SHA-256(verifier)) without padding: 43 characters.
    static QString generateCodeChallenge(const QString &verifier);
    static QString base64UrlEncode(const QByteArray &bytes);

    static constexpr int verifierLength = 128;
};

} // namespace np
