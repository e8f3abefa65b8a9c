import QtQuick
import NolderParvex.Ui

// Text from the server or the chart shown as written: never read as rich
// text, selectable with the mouse and keyboard, reachable by Tab and read
// out whole by a screen reader. As a stop of the keyboard it is announced as
// the read-only text it is, so it is read rather than taken for a stray
// label, and it shows where the focus is like every other stop.
TextEdit {
    id: block

    textFormat: TextEdit.PlainText
    readOnly: true
    selectByMouse: true
    selectByKeyboard: true
    activeFocusOnTab: true
    wrapMode: TextEdit.Wrap
    font: Theme.bodyMedium
    color: Theme.onSurface
    selectionColor: Theme.primary
    selectedTextColor: Theme.onPrimary
    Accessible.role: Accessible.EditableText
    Accessible.multiLine: true
    Accessible.name: text
    Accessible.readOnly: true

    FocusRing {
        target: block
        shown: block.activeFocus
    }
}
