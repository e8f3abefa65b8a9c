pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui
import NolderParvex.Clinician

// The account requirements of clinician setup: a verified mobile number and
// the current registration agreements. The owner follows `requirementsChanged`
// (whether everything is in place) and `accessRejected` ("session" or
// "restricted": the account may not go on here).
Pane {
    id: card

    readonly property ClinicianAccountRequirementsCardModel model: cardModel
    // Whether the summary of a satisfied check shows its rows.
    property bool expanded: false

    signal requirementsChanged(bool satisfied)
    signal accessRejected(string kind)

    visible: cardModel.section !== ClinicianAccountRequirementsCardModel.None
    padding: Theme.spacingLarge
    background: Rectangle {
        color: Theme.cardColor
        radius: Theme.cornerExtraSmall
        border.width: Theme.outlineWidth
        border.color: Theme.highContrast ? Theme.outline : Theme.outlineVariant
    }

    ClinicianAccountRequirementsCardModel {
        id: cardModel
        objectName: "accountRequirementsModel"
        onRequirementsChanged: satisfied => card.requirementsChanged(satisfied)
        onAccessRejected: kind => card.accessRejected(kind)
    }

    ColumnLayout {
        width: card.availableWidth
        spacing: 0

        // Everything in place: one line, its rows on request.
        ColumnLayout {
            objectName: "requirementsChecked"
            Layout.fillWidth: true
            spacing: Theme.spacingSmall
            visible: cardModel.section === ClinicianAccountRequirementsCardModel.Satisfied

            RowLayout {
                Layout.fillWidth: true
                spacing: Theme.spacingSmall

                AppIcon {
                    name: "check_circle"
                    color: Theme.positive
                }
                Label {
                    objectName: "requirementsCheckedTitle"
                    Layout.fillWidth: true
                    text: qsTr("Account requirements checked")
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: Theme.titleMedium
                    color: Theme.onSurface
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
                TextButton {
                    objectName: "requirementsCheckedToggle"
                    text: card.expanded ? qsTr("Hide details") : qsTr("Show details")
                    Accessible.name: card.expanded ? qsTr("Hide account requirement details")
                                                   : qsTr("Show account requirement details")
                    onClicked: card.expanded = !card.expanded
                }
            }
            Repeater {
                model: [
                    { name: "requirementPhone", icon: "check", text: qsTr("Mobile number verified") },
                    { name: "requirementAgreements", icon: "check",
                      text: qsTr("Current registration agreements accepted") },
                    { name: "requirementEmail", icon: "info",
                      text: qsTr("Email confirmation is checked when you continue") }
                ]

                delegate: RowLayout {
                    id: requirementRow

                    required property var modelData

                    Layout.fillWidth: true
                    spacing: Theme.spacingSmall
                    visible: card.expanded

                    AppIcon {
                        name: requirementRow.modelData.icon
                        size: Theme.iconSizeSmall
                        color: requirementRow.modelData.icon === "check" ? Theme.positive : Theme.onSurfaceVariant
                    }
                    Label {
                        objectName: requirementRow.modelData.name
                        Layout.fillWidth: true
                        text: requirementRow.modelData.text
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font: Theme.bodyMedium
                        color: Theme.onSurface
                        Accessible.name: text
                    }
                }
            }
        }

        // Something is still to do.
        ColumnLayout {
            objectName: "requirementsSteps"
            Layout.fillWidth: true
            spacing: Theme.spacingMedium
            visible: cardModel.section !== ClinicianAccountRequirementsCardModel.None
                     && cardModel.section !== ClinicianAccountRequirementsCardModel.Satisfied

            ProgressBar {
                objectName: "requirementsProgress"
                Layout.fillWidth: true
                visible: cardModel.busy
                indeterminate: true
                Accessible.name: qsTr("Checking account requirements")
            }

            // Before the first check came back.
            Label {
                objectName: "requirementsChecking"
                Layout.fillWidth: true
                visible: cardModel.section === ClinicianAccountRequirementsCardModel.Check
                text: qsTr("Checking mobile verification and current agreements…")
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: Theme.bodyMedium
                color: Theme.onSurface
                Accessible.name: text
            }
            FilledButton {
                objectName: "checkRequirementsButton"
                visible: cardModel.section === ClinicianAccountRequirementsCardModel.Check && !cardModel.busy
                text: qsTr("Check requirements")
                onClicked: cardModel.check()
            }

            // Made anew each time it shows, so the texts consent starts
            // unticked for every number entered.
            Repeater {
                objectName: "requirementsPhoneFormSlot"
                model: cardModel.section === ClinicianAccountRequirementsCardModel.PhoneForm ? 1 : 0

                delegate: AuthenticationPhoneForm {
                    objectName: "requirementsPhoneForm"
                    Layout.fillWidth: true
                    title: qsTr("Mobile verification")
                    submitLabel: qsTr("Continue")
                    busy: cardModel.busy
                    phoneNumber: cardModel.phoneNumber
                    onPhoneNumberEdited: value => cardModel.phoneNumber = value
                    onSubmitted: cardModel.save()
                }
            }

            // The number on file waits for its code.
            ColumnLayout {
                objectName: "codeEntry"
                Layout.fillWidth: true
                spacing: Theme.spacingMedium
                visible: cardModel.section === ClinicianAccountRequirementsCardModel.CodeEntry

                Label {
                    objectName: "codeEntryTitle"
                    Layout.fillWidth: true
                    text: qsTr("Verify your mobile number")
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: Theme.titleMedium
                    color: Theme.onSurface
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
                Label {
                    objectName: "optedOutText"
                    Layout.fillWidth: true
                    visible: cardModel.optedOutShown
                    text: qsTr("This number opted out of verification texts. Reply START to restore delivery or use another number.")
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: Theme.bodyMedium
                    color: Theme.onSurface
                    Accessible.name: text
                }
                LabelledTextField {
                    id: codeField
                    objectName: "verificationCode"
                    Layout.fillWidth: true
                    label: qsTr("Verification code")
                    text: cardModel.code
                    enabled: !cardModel.busy
                    onTextEdited: value => cardModel.code = value
                    // The inner field exists only once the control is complete.
                    Component.onCompleted: {
                        codeField.field.maximumLength = 6
                        codeField.field.inputMethodHints = Qt.ImhDigitsOnly
                        codeField.field.validator = digitsOnly
                    }
                    RegularExpressionValidator {
                        id: digitsOnly
                        regularExpression: /[0-9]*/
                    }
                }
                Flow {
                    Layout.fillWidth: true
                    spacing: Theme.spacingSmall

                    FilledButton {
                        objectName: "verifyButton"
                        enabled: !cardModel.busy
                        text: qsTr("Verify mobile number")
                        onClicked: cardModel.verify()
                    }
                    TextButton {
                        objectName: "sendCodeButton"
                        enabled: !cardModel.busy
                        text: qsTr("Send a code")
                        onClicked: cardModel.send()
                    }
                    TextButton {
                        objectName: "useAnotherNumberButton"
                        enabled: !cardModel.busy
                        text: qsTr("Use another number")
                        onClicked: cardModel.useAnotherNumber()
                    }
                }
            }

            FilledButton {
                objectName: "reviewAgreementsButton"
                visible: cardModel.section === ClinicianAccountRequirementsCardModel.Agreements
                enabled: !cardModel.busy
                text: qsTr("Review current agreements")
                onClicked: cardModel.reviewAgreements()
            }

            Label {
                objectName: "requirementsError"
                Layout.fillWidth: true
                visible: cardModel.errorText.length > 0
                text: cardModel.errorText
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: Theme.bodyMedium
                color: Theme.error
                Accessible.role: Accessible.AlertMessage
                Accessible.name: text
            }
            Label {
                objectName: "requirementsNotice"
                Layout.fillWidth: true
                visible: cardModel.noticeText.length > 0
                text: cardModel.noticeText
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: Theme.bodyMedium
                color: Theme.onSurface
                // A live region: announced wherever the focus is.
                Accessible.role: Accessible.Notification
                Accessible.name: text
            }
        }
    }
}
