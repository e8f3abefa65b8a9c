pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui
import NolderParvex.Workspace

// "Billing assistance": the note's E/M billing basis, its editor, the
// confirmed billing summary, the two statement panels and the E/M code
// review. Review & sign gives it the coding controller and the sign-off
// session; a signed note's billing review gives it the coding controller
// alone and it shows what was saved. Empty without a draft or once coding
// has closed.
ColumnLayout {
    id: panel

    // The CanonicalCodingController, or null.
    property QtObject coding: null
    // The CanonicalSignOffController, or null.
    property QtObject signOff: null

    readonly property CanonicalBillingReviewPanelModel viewModel: review
    property bool expansionDecided: false

    // Expanded at first unless read only or already confirmed; after that
    // the clinician opens and closes it.
    function decideExpansion() {
        if (panel.expansionDecided || !review.shown)
            return
        panel.expansionDecided = true
        section.expanded = !review.readOnly && (!review.statementSaved || review.changingDetails)
    }

    objectName: "CanonicalBillingReviewPanel"
    visible: review.shown
    spacing: 0

    CanonicalBillingReviewPanelModel {
        id: review

        coding: panel.coding
        signOff: panel.signOff
        onChanged: panel.decideExpansion()
    }

    Component.onCompleted: panel.decideExpansion()

    component Line: Label {
        Layout.fillWidth: true
        visible: text.length > 0
        textFormat: Text.PlainText
        font: Theme.bodyMedium
        color: Theme.onSurface
        wrapMode: Text.Wrap
        Accessible.name: text
    }

    component ChoiceList: AppDropdown {
        required property var list

        objectName: list.key || ""
        Layout.fillWidth: true
        visible: list.shown || false
        label: list.label || ""
        model: list.entries || []
        currentIndex: list.currentIndex ?? -1
        disabledEntries: [list.disabledIndex ?? -1]
    }

    ExpandableTile {
        id: section

        objectName: "billing-assistance-panel"
        Layout.fillWidth: true
        title: qsTr("Billing assistance")
        subtitle: review.subtitle
        badge: "1"

        Line {
            text: qsTr("Saved billing basis")
            font: Theme.labelLarge
            color: Theme.onSurfaceVariant
        }
        Line {
            objectName: "canonical-saved-em-basis"
            text: review.savedBasis
        }
        Line {
            objectName: "billing-service-date"
            text: review.serviceDateLine
        }
        Line {
            objectName: "billing-reference-provenance"
            text: review.referenceLine
            color: Theme.onSurfaceVariant
        }
        Line {
            objectName: "billing-saved-mdm-provenance"
            text: review.savedMdmReferenceLine
            color: Theme.onSurfaceVariant
        }

        // Confirmed billing.
        ColumnLayout {
            objectName: "billing-confirmed"
            Layout.fillWidth: true
            visible: review.confirmed
            spacing: Theme.spacingSmall

            Line {
                text: qsTr("Billing confirmed and saved")
                font: Theme.titleSmall
                Accessible.role: Accessible.Heading
            }
            Line {
                objectName: "billing-confirmed-summary"
                text: review.confirmedSummary
            }
            Line {
                objectName: "billing-confirmed-statement"
                text: review.confirmedStatement
            }
            Line {
                objectName: "billing-confirmed-code"
                text: review.confirmedCode
            }
            OutlinedButton {
                objectName: "billing-change-details"
                text: qsTr("Change billing details")
                onClicked: review.changeDetails()
            }
        }

        // A signed note: what was saved.
        ColumnLayout {
            objectName: "billing-saved-details"
            Layout.fillWidth: true
            visible: review.showsSavedDetails
            spacing: Theme.spacingSmall

            Line {
                objectName: "billing-saved-family"
                text: review.savedFamilyLine
            }
            Line {
                objectName: "billing-saved-status"
                text: review.savedStatusLine
            }
            Line {
                text: qsTr("The signed clinical note and billing statements remain unchanged. You can review coding results separately.")
                color: Theme.onSurfaceVariant
            }
        }

        // The editor of the service context.
        ColumnLayout {
            objectName: "billing-editor"
            Layout.fillWidth: true
            visible: review.showsEditor
            spacing: Theme.spacingSmall

            ChoiceList {
                list: review.familyList
                enabled: review.canEdit
                onActivated: index => review.chooseFamily(index)
            }
            ChoiceList {
                list: review.statusList
                enabled: review.canEdit
                onActivated: index => review.choosePatientStatus(index)
            }
            ChoiceList {
                list: review.methodList
                enabled: review.canEdit
                onActivated: index => review.chooseMethod(index)
            }
            Line {
                objectName: "billing-family-notice"
                text: review.familyNotice
                color: Theme.onSurfaceVariant
            }
            Line {
                objectName: "billing-status-required"
                text: review.showsStatusRequired ? qsTr("Choose the patient status required for this service family before confirming MDM.") : ""
                color: Theme.error
            }
            Flow {
                Layout.fillWidth: true
                spacing: Theme.spacingSmall

                FilledButton {
                    objectName: "billing-save-details"
                    visible: review.showsSaveRow
                    text: qsTr("Save billing details")
                    enabled: review.canSave
                    onClicked: review.save()
                }
                OutlinedButton {
                    objectName: "billing-use-saved"
                    visible: review.showsUseSaved
                    text: qsTr("Use saved details")
                    enabled: review.useSavedEnabled
                    onClicked: review.useSavedDetails()
                }
            }
            Line {
                objectName: "billing-save-reminder"
                text: review.showsSaveReminder ? qsTr("Save your billing choices or use the saved details before signing.") : ""
                color: Theme.onSurfaceVariant
            }
        }

        Line {
            objectName: "billing-recheck"
            text: review.recheckPending ? qsTr("Checking coding against the updated note. Review the saved details again before signing.") : ""
            color: Theme.onSurfaceVariant
            Accessible.role: Accessible.Notification
        }
        Line {
            objectName: "billing-pending-change"
            text: review.hasPendingOperation ? qsTr("A billing or coding change is not yet confirmed. Retry it or load current coding before signing.") : ""
            color: Theme.error
            Accessible.role: Accessible.Notification
        }
        Flow {
            Layout.fillWidth: true
            visible: review.showsCodingButtons
            spacing: Theme.spacingSmall

            OutlinedButton {
                objectName: "billing-retry-save"
                visible: review.showsRetryBillingSave
                text: qsTr("Retry billing save")
                enabled: review.codingButtonsEnabled
                onClicked: review.retryCoding()
            }
            OutlinedButton {
                objectName: "billing-load-current"
                text: qsTr("Load current billing details")
                enabled: review.codingButtonsEnabled
                onClicked: review.loadCoding()
            }
        }
        ProgressBar {
            objectName: "billing-saving"
            Layout.fillWidth: true
            visible: review.saving
            indeterminate: true
            Accessible.name: qsTr("Saving billing details")
        }

        Line {
            objectName: "billing-unsaved-mdm"
            text: review.showsUnsavedMdm ? qsTr("Unsaved MDM input has not been included in the note. Return to Medical decision making to confirm it, or discard the input before signing.") : ""
        }
        OutlinedButton {
            objectName: "billing-discard-unsaved-mdm"
            visible: review.showsUnsavedMdm
            text: qsTr("Discard unsaved MDM input")
            enabled: review.discardMdmEnabled
            onClicked: review.discardUnsavedMdmInput()
        }
        Line {
            objectName: "billing-unsaved-time"
            text: review.showsUnsavedTime ? qsTr("Unsaved time input has not been included in the note. Return to Time to confirm it, or discard the input before signing.") : ""
        }
        OutlinedButton {
            objectName: "billing-discard-unsaved-time"
            visible: review.showsUnsavedTime
            text: qsTr("Discard unsaved time input")
            enabled: review.discardTimeEnabled
            onClicked: review.discardUnsavedTimeInput()
        }

        // Medical decision making.
        Line {
            objectName: "billing-mdm-unavailable-note"
            text: review.mdmSection === "unavailable" ? qsTr("MDM level assistance is unavailable for this saved note.") : ""
            color: Theme.onSurfaceVariant
        }
        ColumnLayout {
            Layout.fillWidth: true
            visible: review.mdmSection === "panel"

            BillingMdmReviewPanel {
                Layout.fillWidth: true
                signOff: panel.signOff
                billing: review.billing
                canDraft: review.canDraftMdm
                referenceAvailable: review.referenceAvailable
                onConfirmed: review.statementConfirmed()
            }
        }
        ColumnLayout {
            objectName: "billing-retained-mdm"
            Layout.fillWidth: true
            visible: review.mdmSection === "retained"
            spacing: Theme.spacingSmall

            Line {
                text: qsTr("Saved MDM statement retained")
                font: Theme.titleSmall
                Accessible.role: Accessible.Heading
            }
            Line {
                objectName: "billing-retained-mdm-statement"
                text: review.retainedMdmStatement
            }
            Line {
                objectName: "billing-retained-mdm-code"
                text: review.retainedMdmCode
            }
            Line {
                objectName: "billing-retained-mdm-warning"
                text: review.showsRetainedMdmWarning ? qsTr("Another clinician recorded this MDM level. Omit it or choose Medical decision making to confirm your own statement before signing.") : ""
                color: Theme.error
            }
            OutlinedButton {
                objectName: "billing-retained-mdm-omit"
                visible: review.showsRetainedMdmOmit
                text: qsTr("Omit saved MDM statement")
                enabled: review.retainedMdmOmitEnabled
                onClicked: review.omitSavedMdm()
            }
        }

        // Qualifying time.
        Line {
            objectName: "billing-time-unavailable-note"
            text: review.timeSection === "unavailable" ? qsTr("Qualifying-time assistance is unavailable for this saved note.") : ""
            color: Theme.onSurfaceVariant
        }
        ColumnLayout {
            Layout.fillWidth: true
            visible: review.timeSection === "panel"

            BillingTimeReviewPanel {
                Layout.fillWidth: true
                signOff: panel.signOff
                billing: review.billing
                serviceFamily: review.serviceFamily
                canDraft: review.canDraftTime
                onConfirmed: review.statementConfirmed()
            }
        }
        ColumnLayout {
            objectName: "billing-retained-time"
            Layout.fillWidth: true
            visible: review.timeSection === "retained"
            spacing: Theme.spacingSmall

            Line {
                text: qsTr("Saved time statement retained")
                font: Theme.titleSmall
                Accessible.role: Accessible.Heading
            }
            Line {
                objectName: "billing-retained-time-statement"
                text: review.retainedTimeStatement
            }
            Line {
                objectName: "billing-retained-time-warning"
                text: review.showsRetainedTimeWarning ? qsTr("Another clinician recorded this time. Omit it or choose Time to confirm your own statement before signing.") : ""
                color: Theme.error
            }
            OutlinedButton {
                objectName: "billing-retained-time-omit"
                visible: review.showsRetainedTimeOmit
                text: qsTr("Omit saved time statement")
                enabled: review.retainedTimeOmitEnabled
                onClicked: review.omitSavedTime()
            }
        }

        // The E/M code review.
        CanonicalCodingPanel {
            objectName: "billing-em-review"
            Layout.fillWidth: true
            visible: review.showsCodeReview
            controller: panel.coding
            emReview: true
            enabled: review.canReviewCodes
        }
    }
}
