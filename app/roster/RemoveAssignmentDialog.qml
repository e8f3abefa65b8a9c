import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui

// Asked before the clinician's assignment to a patient is removed. Shown
// through the navigator, which hands its `result` to whoever waits: true
// for "Remove", false for "Cancel" and Escape.
ModalDialog {
    id: dialog

    property string patientName: ""
    property bool result: false

    function answer(remove) {
        dialog.result = remove
        dialog.close()
    }

    objectName: "removeAssignmentDialog"
    title: qsTr("Remove assignment")
    initialFocusItem: cancelButton
    onCancelRequested: dialog.answer(false)

    Label {
        objectName: "removeAssignmentMessage"
        Layout.fillWidth: true
        text: qsTr("Remove your assignment to %1? You may be able to self-assign again later.")
            .arg(dialog.patientName)
        wrapMode: Text.Wrap
        color: Theme.onSurfaceVariant
        font: Theme.bodyMedium
    }

    actions: [
        TextButton {
            id: cancelButton
            objectName: "removeAssignmentCancelButton"
            text: qsTr("Cancel")
            onClicked: dialog.answer(false)
        },
        FilledButton {
            objectName: "removeAssignmentConfirmButton"
            text: qsTr("Remove")
            onClicked: dialog.answer(true)
        }
    ]
}
