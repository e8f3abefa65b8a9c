#pragma once

#include "foundation/format_exception.h"

#include <QByteArrayView>
#include <QString>

#include <optional>
#include <string_view>

namespace np {

// Why a display name or credentials text cannot stand on a signature: "Use
// 120 characters or fewer." or "Use one line of plain text."; none when it
// can. The text is printed beside the signature image on signed notes, so it
// must be one short line that cannot carry markup, line breaks or reordering
// controls.
std::optional<QString> signatureTextError(const QString &text);

// The image type the bytes begin with: "image/png" or "image/jpeg", none for
// anything else. Decided from the bytes alone, never from a name or a label.
std::optional<QString> signatureImageMimeType(QByteArrayView bytes);

class StrictObject;

// The rules the signature documents share. Each signature reader refuses
// with one message of its own whatever failed, so these throw a
// FormatException whose text the reader replaces (readRefusingWith); the
// strict reader's texts, which name keys, never leave it.

// A name shown on a signature: a string not blank after trimming, at most
// 512 characters.
QString readSignatureName(const StrictObject &object, std::string_view key);
// Absent or null, or a string that signatureTextError accepts.
std::optional<QString> readSignatureText(const StrictObject &object, std::string_view key);
// Absent, null or an object.
void requireObjectOrNone(const StrictObject &object, std::string_view key);

template<typename Read>
auto readRefusingWith(const QString &message, Read read)
{
    try {
        return read();
    } catch (const FormatException &) {
        throw FormatException(message);
    }
}

} // namespace np
