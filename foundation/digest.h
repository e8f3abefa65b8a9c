#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace np {

class SecureBuffer;

// SHA-256 of the bytes (32 raw bytes).
QByteArray sha256(QByteArrayView data);

// SHA-256 as 64 lower-case hexadecimal digits, the form server documents carry.
QString sha256Hex(QByteArrayView data);

// HMAC-SHA256 (32 raw bytes).
QByteArray hmacSha256(const SecureBuffer &key, QByteArrayView message);
QByteArray hmacSha256(QByteArrayView key, QByteArrayView message);

} // namespace np
