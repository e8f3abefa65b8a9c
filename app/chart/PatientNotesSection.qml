import QtQuick
import QtQuick.Layouts
import NolderParvex.Chart
import NolderParvex.Ui

// The two ways from the chart into the patient's notes workspace: its
// notes, or its care team.
ColumnLayout {
    id: section

    required property PatientChart chart

    spacing: Theme.spacingSmall

    PatientNotesSectionModel {
        id: notes
        chart: section.chart
    }

    PatientWorkspaceEntry {
        objectName: "open-patient-notes-workspace"
        Layout.fillWidth: true
        iconName: "description"
        title: qsTr("Notes")
        subtitle: qsTr("Browse signed notes and drafts")
        onActivated: notes.open(false)
    }

    PatientWorkspaceEntry {
        objectName: "open-patient-care-team-workspace"
        Layout.fillWidth: true
        iconName: "groups"
        title: qsTr("Care Team")
        subtitle: qsTr("View members and manage invitations")
        onActivated: notes.open(true)
    }
}
