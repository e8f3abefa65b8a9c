import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui

// Asks before open work is deleted. Shown through the navigator, which hands
// its `result` to whoever waits: true for "Delete", false for "Cancel" and
// Escape. It opens on "Cancel": the deletion cannot be undone.
ModalDialog {
    id: dialog

    property string message
    property bool result: false

    function answer(confirmed) {
        dialog.result = confirmed
        dialog.close()
    }

    objectName: "openItemsConfirmDialog"
    initialFocusItem: cancelButton
    onCancelRequested: dialog.answer(false)

    Label {
        objectName: "openItemsConfirmMessage"
        Layout.fillWidth: true
        text: dialog.message
        wrapMode: Text.Wrap
        textFormat: Text.PlainText
        color: Theme.onSurfaceVariant
        font: Theme.bodyMedium
    }

    actions: [
        TextButton {
            id: cancelButton
            objectName: "openItemsCancelButton"
            text: qsTr("Cancel")
            onClicked: dialog.answer(false)
        },
        TextButton {
            objectName: "openItemsDeleteButton"
            text: qsTr("Delete")
            contentColor: Theme.error
            onClicked: dialog.answer(true)
        }
    ]
}
