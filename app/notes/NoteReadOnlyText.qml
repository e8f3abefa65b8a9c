import QtQuick
import NolderParvex.Ui

// Note text shown as written: plain, selectable with the mouse and the
// keyboard, a stop of Tab announced as read-only text, so a screen reader
// reads it whole.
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
