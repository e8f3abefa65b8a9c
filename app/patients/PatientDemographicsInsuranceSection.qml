import QtQuick
import QtQuick.Layouts
import NolderParvex.Ui
import NolderParvex.Patients

// The primary and the secondary insurance.
ColumnLayout {
    id: section

    // A PatientDemographicsFormArgs.
    required property var args

    objectName: "demographicsInsuranceSection"
    spacing: Theme.spacingSmall

    PatientDemographicsFormModel {
        id: formModel
        args: section.args
    }

    DemographicsSectionTitle {
        text: qsTr("Insurance Information")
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
            fieldName: "insuranceProvider"
            name: "demographicsPrimaryInsurance"
            label: qsTr("Primary Insurance")
        }

        DemographicsTextField {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            Layout.preferredWidth: 1
            Layout.columnSpan: 2
            form: formModel
            fieldName: "insurancePolicyNumber"
            name: "demographicsPolicyNumber"
            label: qsTr("Policy Number")
        }

        DemographicsTextField {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            Layout.preferredWidth: 1
            Layout.columnSpan: 2
            form: formModel
            fieldName: "insuranceGroupNumber"
            name: "demographicsGroupNumber"
            label: qsTr("Group Number")
        }

        DemographicsTextField {
            Layout.topMargin: Theme.spacingLarge
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            Layout.preferredWidth: 1
            Layout.columnSpan: 2
            form: formModel
            fieldName: "secondaryInsuranceProvider"
            name: "demographicsSecondaryInsurance"
            label: qsTr("Secondary Insurance")
        }

        DemographicsTextField {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            Layout.preferredWidth: 1
            Layout.columnSpan: 2
            form: formModel
            fieldName: "secondaryInsurancePolicyNumber"
            name: "demographicsSecondaryPolicy"
            label: qsTr("Secondary Policy")
        }

        DemographicsTextField {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            Layout.preferredWidth: 1
            Layout.columnSpan: 2
            form: formModel
            fieldName: "secondaryInsuranceGroupNumber"
            name: "demographicsSecondaryGroup"
            label: qsTr("Secondary Group")
        }
    }
}
