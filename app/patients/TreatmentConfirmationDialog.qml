import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui

// Asked before a chart opens from the organisation directory. Shown through
// the navigator, which hands its `result` to whoever waits: true for
// "Confirm and open", false for "Cancel" and Escape.
ModalDialog {
    id: dialog

    property bool result: false

    function answer(confirmed) {
        dialog.result = confirmed
        dialog.close()
    }

    objectName: "treatmentConfirmationDialog"
    title: qsTr("Confirm treatment chart access")
    initialFocusItem: cancelButton
    onCancelRequested: dialog.answer(false)

    Label {
        objectName: "treatmentConfirmationMessage"
        Layout.fillWidth: true
        text: qsTr("I am accessing this patient’s chart to provide or coordinate their care. My access will be recorded and may be reviewed.")
        wrapMode: Text.Wrap
        color: Theme.onSurfaceVariant
        font: Theme.bodyMedium
    }

    actions: [
        TextButton {
            id: cancelButton
            objectName: "treatmentCancelButton"
            text: qsTr("Cancel")
            onClicked: dialog.answer(false)
        },
        FilledButton {
            objectName: "treatmentConfirmButton"
            text: qsTr("Confirm and open")
            onClicked: dialog.answer(true)
        }
    ]
}
