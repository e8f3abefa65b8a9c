import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui

// Asked before a deleted record is put back. Shown through the navigator,
// which hands its `result` to whoever waits: true for "Restore", false for
// "Cancel" and Escape.
ModalDialog {
    id: dialog

    property string message: ""
    property bool result: false

    function answer(restore) {
        dialog.result = restore
        dialog.close()
    }

    objectName: "restoreRecordDialog"
    title: qsTr("Restore Record")
    initialFocusItem: cancelButton
    onCancelRequested: dialog.answer(false)

    Label {
        objectName: "restoreRecordMessage"
        Layout.fillWidth: true
        text: dialog.message
        wrapMode: Text.Wrap
        color: Theme.onSurfaceVariant
        font: Theme.bodyMedium
    }

    actions: [
        TextButton {
            id: cancelButton
            objectName: "restoreRecordCancel"
            text: qsTr("Cancel")
            onClicked: dialog.answer(false)
        },
        FilledButton {
            objectName: "restoreRecordConfirm"
            text: qsTr("Restore")
            onClicked: dialog.answer(true)
        }
    ]
}
