import QtQuick
import QtQuick.Layouts
import NolderParvex.Ui
import NolderParvex.Patients

// Marital status, language, race and ethnicity, education, religion,
// primary care provider, occupation and employer.
ColumnLayout {
    id: section

    // A PatientDemographicsFormArgs.
    required property var args

    objectName: "demographicsAdditionalInfoSection"
    spacing: Theme.spacingSmall

    PatientDemographicsFormModel {
        id: formModel
        args: section.args
    }

    DemographicsSectionTitle {
        text: qsTr("Additional Information")
    }
    GridLayout {
        Layout.fillWidth: true
        columns: 2
        columnSpacing: Theme.spacingMedium
        rowSpacing: Theme.spacingSmall

        DemographicsDropdown {
            objectName: "demographicsMaritalStatus"
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            Layout.columnSpan: 2
            label: qsTr("Marital Status")
            options: ["Single", "Married", "Divorced", "Widowed", "Separated", "Domestic Partnership", "Prefer not to say"]
            value: formModel.values.maritalStatus
            onChosen: value => formModel.updateField("maritalStatus", value)
        }

        DemographicsDropdown {
            objectName: "demographicsPreferredLanguage"
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            Layout.columnSpan: 2
            label: qsTr("Preferred Language")
            options: ["English", "Spanish", "Chinese", "French", "German", "Arabic", "Hindi", "Other"]
            value: formModel.values.preferredLanguage
            onChosen: value => formModel.updateField("preferredLanguage", value)
        }

        DemographicsDropdown {
            objectName: "demographicsRace"
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            label: qsTr("Race")
            options: ["White", "Black or African American", "Asian", "American Indian or Alaska Native", "Native Hawaiian or Other Pacific Islander", "Other", "Prefer not to say"]
            value: formModel.values.race
            onChosen: value => formModel.updateField("race", value)
        }

        DemographicsDropdown {
            objectName: "demographicsEthnicity"
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            label: qsTr("Ethnicity")
            options: ["Hispanic or Latino", "Not Hispanic or Latino", "Prefer not to say"]
            value: formModel.values.ethnicity
            onChosen: value => formModel.updateField("ethnicity", value)
        }

        DemographicsDropdown {
            objectName: "demographicsEducationLevel"
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            Layout.columnSpan: 2
            label: qsTr("Education Level")
            options: ["Less than High School", "High School", "Some College", "Associate Degree", "Bachelor Degree", "Graduate Degree", "Other"]
            value: formModel.values.educationLevel
            onChosen: value => formModel.updateField("educationLevel", value)
        }

        DemographicsDropdown {
            objectName: "demographicsReligion"
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            Layout.columnSpan: 2
            label: qsTr("Religion")
            options: ["Christianity", "Islam", "Judaism", "Hinduism", "Buddhism", "Atheist", "Agnostic", "Other", "Prefer not to say"]
            value: formModel.values.religion
            onChosen: value => formModel.updateField("religion", value)
        }

        DemographicsTextField {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            Layout.preferredWidth: 1
            Layout.columnSpan: 2
            form: formModel
            fieldName: "primaryCareProvider"
            name: "demographicsPrimaryCareProvider"
            label: qsTr("Primary Care Provider")
        }

        DemographicsTextField {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            Layout.preferredWidth: 1
            Layout.columnSpan: 2
            form: formModel
            fieldName: "occupation"
            name: "demographicsOccupation"
            label: qsTr("Occupation")
        }

        DemographicsTextField {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            Layout.preferredWidth: 1
            Layout.columnSpan: 2
            form: formModel
            fieldName: "employer"
            name: "demographicsEmployer"
            label: qsTr("Employer")
        }
    }
}
