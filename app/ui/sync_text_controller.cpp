/*
 * Replaces an editor's text while fitting its selection to the new length.
 */
#include "app/ui/sync_text_controller.h"

#include <algorithm>

namespace np {

bool syncTextController(TextEditingValue &value, const QString &text)
{
    if (value.text == text)
        return false;

    const int length = static_cast<int>(text.size());
    TextSelection selection;
    if (!value.selection.isValid()) {
        selection = TextSelection::collapsed(length);
    } else {
        // Each end is clamped on its own, so direction survives: base 9 and extent 2 become 5 and
        // 2 in a five-character text.
        selection.baseOffset = std::clamp(value.selection.baseOffset, 0, length);
        selection.extentOffset = std::clamp(value.selection.extentOffset, 0, length);
    }
    value = TextEditingValue{text, selection, TextRange::empty()};
    return true;
}

} // namespace np
