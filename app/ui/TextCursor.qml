import QtQuick
import QtQuick.Controls.Material

// The caret of an editable text field, as the style draws it, blinking only
// while its field can be seen. A field keeps the keyboard focus when its page
// is hidden under another; the style's own caret would go on blinking there,
// and every blink costs a frame of a window that shows nothing new.
Rectangle {
    id: cursor

    // The TextField or TextArea it is the caret of.
    readonly property var field: parent
    readonly property var styleHints: Qt.styleHints

    color: Material.accentColor
    width: 2
    visible: field.activeFocus && !field.readOnly && field.selectionStart === field.selectionEnd

    Connections {
        target: cursor.field

        // A moving caret stays visible.
        function onCursorPositionChanged() {
            cursor.opacity = 1
            blink.restart()
        }
    }

    Timer {
        id: blink

        running: cursor.field.visible && cursor.field.activeFocus && !cursor.field.readOnly && interval > 0
        repeat: true
        interval: cursor.styleHints.cursorFlashTime / 2
        onTriggered: cursor.opacity = cursor.opacity > 0 ? 0 : 1
        // Shown whole as the focus arrives or the field comes back.
        onRunningChanged: cursor.opacity = 1
    }
}
