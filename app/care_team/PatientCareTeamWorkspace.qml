import QtQuick
import QtQuick.Controls
import NolderParvex.Ui
import NolderParvex.CareTeam
import NolderParvex.PatientNotes

// The Care Team tab of a patient's notes workspace.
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

    PatientCareTeamWorkspaceModel {
        id: model

        objectName: "careTeamModel"
        patientId: body.patientId
        organizationId: body.organizationId
        workspaceBinding: body.workspaceBinding
        liveFlag: body.liveFlag
        isCurrent: body.isCurrent
        historicalOnly: body.historicalOnly
        membershipChanged: body.membershipChanged
    }

    Label {
        objectName: "careTeamMessage"
        anchors.centerIn: parent
        width: Math.min(implicitWidth, body.width - 2 * Theme.spacingLarge)
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        font: Theme.bodyLarge
        color: Theme.onSurfaceVariant
        text: model.message
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}
