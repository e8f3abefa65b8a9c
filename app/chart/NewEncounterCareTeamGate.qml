import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui

// Stands between the chart and a new encounter while the clinician's place
// on the patient's care team is checked. Its `result` is true only when the
// check let the clinician through; "Cancel" or Escape answer false. A click
// outside does nothing: the answer matters.
ModalDialog {
    id: dialog

    property bool result: false

    function answer(admitted) {
        dialog.result = admitted === true
        dialog.close()
    }

    objectName: "newEncounterCareTeamGate"
    title: qsTr("Care Team")
    onCancelRequested: dialog.answer(false)

    RowLayout {
        Layout.fillWidth: true
        spacing: Theme.spacingMedium

        ProgressIndicator {
            size: 32
            name: qsTr("Checking Care Team membership…")
        }

        Label {
            objectName: "careTeamGateMessage"
            Layout.fillWidth: true
            text: qsTr("Checking Care Team membership…")
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            color: Theme.onSurfaceVariant
            font: Theme.bodyMedium
        }
    }

    actions: [
        TextButton {
            objectName: "careTeamGateCancel"
            text: qsTr("Cancel")
            onClicked: dialog.answer(false)
        }
    ]
}
