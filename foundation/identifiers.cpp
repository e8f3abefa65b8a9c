/*
 * Generates random operation ids and checks the textual form of ids and hashes. The checks are
 * pure length and character tests: they accept any text of the right shape, whether or not it was
 * generated here. Each generator has a matching check whose length follows from its byte count.
 */
#include "foundation/identifiers.h"

#include "foundation/format_exception.h"
#include "foundation/secure_random.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace np {
namespace {

bool isIdentifierChar(QChar c)
{
    // Plain ASCII ranges, because QChar's own letter and digit tests would also accept other
    // scripts.
    const char16_t u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' || u == '-';
}

bool isLowerHexChar(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'f');
}

} // namespace

bool isValidIdentifier(QStringView value)
{
    // The empty test is needed, as all_of is true for an empty range.
    if (value.isEmpty() || value.size() > 100)
        return false;
    return std::all_of(value.begin(), value.end(), isIdentifierChar);
}

void requireIdentifier(QStringView value, QStringView what)
{
    if (!isValidIdentifier(value))
        throw FormatException(u"\"%1\" is not a valid identifier"_s.arg(what));
}

bool isLowerHex(QStringView value, qsizetype length)
{
    return value.size() == length && std::all_of(value.begin(), value.end(), isLowerHexChar);
}

QString newOperationId()
{
    // Two digits per byte: 16 bytes give the 32 that isOperationId expects.
    return QString::fromLatin1(secureRandomBytes(16).toHex());
}

bool isOperationId(QStringView value)
{
    return isLowerHex(value, 32);
}

QString newClientOperationId()
{
    return QString::fromLatin1(
        secureRandomBytes(24).toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

bool isClientOperationId(QStringView value)
{
    // 24 bytes encode to exactly 32 base64url characters, so no padding question arises.
    return value.size() == 32 && std::all_of(value.begin(), value.end(), isIdentifierChar);
}

bool isSha256Hex(QStringView value)
{
    return isLowerHex(value, 64);
}

bool isFingerprintHex(QStringView value)
{
    return isLowerHex(value, 16);
}

} // namespace np
