import QtQuick
import QtQuick.Layouts
import NolderParvex.Ui
import NolderParvex.Patients

// The legal name: first and middle, last and suffix, and the name the
// patient goes by. First and last name must not be blank.
ColumnLayout {
    id: section

    // A PatientDemographicsFormArgs.
    required property var args

    function validate() {
        const first = firstName.validate()
        const last = lastName.validate()
        return first && last
    }

    objectName: "demographicsNameSection"
    spacing: Theme.spacingSmall

    PatientDemographicsFormModel {
        id: formModel
        args: section.args
    }

    DemographicsSectionTitle {
        text: qsTr("Legal Name")
    }
    GridLayout {
        Layout.fillWidth: true
        columns: 2
        columnSpacing: Theme.spacingMedium
        rowSpacing: Theme.spacingSmall

        DemographicsTextField {
            id: firstName
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            form: formModel
            fieldName: "firstName"
            name: "demographicsFirstName"
            label: qsTr("First Name")
            validated: true
        }
        DemographicsTextField {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            form: formModel
            fieldName: "middleName"
            name: "demographicsMiddleName"
            label: qsTr("Middle Name")
        }
        DemographicsTextField {
            id: lastName
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            form: formModel
            fieldName: "lastName"
            name: "demographicsLastName"
            label: qsTr("Last Name")
            validated: true
        }
        DemographicsTextField {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            form: formModel
            fieldName: "nameSuffix"
            name: "demographicsSuffix"
            label: qsTr("Suffix")
            inputHints: Qt.ImhUppercaseOnly
        }
        DemographicsTextField {
            Layout.fillWidth: true
            Layout.columnSpan: 2
            form: formModel
            fieldName: "preferredName"
            name: "demographicsPreferredName"
            label: qsTr("Preferred Name / Nickname")
        }
    }
}
