pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui
import NolderParvex.Clinician

// The professional details of clinician setup: name, designation and,
// optionally, the practice, NPI and a note. Starts from the display name,
// and hands over checked details through `submitted`.
ColumnLayout {
    id: form

    property string displayName: ""
    readonly property ClinicianProfessionalDetailsFormModel model: formModel
    property bool moreExpanded: false
    // Side by side only where three fields fit readably.
    readonly property bool nameRowWide: width >= 480

    // A ClinicianProfessionalDetails, for the controller.
    signal submitted(var details)

    spacing: Theme.spacingMedium

    ClinicianProfessionalDetailsFormModel {
        id: formModel
        enabled: form.enabled
        onSubmitted: details => form.submitted(details)
    }

    // A field of the form: its label, what it answers when checked, and the
    // limits every field here shares.
    component FormField: ColumnLayout {
        id: field

        property alias label: input.label
        property alias text: input.text
        property string error: ""
        property int maximumLength: 200
        property int hints: Qt.ImhNoPredictiveText
        readonly property TextField input: input.field

        signal edited(string value)

        spacing: Theme.spacingXXSmall

        LabelledTextField {
            id: input
            objectName: field.objectName
            Layout.fillWidth: true
            enabled: field.enabled
            onTextEdited: value => field.edited(value)
            Component.onCompleted: {
                input.field.maximumLength = Qt.binding(() => field.maximumLength)
                input.field.inputMethodHints = Qt.binding(() => field.hints)
                input.field.Accessible.description = Qt.binding(() => field.error)
            }
        }
        Label {
            objectName: field.objectName + "Error"
            Layout.fillWidth: true
            visible: field.error.length > 0
            text: field.error
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: Theme.bodySmall
            color: Theme.error
            Accessible.role: Accessible.AlertMessage
            Accessible.name: text
        }
    }

    GridLayout {
        id: nameRow
        objectName: "nameRow"
        Layout.fillWidth: true
        columns: form.nameRowWide ? 3 : 1
        columnSpacing: Theme.spacingMedium
        rowSpacing: Theme.spacingMedium
        // Shares of the row once the gaps are taken: 3 : 2 : 3.
        readonly property real share: (width - 2 * columnSpacing) / 8

        FormField {
            objectName: "firstName"
            Layout.fillWidth: true
            Layout.preferredWidth: form.nameRowWide ? 3 * nameRow.share : -1
            label: qsTr("First name")
            text: formModel.firstName
            error: formModel.firstNameError
            hints: Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
            onEdited: value => formModel.firstName = value
        }
        FormField {
            objectName: "middleInitial"
            Layout.fillWidth: true
            Layout.preferredWidth: form.nameRowWide ? 2 * nameRow.share : -1
            label: qsTr("Middle initial")
            text: formModel.middleInitial
            maximumLength: 1
            onEdited: value => formModel.middleInitial = value
        }
        FormField {
            objectName: "lastName"
            Layout.fillWidth: true
            Layout.preferredWidth: form.nameRowWide ? 3 * nameRow.share : -1
            label: qsTr("Last name")
            text: formModel.lastName
            error: formModel.lastNameError
            onEdited: value => formModel.lastName = value
        }
    }

    ColumnLayout {
        Layout.fillWidth: true
        spacing: Theme.spacingXXSmall

        AppDropdown {
            id: designation
            objectName: "designation"
            Layout.fillWidth: true
            label: qsTr("Professional designation")
            model: formModel.designations
            currentIndex: formModel.designationIndex
            enabled: form.enabled
            onActivated: index => formModel.chooseDesignation(index)
            Component.onCompleted: {
                designation.box.displayText = Qt.binding(() => formModel.designationIndex < 0
                                                         ? qsTr("Select your designation")
                                                         : formModel.designations[formModel.designationIndex])
            }
        }
        Label {
            objectName: "designationError"
            Layout.fillWidth: true
            visible: text.length > 0
            text: formModel.designationError
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: Theme.bodySmall
            color: Theme.error
            Accessible.role: Accessible.AlertMessage
            Accessible.name: text
        }
    }

    FormField {
        objectName: "customDesignation"
        Layout.fillWidth: true
        visible: formModel.customDesignationShown
        label: qsTr("Designation")
        text: formModel.customDesignation
        error: formModel.customDesignationError
        maximumLength: 80
        onEdited: value => formModel.customDesignation = value
    }

    // The optional details, collapsed until asked for.
    ColumnLayout {
        objectName: "moreDetails"
        Layout.fillWidth: true
        spacing: Theme.spacingMedium

        RowLayout {
            Layout.fillWidth: true
            spacing: Theme.spacingSmall

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 0

                Label {
                    objectName: "moreDetailsTitle"
                    Layout.fillWidth: true
                    text: qsTr("Additional professional details")
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: Theme.titleMedium
                    color: Theme.onSurface
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
                Label {
                    objectName: "moreDetailsSubtitle"
                    Layout.fillWidth: true
                    text: qsTr("Optional")
                    textFormat: Text.PlainText
                    font: Theme.bodyMedium
                    color: Theme.onSurfaceVariant
                    Accessible.name: text
                }
            }
            TextButton {
                objectName: "moreDetailsToggle"
                text: form.moreExpanded ? qsTr("Hide") : qsTr("Show")
                Accessible.name: form.moreExpanded ? qsTr("Hide additional professional details")
                                                   : qsTr("Show additional professional details")
                onClicked: form.moreExpanded = !form.moreExpanded
            }
        }

        ColumnLayout {
            objectName: "moreDetailsFields"
            Layout.fillWidth: true
            visible: form.moreExpanded
            spacing: Theme.spacingMedium

            ColumnLayout {
                Layout.fillWidth: true
                spacing: Theme.spacingXXSmall

                FormField {
                    objectName: "organization"
                    Layout.fillWidth: true
                    label: qsTr("Practice or organization")
                    text: formModel.organization
                    onEdited: value => formModel.organization = value
                }
                Label {
                    objectName: "organizationSupport"
                    Layout.fillWidth: true
                    text: qsTr("For your professional profile.")
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: Theme.bodySmall
                    color: Theme.onSurfaceVariant
                    Accessible.name: text
                }
            }
            FormField {
                id: npiField
                objectName: "npi"
                Layout.fillWidth: true
                label: qsTr("NPI")
                text: formModel.npi
                error: formModel.npiError
                maximumLength: 10
                hints: Qt.ImhDigitsOnly
                onEdited: value => formModel.npi = value
                Component.onCompleted: npiField.input.validator = digitsOnly

                RegularExpressionValidator {
                    id: digitsOnly
                    regularExpression: /[0-9]*/
                }
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: Theme.spacingXSmall

                Label {
                    objectName: "notesLabel"
                    Layout.fillWidth: true
                    text: qsTr("Additional information")
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: Theme.labelLarge
                    color: Theme.onSurfaceVariant
                    Accessible.ignored: true
                }
                TextArea {
                    id: notes
                    objectName: "notesField"
                    Layout.fillWidth: true
                    enabled: form.enabled
                    text: formModel.notes
                    font: Theme.bodyLarge
                    wrapMode: TextEdit.Wrap
                    // Three lines before it grows.
                    Layout.minimumHeight: 3 * notesMetrics.lineSpacing + notes.topPadding + notes.bottomPadding
                    inputMethodHints: Qt.ImhMultiLine | Qt.ImhNoPredictiveText
                    Accessible.name: qsTr("Additional information")
                    // Tab leaves the box rather than entering a tab character.
                    KeyNavigation.priority: KeyNavigation.BeforeItem
                    Keys.onTabPressed: notes.nextItemInFocusChain(true).forceActiveFocus(Qt.TabFocusReason)
                    Keys.onBacktabPressed: notes.nextItemInFocusChain(false).forceActiveFocus(Qt.BacktabFocusReason)
                    onTextChanged: {
                        if (notes.length > 2000)
                            notes.remove(2000, notes.length)
                        if (notes.text !== formModel.notes)
                            formModel.notes = notes.text
                    }

                    FontMetrics {
                        id: notesMetrics
                        font: notes.font
                    }
                    FocusRing {
                        target: notes
                        shown: notes.activeFocus
                        controlRadius: Theme.cornerExtraSmall
                    }
                }
            }
        }
    }

    Label {
        objectName: "formError"
        Layout.fillWidth: true
        visible: text.length > 0
        text: formModel.errorText
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: Theme.bodyMedium
        color: Theme.error
        Accessible.role: Accessible.AlertMessage
        Accessible.name: text
    }

    FilledButton {
        objectName: "continueButton"
        text: qsTr("Continue")
        enabled: form.enabled
        onClicked: formModel.submit()
    }

    Component.onCompleted: formModel.prefill(form.displayName)
}
