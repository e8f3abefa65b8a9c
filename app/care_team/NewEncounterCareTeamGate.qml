import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui
import NolderParvex.CareTeam

// Stands between the chart and a new encounter while the clinician's place
// on the patient's care team is checked, and offers a rejoin to one who left
// it. Its `result` is true only when the encounter may be created; Escape
// closes it with no result, except while a rejoin runs. A click outside
// does nothing: the answer matters.
ModalDialog {
    id: dialog

    property var result: undefined

    objectName: "newEncounterCareTeamGate"
    title: gate.title
    dismissible: gate.closable
    closePolicy: Popup.NoAutoClose
    onCancelRequested: {
        if (gate.closable)
            dialog.close()
    }

    NewEncounterCareTeamGateModel {
        id: gate
        objectName: "careTeamGateModel"
        onAnswered: admitted => {
            dialog.result = admitted
            dialog.close()
        }
    }

    RowLayout {
        visible: gate.busy
        Layout.fillWidth: true
        spacing: Theme.spacingMedium

        ProgressIndicator {
            size: 32
            name: qsTr("Checking Care Team membership…")
        }
        Label {
            objectName: "careTeamGateProgress"
            Layout.fillWidth: true
            text: qsTr("Checking Care Team membership…")
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            color: Theme.onSurfaceVariant
            font: Theme.bodyMedium
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }
    Label {
        objectName: "careTeamGateMessage"
        visible: !gate.busy
        Layout.fillWidth: true
        text: gate.message.length > 0 ? gate.message : qsTr("Continue only if you are beginning a new treatment encounter. This will rejoin the patient’s Care Team and allow new shared history under your current permissions. A sharing permission you ended separately will remain ended. For late documentation or an unfinished note, cancel and resume the existing encounter.")
        wrapMode: Text.Wrap
        textFormat: Text.PlainText
        color: Theme.onSurfaceVariant
        font: Theme.bodyMedium
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    actions: [
        TextButton {
            objectName: "careTeamGateCancel"
            text: gate.firstLabel
            enabled: gate.closable
            onClicked: gate.dismiss()
        },
        FilledButton {
            objectName: "careTeamGateRejoin"
            visible: gate.rejoinOffered
            text: qsTr("Continue and rejoin Care Team")
            enabled: !gate.busy
            onClicked: gate.rejoin()
        }
    ]
}
