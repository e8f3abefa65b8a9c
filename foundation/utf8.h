#pragma once

#include <QByteArrayView>

namespace np {

// Well-formed UTF-8 as a strict decoder takes it: no overlong forms, no
// encoded surrogates, nothing past U+10FFFF, no sequence cut short.
bool isValidUtf8(QByteArrayView bytes);

} // namespace np
