import QtQuick
import NolderParvex.Ui

// Text from the server or the chart shown as written: never read as rich
// text, selectable with the mouse and keyboard, reachable by Tab and read
// out whole by a screen reader.
TextEdit {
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
    Accessible.role: Accessible.StaticText
    Accessible.name: text
    Accessible.readOnly: true
}
