import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui

// Stands in for the feedback form until it is built: it says so, and keeps
// where it was opened from, which the form will send along.
ModalDialog {
    id: dialog

    // "patient_drawer" or "clinician_drawer".
    required property string screenContext

    objectName: "feedbackDialog"
    title: qsTr("Send feedback")
    onCancelRequested: dialog.close()

    Label {
        objectName: "feedbackDialogMessage"
        Layout.fillWidth: true
        text: qsTr("Sending feedback from the application is not available yet.")
        wrapMode: Text.Wrap
        color: Theme.onSurfaceVariant
        font: Theme.bodyMedium
    }

    actions: [
        TextButton {
            objectName: "feedbackCloseButton"
            text: qsTr("Close")
            onClicked: dialog.close()
        }
    ]
}
