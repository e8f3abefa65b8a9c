#pragma once

#include <QByteArray>

namespace np {

class SecureBuffer;

// Bytes from the operating system's secure random source.
QByteArray secureRandomBytes(qsizetype count);

// The same, straight into a buffer that is wiped when it goes away (keys, nonces of keys).
SecureBuffer secureRandomBuffer(qsizetype count);

// Fills caller memory with secure random bytes.
void fillSecureRandom(unsigned char *data, qsizetype count);

} // namespace np
