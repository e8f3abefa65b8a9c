#pragma once

#include <QString>

#include <algorithm>

namespace np {

// A selection as an editor sees it: the base is where the selection started,
// the extent where the cursor is. Offsets below zero mean "no selection".
struct TextSelection {
    int baseOffset = -1;
    int extentOffset = -1;

    static TextSelection collapsed(int offset) { return {offset, offset}; }
    int start() const { return std::min(baseOffset, extentOffset); }
    int end() const { return std::max(baseOffset, extentOffset); }
    bool isValid() const { return start() >= 0 && end() >= 0; }
    bool operator==(const TextSelection &) const = default;
};

// A range of text, here the part an input method is still composing; (-1, -1)
// when there is none.
struct TextRange {
    int start = -1;
    int end = -1;

    static TextRange empty() { return {}; }
    bool operator==(const TextRange &) const = default;
};

// Everything an editable text field shows: its text, selection and the range
// still being composed.
struct TextEditingValue {
    QString text;
    TextSelection selection;
    TextRange composing;

    bool operator==(const TextEditingValue &) const = default;
};

} // namespace np
