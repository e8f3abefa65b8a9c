import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui

// A text input with its label above it. The label stays in view whatever the
// input holds, where a placeholder would vanish with the first character, and
// it names the input for screen readers. Given an objectName, the label and
// the input take it with "Label" and "Field" appended.
ColumnLayout {
    id: control

    property string label: ""
    property string text: ""
    readonly property TextField field: input

    // Only what the user typed, never a change of `text` from outside.
    signal textEdited(string value)

    spacing: Theme.spacingXSmall

    Label {
        objectName: control.objectName.length > 0 ? control.objectName + "Label" : ""
        Layout.fillWidth: true
        wrapMode: Text.Wrap
        font: Theme.labelLarge
        color: Theme.onSurfaceVariant
        text: control.label
        // The input says it; read once, not twice.
        Accessible.ignored: true
    }
    TextField {
        id: input
        objectName: control.objectName.length > 0 ? control.objectName + "Field" : ""
        cursorDelegate: TextCursor {}
        font: Theme.bodyLarge
        Layout.fillWidth: true
        text: control.text
        Accessible.name: control.label
        onTextEdited: control.textEdited(input.text)

        // The style's own sign, a coloured underline, differs too little
        // from the plain one to be seen; the ring shows where typing goes.
        FocusRing {
            target: input
            shown: input.activeFocus
            controlRadius: Theme.cornerExtraSmall
        }
    }
}
