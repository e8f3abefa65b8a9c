#include "app/account/qr_code_matrix.h"

#include <qrencode.h>

#include <memory>

namespace np {

QrCodeMatrix QrCodeMatrix::encode(const QString &text)
{
    if (text.isEmpty())
        return {};
    QByteArray bytes = text.toUtf8();
    const std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(int(bytes.size()), reinterpret_cast<const unsigned char *>(bytes.constData()), 0,
                          QR_ECLEVEL_M),
        &QRcode_free);
    // The text may be a secret: the copy made for the encoder does not linger.
    bytes.fill('\0');
    if (!code)
        return {};
    QrCodeMatrix matrix;
    matrix.size = code->width;
    matrix.modules.resize(qsizetype(code->width) * code->width);
    for (qsizetype i = 0; i < matrix.modules.size(); ++i)
        matrix.modules[i] = char(code->data[i] & 1);
    return matrix;
}

} // namespace np
