import QtQuick
import QtQuick.Controls
import NolderParvex.Ui

// A text input with its label above it. The label stays in view whatever the
// input holds, where a placeholder would vanish with the first character, and
// it names the input for screen readers. Given an objectName, the label and
// the input take it with "Label" and "Field" appended.
//
// Placed by bindings rather than as a layout: inside a form's layout, a
// nested layout is arranged again only when its own size changes. While a
// page settles its width in steps, the label wraps onto several lines at a
// narrow width and back onto one; the input's place worked out in between
// was kept when the box came out the same size as before, and the input was
// drawn further down, under the next control. A binding follows the label's
// height whenever it changes.
Item {
    id: control

    property string label: ""
    property string text: ""
    readonly property TextField field: input
    property real spacing: Theme.spacingXSmall

    // Only what the user typed, never a change of `text` from outside.
    signal textEdited(string value)

    implicitWidth: Math.max(caption.implicitWidth, input.implicitWidth)
    implicitHeight: input.y + input.height

    Label {
        id: caption
        objectName: control.objectName.length > 0 ? control.objectName + "Label" : ""
        width: control.width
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
        y: caption.height + control.spacing
        width: control.width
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
