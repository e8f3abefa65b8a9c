import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui

// Asks before a care-team change. Its `result` is true only for the confirm
// button; "Cancel", Escape and a click outside answer no. It opens on
// "Cancel": each of these changes what is shared.
ModalDialog {
    id: dialog

    required property string message
    required property string confirmLabel
    property bool result: false

    function answer(confirmed) {
        dialog.result = confirmed
        dialog.close()
    }

    objectName: "careTeamConfirmDialog"
    closePolicy: Popup.CloseOnPressOutside | Popup.CloseOnEscape
    initialFocusItem: cancelButton
    onCancelRequested: dialog.answer(false)

    Label {
        objectName: "careTeamConfirmMessage"
        Layout.fillWidth: true
        text: dialog.message
        wrapMode: Text.Wrap
        textFormat: Text.PlainText
        color: Theme.onSurfaceVariant
        font: Theme.bodyMedium
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    actions: [
        TextButton {
            id: cancelButton
            objectName: "careTeamConfirmCancel"
            text: qsTr("Cancel")
            onClicked: dialog.answer(false)
        },
        FilledButton {
            objectName: "careTeamConfirmAccept"
            text: dialog.confirmLabel
            onClicked: dialog.answer(true)
        }
    ]
}
