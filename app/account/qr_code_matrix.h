#pragma once

#include <QByteArray>
#include <QString>

namespace np {

// The modules of a QR code: `size` rows of `size` bytes, 1 for a dark module
// and 0 for a light one, without the quiet zone (the painter adds it).
struct QrCodeMatrix {
    int size = 0;
    QByteArray modules;

    bool isEmpty() const { return size == 0; }
    bool isDark(int row, int column) const { return modules.at(row * size + column) != 0; }

    // Error correction at level M, the smallest version that holds the text
    // as UTF-8 bytes. Empty for an empty text or one too long for any version.
    static QrCodeMatrix encode(const QString &text);
};

} // namespace np
