import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui

// Asks before an approved case connects the patient's account to the chart.
// Its `result` is true only for "Activate connection"; "Cancel", Escape and
// a click outside answer no. It opens on "Cancel": the connection gives the
// patient's account a view of the chart.
ModalDialog {
    id: dialog

    required property string caseId
    required property string patientName
    property bool result: false

    function answer(confirmed) {
        dialog.result = confirmed
        dialog.close()
    }

    objectName: "patientLinkActivationDialog"
    title: qsTr("Activate this chart connection?")
    closePolicy: Popup.CloseOnPressOutside | Popup.CloseOnEscape
    initialFocusItem: cancelButton
    onCancelRequested: dialog.answer(false)

    Label {
        objectName: "patientLinkActivationMessage"
        Layout.fillWidth: true
        // Joined, not substituted: a case id holding "%2" must stay as it is.
        text: qsTr("This will connect the patient account approved in case ") + dialog.caseId + qsTr(" to ")
              + dialog.patientName + qsTr(". The portal remains read-only and provider governed.")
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
            objectName: "patientLinkActivationCancel"
            text: qsTr("Cancel")
            onClicked: dialog.answer(false)
        },
        TextButton {
            objectName: "patientLinkActivationConfirm"
            text: qsTr("Activate connection")
            onClicked: dialog.answer(true)
        }
    ]
}
