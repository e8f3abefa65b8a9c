import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui

// Asks before an unfinished note and its encounter are deleted. Its
// `result` is true for "Delete", false for "Cancel", Escape or a click
// outside. It opens on "Cancel": the deletion cannot be undone.
ModalDialog {
    id: dialog

    property bool result: false

    function answer(confirmed) {
        dialog.result = confirmed
        dialog.close()
    }

    objectName: "encounterDeleteConfirmDialog"
    title: qsTr("Delete partial note?")
    closePolicy: Popup.CloseOnPressOutside | Popup.CloseOnEscape
    initialFocusItem: cancelButton
    onCancelRequested: dialog.answer(false)

    Label {
        objectName: "encounterDeleteConfirmMessage"
        Layout.fillWidth: true
        text: qsTr("Delete this unfinished note and its encounter? This cannot be undone.")
        wrapMode: Text.Wrap
        textFormat: Text.PlainText
        color: Theme.onSurfaceVariant
        font: Theme.bodyMedium
    }

    actions: [
        TextButton {
            id: cancelButton
            objectName: "encounterDeleteCancel"
            text: qsTr("Cancel")
            onClicked: dialog.answer(false)
        },
        TextButton {
            objectName: "encounterDeleteConfirm"
            text: qsTr("Delete")
            contentColor: Theme.error
            onClicked: dialog.answer(true)
        }
    ]
}
