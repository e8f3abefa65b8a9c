#pragma once

#include <QString>
#include <QStringView>

namespace np {

// Ids that travel in paths and bodies: "^[A-Za-z0-9_-]{1,100}$". Anything else
// could reshape a URL or a file name, so it never leaves the process.
bool isValidIdentifier(QStringView value);

// Throws FormatException naming `what` (never the value) when the id is invalid.
void requireIdentifier(QStringView value, QStringView what = u"identifier");

// Operation and recovery ids: 32 lower-case hexadecimal digits (16 secure-random bytes).
QString newOperationId();
bool isOperationId(QStringView value);

// Client operation ids: 24 secure-random bytes in unpadded base64url (32 characters).
QString newClientOperationId();
bool isClientOperationId(QStringView value);

// SHA-256 content hashes as server documents carry them: 64 lower-case hexadecimal digits.
bool isSha256Hex(QStringView value);

// Diagnostic fingerprints: 16 lower-case hexadecimal digits.
bool isFingerprintHex(QStringView value);

// True when the value is exactly `length` lower-case hexadecimal digits.
bool isLowerHex(QStringView value, qsizetype length);

} // namespace np
