import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui
import NolderParvex.CareTeam
import NolderParvex.PatientNotes

// The Care Team tab of a patient's notes workspace: progress while the care
// team loads, a fixed sentence with "Retry" when it could not, and the care
// team itself once it has.
Item {
    id: body

    required property string patientId
    required property string organizationId
    property var workspaceBinding
    required property PatientNotesLiveFlag liveFlag
    required property var isCurrent
    property bool historicalOnly: false
    property var membershipChanged

    objectName: "PatientCareTeamWorkspace"
    implicitWidth: 480
    implicitHeight: 240

    Rectangle {
        anchors.fill: parent
        color: Theme.surface
    }

    PatientCareTeamWorkspaceModel {
        id: careTeam

        objectName: "careTeamModel"
        patientId: body.patientId
        organizationId: body.organizationId
        workspaceBinding: body.workspaceBinding
        liveFlag: body.liveFlag
        isCurrent: body.isCurrent
        historicalOnly: body.historicalOnly
        membershipChanged: body.membershipChanged
    }

    ProgressIndicator {
        objectName: "careTeamLoading"
        anchors.centerIn: parent
        visible: careTeam.state === "loading"
        name: qsTr("Loading Care Team")
    }

    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(implicitWidth, body.width - 2 * Theme.spacingLarge)
        visible: careTeam.state !== "loading" && careTeam.state !== "ready"
        spacing: Theme.spacingMedium

        Label {
            objectName: "careTeamMessage"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            font: Theme.bodyLarge
            color: Theme.onSurfaceVariant
            text: careTeam.message
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        FilledButton {
            objectName: "careTeamLoadRetry"
            Layout.alignment: Qt.AlignHCenter
            visible: careTeam.state === "failed"
            text: qsTr("Retry")
            onClicked: careTeam.load()
        }
    }

    PatientCareTeamTab {
        anchors.fill: parent
        visible: careTeam.state === "ready"
        model: careTeam.tab
    }
}
