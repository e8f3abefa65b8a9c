import QtQuick
import QtQuick.Layouts
import NolderParvex.Ui
import NolderParvex.Patients

// How to reach the patient: two phone numbers and an e-mail address, which
// must look like one when given.
ColumnLayout {
    id: section

    // A PatientDemographicsFormArgs.
    required property var args

    function validate() {
        return email.validate()
    }

    objectName: "demographicsContactSection"
    spacing: Theme.spacingSmall

    PatientDemographicsFormModel {
        id: formModel
        args: section.args
    }

    DemographicsSectionTitle {
        text: qsTr("Contact Information")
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
            fieldName: "primaryPhone"
            name: "demographicsPrimaryPhone"
            label: qsTr("Primary Phone")
            inputHints: Qt.ImhDialableCharactersOnly
        }

        DemographicsTextField {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            Layout.preferredWidth: 1
            Layout.columnSpan: 2
            form: formModel
            fieldName: "secondaryPhone"
            name: "demographicsSecondaryPhone"
            label: qsTr("Secondary Phone")
            inputHints: Qt.ImhDialableCharactersOnly
        }

        DemographicsTextField {
            id: email
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            Layout.preferredWidth: 1
            Layout.columnSpan: 2
            form: formModel
            fieldName: "email"
            name: "demographicsEmail"
            label: qsTr("Email Address")
            validated: true
            inputHints: Qt.ImhEmailCharactersOnly
        }
    }
}
