pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui
import NolderParvex.Patients

// The six entries of a new chart: each field drops the characters it does
// not take, the date of birth reads MM-DD-YYYY as its digits are typed, and
// the one box under the fields names the first thing still wrong. The
// fields show no messages of their own.
ColumnLayout {
    id: form

    // A PatientDemographics to start from when the form is made, or nothing.
    property var initialDemographics
    // All six fields together.
    property bool fieldsEnabled: true

    // After every edit, valid or not: the new PatientDemographics.
    signal demographicsEdited(var demographics)

    spacing: Theme.spacingMedium

    PatientIntakeFormModel {
        id: formModel
        objectName: "patientIntakeFormModel"
        initialDemographics: form.initialDemographics
        onDemographicsEdited: demographics => form.demographicsEdited(demographics)
    }

    component IntakeField: LabelledTextField {
        id: entry

        required property PatientIntakeFormModel model
        required property int kind
        property string hint: ""
        property int keyboardHints: Qt.ImhNone

        Layout.fillWidth: true
        // What the filter keeps replaces what was typed, the cursor where
        // the filter puts it.
        onTextEdited: value => {
            const shown = entry.model.edit(entry.kind, value, entry.field.cursorPosition)
            if (entry.field.text !== shown.text)
                entry.field.text = shown.text
            entry.field.cursorPosition = shown.cursor
        }
        Component.onCompleted: {
            entry.field.placeholderText = entry.hint
            entry.field.inputMethodHints = entry.keyboardHints
        }
    }

    component SectionHeading: Label {
        Layout.fillWidth: true
        wrapMode: Text.Wrap
        font: Theme.titleMedium
        color: Theme.onSurface
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }

    SectionHeading {
        objectName: "intakeRequiredHeading"
        text: qsTr("Required Information")
    }
    IntakeField {
        objectName: "intakeFirstName"
        model: formModel
        kind: PatientIntakeFormModel.FirstName
        enabled: form.fieldsEnabled
        label: qsTr("First Name *")
        hint: qsTr("Enter first name")
        text: formModel.firstName
    }
    IntakeField {
        objectName: "intakeLastName"
        model: formModel
        kind: PatientIntakeFormModel.LastName
        enabled: form.fieldsEnabled
        label: qsTr("Last Name *")
        hint: qsTr("Enter last name")
        text: formModel.lastName
    }
    IntakeField {
        objectName: "intakeDateOfBirth"
        model: formModel
        kind: PatientIntakeFormModel.DateOfBirth
        enabled: form.fieldsEnabled
        label: qsTr("Date of Birth (MM-DD-YYYY) *")
        hint: qsTr("MM-DD-YYYY")
        keyboardHints: Qt.ImhDate
        text: formModel.dateOfBirth
    }

    SectionHeading {
        objectName: "intakeOptionalHeading"
        Layout.topMargin: Theme.spacingSmall
        text: qsTr("Optional Information")
    }
    IntakeField {
        objectName: "intakePhone"
        model: formModel
        kind: PatientIntakeFormModel.Phone
        enabled: form.fieldsEnabled
        label: qsTr("Phone Number")
        hint: qsTr("(555) 123-4567")
        keyboardHints: Qt.ImhDialableCharactersOnly
        text: formModel.phone
    }
    IntakeField {
        objectName: "intakeEmail"
        model: formModel
        kind: PatientIntakeFormModel.Email
        enabled: form.fieldsEnabled
        label: qsTr("Email Address")
        hint: qsTr("patient@example.com")
        keyboardHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase
        text: formModel.email
    }
    IntakeField {
        objectName: "intakeMedicalRecordNumber"
        model: formModel
        kind: PatientIntakeFormModel.MedicalRecordNumber
        enabled: form.fieldsEnabled
        label: qsTr("Medical Record Number")
        hint: qsTr("MRN123456")
        keyboardHints: Qt.ImhPreferUppercase
        text: formModel.medicalRecordNumber
    }

    Rectangle {
        objectName: "intakeFormMessageBox"
        Layout.fillWidth: true
        visible: formModel.hasMessage
        implicitHeight: messageRow.implicitHeight + 2 * Theme.spacingSmall
        radius: Theme.cornerExtraSmall
        color: Theme.errorContainer

        RowLayout {
            id: messageRow
            anchors.fill: parent
            anchors.margins: Theme.spacingSmall
            spacing: Theme.spacingSmall

            AppIcon {
                Layout.alignment: Qt.AlignTop
                name: "error"
                size: Theme.iconSizeSmall
                color: Theme.onErrorContainer
            }
            Label {
                objectName: "intakeFormMessage"
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                font: Theme.bodyMedium
                color: Theme.onErrorContainer
                text: formModel.message
                Accessible.role: Accessible.AlertMessage
                Accessible.name: text
            }
        }
    }
}
