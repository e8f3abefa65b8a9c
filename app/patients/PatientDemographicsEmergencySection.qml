import QtQuick
import QtQuick.Layouts
import NolderParvex.Ui
import NolderParvex.Patients

// Whom to call in an emergency.
ColumnLayout {
    id: section

    // A PatientDemographicsFormArgs.
    required property var args

    objectName: "demographicsEmergencySection"
    spacing: Theme.spacingSmall

    PatientDemographicsFormModel {
        id: formModel
        args: section.args
    }

    DemographicsSectionTitle {
        text: qsTr("Emergency Contact")
    }
    GridLayout {
        Layout.fillWidth: true
        columns: 2
        columnSpacing: Theme.spacingMedium
        rowSpacing: Theme.spacingSmall

        DemographicsTextField {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            Layout.preferredWidth: 1
            Layout.columnSpan: 2
            form: formModel
            fieldName: "emergencyContactName"
            name: "demographicsEmergencyName"
            label: qsTr("Contact Name")
        }

        DemographicsTextField {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            Layout.preferredWidth: 1
            Layout.columnSpan: 2
            form: formModel
            fieldName: "emergencyContactPhone"
            name: "demographicsEmergencyPhone"
            label: qsTr("Contact Phone")
            inputHints: Qt.ImhDialableCharactersOnly
        }

        DemographicsTextField {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            Layout.preferredWidth: 1
            Layout.columnSpan: 2
            form: formModel
            fieldName: "emergencyContactRelationship"
            name: "demographicsEmergencyRelationship"
            label: qsTr("Relationship to Patient")
        }
    }
}
