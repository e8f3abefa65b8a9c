#pragma once

#include "app/ui/text_editing_value.h"

#include <QString>

namespace np {

// Puts `text` into an editor's value without throwing the user's cursor
// around. Equal text leaves the value alone (an ongoing composition
// survives); otherwise the selection is kept where it still fits and the
// composition ends. Returns whether the value changed, which is when the
// editor has to repaint and listeners hear about it, once.
bool syncTextController(TextEditingValue &value, const QString &text);

} // namespace np
