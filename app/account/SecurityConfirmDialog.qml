import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui

// The passkey questions: a message and two actions, the one that declines
// first. Shown through the navigator, which hands its `result` to whoever
// waits: "confirm" or "decline" for the actions (Escape declines where the
// dialog may be dismissed), "" when it was closed any other way.
ModalDialog {
    id: dialog

    property string message
    property string confirmText
    property string declineText: qsTr("Cancel")
    property string result: ""

    function answer(choice) {
        dialog.result = choice
        dialog.close()
    }

    initialFocusItem: declineButton
    onCancelRequested: dialog.answer("decline")

    Label {
        objectName: dialog.objectName + "Message"
        Layout.fillWidth: true
        text: dialog.message
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: Theme.onSurfaceVariant
        font: Theme.bodyMedium
    }

    actions: [
        TextButton {
            id: declineButton
            objectName: dialog.objectName + "DeclineButton"
            text: dialog.declineText
            onClicked: dialog.answer("decline")
        },
        TextButton {
            objectName: dialog.objectName + "ConfirmButton"
            text: dialog.confirmText
            onClicked: dialog.answer("confirm")
        }
    ]
}
