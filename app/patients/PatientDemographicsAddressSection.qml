import QtQuick
import QtQuick.Layouts
import NolderParvex.Ui
import NolderParvex.Patients

// The home address.
ColumnLayout {
    id: section

    // A PatientDemographicsFormArgs.
    required property var args

    objectName: "demographicsAddressSection"
    spacing: Theme.spacingSmall

    PatientDemographicsFormModel {
        id: formModel
        args: section.args
    }

    DemographicsSectionTitle {
        text: qsTr("Address")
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
            fieldName: "addressLine1"
            name: "demographicsAddressLine1"
            label: qsTr("Address Line 1")
        }

        DemographicsTextField {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            Layout.preferredWidth: 1
            Layout.columnSpan: 2
            form: formModel
            fieldName: "addressLine2"
            name: "demographicsAddressLine2"
            label: qsTr("Address Line 2")
        }

        DemographicsTextField {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            Layout.preferredWidth: 1
            form: formModel
            fieldName: "city"
            name: "demographicsCity"
            label: qsTr("City")
        }

        DemographicsTextField {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            Layout.preferredWidth: 1
            form: formModel
            fieldName: "state"
            name: "demographicsState"
            label: qsTr("State")
        }

        DemographicsTextField {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            Layout.preferredWidth: 1
            form: formModel
            fieldName: "zipCode"
            name: "demographicsZipCode"
            label: qsTr("ZIP Code")
            inputHints: Qt.ImhPreferNumbers
        }

        DemographicsTextField {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            Layout.preferredWidth: 1
            form: formModel
            fieldName: "country"
            name: "demographicsCountry"
            label: qsTr("Country")
        }
    }
}
