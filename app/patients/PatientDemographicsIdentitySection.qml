import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui
import NolderParvex.Patients

// Sex at birth, gender identity, pronouns, the date of birth (picked in a
// dialog, never typed) and the social security number (digits only).
ColumnLayout {
    id: section

    // A PatientDemographicsFormArgs.
    required property var args

    // Asked to pick the date of birth.
    signal dateOfBirthTapped()

    objectName: "demographicsIdentitySection"
    spacing: Theme.spacingSmall

    PatientDemographicsFormModel {
        id: formModel
        args: section.args
    }

    DemographicsSectionTitle {
        text: qsTr("Identity Information")
    }
    GridLayout {
        Layout.fillWidth: true
        columns: 2
        columnSpacing: Theme.spacingMedium
        rowSpacing: Theme.spacingSmall

        DemographicsDropdown {
            objectName: "demographicsSexAtBirth"
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            label: qsTr("Sex at Birth")
            options: ["Male", "Female", "Intersex", "Unknown", "Prefer not to say"]
            value: formModel.values.sexAssignedAtBirth
            onChosen: value => formModel.updateField("sexAssignedAtBirth", value)
        }
        DemographicsDropdown {
            objectName: "demographicsGenderIdentity"
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            label: qsTr("Gender Identity")
            options: ["Male", "Female", "Non-binary", "Gender fluid", "Other", "Prefer not to say"]
            value: formModel.values.genderIdentity
            onChosen: value => formModel.updateField("genderIdentity", value)
        }
        DemographicsDropdown {
            objectName: "demographicsPronouns"
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            label: qsTr("Pronouns")
            options: ["He/Him", "She/Her", "They/Them", "He/They", "She/They", "Other", "Prefer not to say"]
            value: formModel.values.pronouns
            onChosen: value => formModel.updateField("pronouns", value)
        }
        ColumnLayout {
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            spacing: Theme.spacingXSmall

            Label {
                Layout.fillWidth: true
                text: qsTr("Date of Birth")
                font: Theme.labelLarge
                color: Theme.onSurfaceVariant
                Accessible.ignored: true
            }
            // A display that opens the picker: nothing is typed here.
            Button {
                id: dateButton
                objectName: "demographicsDateOfBirth"
                Layout.fillWidth: true
                text: formModel.dateOfBirthText
                font: Theme.bodyLarge
                focusPolicy: Qt.StrongFocus
                flat: true
                Accessible.role: Accessible.Button
                Accessible.name: qsTr("Date of Birth")
                Accessible.description: formModel.dateOfBirthText.length > 0 ? formModel.dateOfBirthText : qsTr("Not set")
                Accessible.onPressAction: section.dateOfBirthTapped()
                Keys.onReturnPressed: section.dateOfBirthTapped()
                Keys.onEnterPressed: section.dateOfBirthTapped()
                onClicked: section.dateOfBirthTapped()

                contentItem: RowLayout {
                    spacing: Theme.spacingSmall
                    Label {
                        objectName: "demographicsDateOfBirthText"
                        Layout.fillWidth: true
                        text: dateButton.text
                        font: dateButton.font
                        color: Theme.onSurface
                        verticalAlignment: Text.AlignVCenter
                        Accessible.ignored: true
                    }
                    AppIcon {
                        name: "calendar_today"
                        color: Theme.onSurfaceVariant
                    }
                }
                background: Rectangle {
                    implicitHeight: 48
                    radius: Theme.cornerExtraSmall
                    color: "transparent"
                    border.width: Theme.outlineWidth
                    border.color: Theme.outline
                }

                FocusRing {
                    target: dateButton
                    shown: dateButton.visualFocus
                    controlRadius: Theme.cornerExtraSmall
                }
            }
        }
        DemographicsTextField {
            Layout.fillWidth: true
            Layout.columnSpan: 2
            form: formModel
            fieldName: "ssn"
            name: "demographicsSsn"
            label: qsTr("Social Security Number")
            inputHints: Qt.ImhDigitsOnly
            ssnDigits: true
        }
    }
}
