/*
 * Checks signature texts, names and image bytes for the readers of signature documents.
 * signatureTextError returns its finding as a message, while the read helpers turn a broken rule
 * into a FormatException, whose text readRefusingWith can replace.
 */
#include "app/workspace/signature_validators.h"

#include "foundation/strict_object.h"

using namespace Qt::StringLiterals;

namespace np {
namespace {

constexpr qsizetype kMaxSignatureTextLength = 120;
constexpr qsizetype kMaxSignatureNameLength = 512;

// Works on single UTF-16 units, which is enough because the characters refused here all lie below
// U+10000.
bool breaksPlainLine(char16_t unit)
{
    return unit <= 0x1F || (unit >= 0x7F && unit <= 0x9F) || unit == u'<' || unit == u'>' || unit == 0x2028
           || unit == 0x2029 || (unit >= 0x202A && unit <= 0x202E) || (unit >= 0x2066 && unit <= 0x2069);
}

bool startsWith(QByteArrayView bytes, std::initializer_list<unsigned char> prefix)
{
    if (bytes.size() < qsizetype(prefix.size()))
        return false;
    qsizetype index = 0;
    for (const unsigned char expected : prefix) {
        if (static_cast<unsigned char>(bytes[index++]) != expected)
            return false;
    }
    return true;
}

} // namespace

std::optional<QString> signatureTextError(const QString &text)
{
    // Surrounding blanks do not count towards the 120, but the scan below covers the untrimmed
    // text, so a trailing line break is still refused.
    if (text.trimmed().size() > kMaxSignatureTextLength)
        return u"Use 120 characters or fewer."_s;
    for (const QChar character : text) {
        if (breaksPlainLine(character.unicode()))
            return u"Use one line of plain text."_s;
    }
    return std::nullopt;
}

std::optional<QString> signatureImageMimeType(QByteArrayView bytes)
{
    // Only the leading bytes are compared; a truncated picture still gets a type.
    if (startsWith(bytes, {137, 80, 78, 71, 13, 10, 26, 10}))
        return u"image/png"_s;
    if (startsWith(bytes, {255, 216, 255}))
        return u"image/jpeg"_s;
    return std::nullopt;
}

QString readSignatureName(const StrictObject &object, std::string_view key)
{
    QString name = object.string(key, kMaxSignatureNameLength);
    // The trim is for the test only; the name is returned with its blanks.
    if (name.trimmed().isEmpty())
        throw FormatException(u"blank signature name"_s);
    return name;
}

std::optional<QString> readSignatureText(const StrictObject &object, std::string_view key)
{
    if (object.isNull(key))
        return std::nullopt;
    QString text = object.string(key, StrictObject::unlimited);
    if (signatureTextError(text))
        throw FormatException(u"signature text refused"_s);
    return text;
}

void requireObjectOrNone(const StrictObject &object, std::string_view key)
{
    if (!object.isNull(key) && !object.member(key).is_object())
        throw FormatException(u"not an object"_s);
}

} // namespace np
