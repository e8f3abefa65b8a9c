/*
 * Computes SHA-256 and HMAC-SHA256 with Qt's hash classes; the hexadecimal form and the
 * SecureBuffer overload build on the raw-byte functions.
 */
#include "foundation/digest.h"

#include "foundation/secure_buffer.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>

namespace np {

QByteArray sha256(QByteArrayView data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256);
}

QString sha256Hex(QByteArrayView data)
{
    return QString::fromLatin1(sha256(data).toHex());
}

QByteArray hmacSha256(const SecureBuffer &key, QByteArrayView message)
{
    return hmacSha256(key.view(), message);
}

// The key bytes are borrowed through fromRawData, so they must stay valid and unchanged for the
// whole call.
QByteArray hmacSha256(QByteArrayView key, QByteArrayView message)
{
    // Raw-data wrappers: neither the key nor the message is copied on our side.
    QMessageAuthenticationCode code(QCryptographicHash::Sha256,
                                    QByteArray::fromRawData(key.data(), key.size()));
    code.addData(message.data(), message.size());
    return code.result();
}

} // namespace np
