pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui
import NolderParvex.Workspace

// Review & sign: what is about to be signed, the signature it gets, the
// billing review and, for an addendum, the note it adds to, then where the
// signing stands. The page that opens it owns the sign-off session and
// decides what follows once it closes; this only shows the session and
// sends it the clinician's choices. It cannot be left while a write is in
// flight or a statement save waits to be checked again.
ModalDialog {
    id: dialog

    // The CanonicalSignOffController and the note's coding controller.
    property QtObject signOff: null
    property QtObject coding: null
    property string patientName: ""

    readonly property CanonicalSignOffDialogModel viewModel: view
    // Signed, or closed for good: only "Done" is left.
    readonly property bool ended: view.showsDone

    objectName: "canonicalSignOffDialog"
    title: view.title
    dismissible: view.canDismiss
    width: Math.min(520 + leftPadding + rightPadding, (parent ? parent.width : 600) - 2 * Theme.spacingLarge)
    // The keyboard starts on what is to be reviewed (the billing review), so
    // that a stray Return or Space signs nothing; once signing has ended, on
    // "Done".
    initialFocusItem: view.showsDone ? doneButton : null
    startsOnBody: true
    onCancelRequested: dialog.close()
    // The controls that held the keyboard are gone with the review; once
    // "Done" is shown, it takes the keyboard.
    onEndedChanged: {
        if (dialog.ended && dialog.visible)
            KeyboardFocus.later(dialog, "focusInitialItem")
    }

    CanonicalSignOffDialogModel {
        id: view
        signOff: dialog.signOff
        patientName: dialog.patientName
    }

    Label {
        objectName: "signOffPatientName"
        Layout.fillWidth: true
        visible: view.hasWorkspace && text.length > 0
        text: view.patientName
        textFormat: Text.PlainText
        font: Theme.titleMedium
        color: Theme.onSurface
        wrapMode: Text.Wrap
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }
    Label {
        objectName: "signOffProfileName"
        Layout.fillWidth: true
        visible: view.hasWorkspace
        text: view.profileName
        textFormat: Text.PlainText
        font: Theme.titleMedium
        color: Theme.onSurface
        wrapMode: Text.Wrap
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }

    // Announced as it changes: the clinician learns where signing stands
    // without looking for it.
    Label {
        objectName: "signOffStateMessage"
        Layout.fillWidth: true
        Layout.bottomMargin: Theme.spacingSmall
        text: view.stateMessage
        textFormat: Text.PlainText
        font: Theme.bodyMedium
        color: Theme.onSurface
        wrapMode: Text.Wrap
        Accessible.role: Accessible.AlertMessage
        Accessible.name: text
    }

    SignaturePreview {
        objectName: "signOffSignature"
        Layout.fillWidth: true
        Layout.bottomMargin: Theme.spacingSmall
        visible: view.showsSignature
        model: view.signature
    }

    CanonicalBillingReviewPanel {
        objectName: "signOffBillingReview"
        Layout.fillWidth: true
        visible: view.showsBillingReview
        coding: dialog.coding
        signOff: dialog.signOff
    }

    AppDropdown {
        objectName: "canonical-note-kind"
        Layout.fillWidth: true
        visible: view.showsKindChoice
        enabled: !view.busy
        label: qsTr("Sign as")
        model: [qsTr("Original note"), qsTr("Addendum")]
        currentIndex: view.signAsAddendum ? 1 : 0
        onActivated: index => view.chooseAddendum(index === 1)
    }

    // The original note an addendum adds to.
    ColumnLayout {
        objectName: "signOffTargetChoices"
        Layout.fillWidth: true
        visible: view.showsTargetChoices
        spacing: Theme.spacingSmall

        Label {
            objectName: "signOffSelectedTargetTitle"
            Layout.fillWidth: true
            visible: view.hasSelectedTarget
            text: view.selectedTargetTitle
            textFormat: Text.PlainText
            font: Theme.bodyLarge
            color: Theme.onSurface
            wrapMode: Text.Wrap
        }
        Label {
            objectName: "signOffSelectedTargetLabel"
            Layout.fillWidth: true
            visible: view.hasSelectedTarget
            text: view.selectedTargetLabel
            textFormat: Text.PlainText
            font: Theme.bodyMedium
            color: Theme.onSurfaceVariant
            wrapMode: Text.Wrap
        }
        TextButton {
            objectName: "signOffChangeTarget"
            visible: view.hasSelectedTarget && !view.choosingTarget
            text: qsTr("Change original note")
            onClicked: view.changeTarget()
        }

        ColumnLayout {
            objectName: "signOffTargetList"
            Layout.fillWidth: true
            visible: view.choosingTarget
            spacing: Theme.spacingSmall

            Label {
                Layout.fillWidth: true
                text: qsTr("Choose the original note")
                font: Theme.titleSmall
                color: Theme.onSurface
                wrapMode: Text.Wrap
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            ProgressBar {
                objectName: "signOffTargetsProgress"
                Layout.fillWidth: true
                visible: view.targetsLoading
                indeterminate: true
                Accessible.name: qsTr("Loading note choices")
            }
            Label {
                objectName: "signOffTargetsError"
                Layout.fillWidth: true
                visible: text.length > 0
                text: view.targetsError
                textFormat: Text.PlainText
                font: Theme.bodyMedium
                color: Theme.error
                wrapMode: Text.Wrap
                Accessible.role: Accessible.AlertMessage
                Accessible.name: text
            }
            TextButton {
                objectName: "signOffRetryTargets"
                visible: view.targetsError.length > 0
                enabled: !view.targetsLoading
                text: qsTr("Retry note choices")
                iconName: "refresh"
                onClicked: view.loadTargets(false)
            }
            Label {
                objectName: "signOffNoTargets"
                Layout.fillWidth: true
                visible: view.showsNoTargets
                text: qsTr("No finalized notes are available.")
                font: Theme.bodyMedium
                color: Theme.onSurfaceVariant
                wrapMode: Text.Wrap
            }

            ListView {
                id: targetList

                objectName: "signOffTargets"
                Layout.fillWidth: true
                Layout.preferredHeight: Math.min(contentHeight, 240)
                visible: count > 0
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                model: view.targets
                ScrollBar.vertical: ScrollBar {}

                delegate: ItemDelegate {
                    id: row

                    required property var modelData

                    objectName: "canonical-addendum-target-" + row.modelData.noteId
                    width: targetList.width
                    enabled: row.modelData.enabled
                    checkable: false
                    highlighted: row.modelData.selected
                    Accessible.role: Accessible.RadioButton
                    Accessible.checkable: true
                    Accessible.checked: row.modelData.selected
                    Accessible.name: row.modelData.title + ", " + row.modelData.label
                                     + (row.modelData.eligible ? "" : ", " + qsTr("Export is still preparing"))
                    onClicked: view.selectTarget(row.modelData.noteId)

                    contentItem: RowLayout {
                        spacing: Theme.spacingSmall

                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 0

                            Label {
                                Layout.fillWidth: true
                                text: row.modelData.title
                                textFormat: Text.PlainText
                                font: Theme.bodyLarge
                                color: row.enabled ? Theme.onSurface : Theme.disabledContent
                                wrapMode: Text.Wrap
                                Accessible.ignored: true
                            }
                            Label {
                                Layout.fillWidth: true
                                text: row.modelData.label
                                textFormat: Text.PlainText
                                font: Theme.bodyMedium
                                color: row.enabled ? Theme.onSurfaceVariant : Theme.disabledContent
                                wrapMode: Text.Wrap
                                Accessible.ignored: true
                            }
                            Label {
                                objectName: "signOffTargetPreparing"
                                Layout.fillWidth: true
                                visible: !row.modelData.eligible
                                text: qsTr("Export is still preparing")
                                font: Theme.bodyMedium
                                color: Theme.onSurfaceVariant
                                wrapMode: Text.Wrap
                                Accessible.ignored: true
                            }
                        }
                        AppIcon {
                            objectName: "signOffTargetCheck"
                            visible: row.modelData.selected
                            name: "check"
                            color: Theme.primary
                        }
                    }

                    FocusRing {
                        target: row
                        shown: row.visualFocus
                        controlRadius: Theme.cornerExtraSmall
                    }
                }
            }

            Flow {
                Layout.fillWidth: true
                spacing: 8

                OutlinedButton {
                    objectName: "signOffOlderTargets"
                    visible: view.hasOlderTargets
                    enabled: !view.targetsLoading
                    text: qsTr("Older notes")
                    onClicked: view.loadTargets(false)
                }
                TextButton {
                    objectName: "signOffRefreshTargets"
                    enabled: !view.targetsLoading
                    text: qsTr("Refresh note choices")
                    iconName: "refresh"
                    onClicked: view.loadTargets(true)
                }
            }
        }
    }

    ColumnLayout {
        objectName: "signOffAddendum"
        Layout.fillWidth: true
        visible: view.hasAddendum
        spacing: Theme.spacingXSmall

        Label {
            Layout.fillWidth: true
            Layout.topMargin: Theme.spacingSmall
            text: qsTr("Addendum · The original note remains unchanged.")
            font: Theme.bodyMedium
            color: Theme.onSurface
            wrapMode: Text.Wrap
        }
        Label {
            Layout.fillWidth: true
            text: qsTr("Addendum summary")
            font: Theme.labelLarge
            color: Theme.onSurfaceVariant
            Accessible.ignored: true
        }
        TextArea {
            id: summary

            cursorDelegate: TextCursor {}
            // The note the text was taken from: another original note starts
            // the summary again.
            property string shownTarget: ""

            function showSummary() {
                summary.shownTarget = view.addendumTargetId
                summary.text = view.addendumSummary
            }

            objectName: "canonical-addendum-summary"
            Layout.fillWidth: true
            Layout.maximumHeight: summary.font.pixelSize * 1.5 * 3 + topPadding + bottomPadding
            textFormat: TextEdit.PlainText
            wrapMode: TextEdit.Wrap
            readOnly: view.summaryReadOnly
            font: Theme.bodyLarge
            color: Theme.onSurface
            selectByMouse: true
            Accessible.name: qsTr("Addendum summary")
            Accessible.description: view.summaryTooLong ? summaryError.text : ""
            Accessible.readOnly: readOnly
            Component.onCompleted: summary.showSummary()
            onTextChanged: {
                if (summary.text.length > view.maxSummaryLength)
                    summary.remove(view.maxSummaryLength, summary.text.length)
                else if (!summary.readOnly && summary.shownTarget === view.addendumTargetId)
                    view.editAddendumSummary(summary.text)
            }
            Connections {
                target: view
                function onChanged() {
                    if (summary.shownTarget !== view.addendumTargetId)
                        summary.showSummary()
                }
            }
            Keys.onTabPressed: event => {
                event.accepted = true
                summary.nextItemInFocusChain(true).forceActiveFocus(Qt.TabFocusReason)
            }
            Keys.onBacktabPressed: event => {
                event.accepted = true
                summary.nextItemInFocusChain(false).forceActiveFocus(Qt.BacktabFocusReason)
            }

            FocusRing {
                target: summary
                shown: summary.activeFocus
                controlRadius: Theme.cornerExtraSmall
            }
        }
        Label {
            id: summaryError

            objectName: "signOffSummaryError"
            Layout.fillWidth: true
            visible: view.summaryTooLong
            text: qsTr("Keep the summary within 2,000 characters.")
            font: Theme.bodySmall
            color: Theme.error
            wrapMode: Text.Wrap
        }
    }

    ColumnLayout {
        objectName: "signOffSignStep"
        Layout.fillWidth: true
        Layout.topMargin: Theme.spacingSmall
        visible: view.showsSignStep
        spacing: Theme.spacingXSmall

        RowLayout {
            spacing: Theme.spacingSmall
            Label {
                text: "2"
                font: Theme.titleMedium
                color: Theme.primary
                Accessible.ignored: true
            }
            Label {
                Layout.fillWidth: true
                text: qsTr("Sign note")
                font: Theme.titleMedium
                color: Theme.onSurface
                Accessible.role: Accessible.Heading
                Accessible.name: qsTr("Step 2: Sign note")
            }
        }
        Label {
            Layout.fillWidth: true
            text: qsTr("The signed note cannot be edited. Later clinical changes belong in a new note or addendum.")
            font: Theme.bodyMedium
            color: Theme.onSurfaceVariant
            wrapMode: Text.Wrap
        }
    }

    ProgressBar {
        objectName: "signOffProgress"
        Layout.fillWidth: true
        visible: view.busy
        indeterminate: true
        Accessible.name: view.stateMessage
    }

    actions: [
        OutlinedButton {
            objectName: "signOffRetryTime"
            visible: view.showsRetryTime
            enabled: !view.busy
            text: qsTr("Check time save again")
            onClicked: view.retryTimeSave()
        },
        OutlinedButton {
            objectName: "signOffRetryMdm"
            visible: view.showsRetryMdm
            enabled: !view.busy
            text: qsTr("Check MDM save again")
            onClicked: view.retryMdmSave()
        },
        TextButton {
            objectName: "signOffCloseForReview"
            visible: view.showsCloseForReview
            text: view.closeForReviewText
            onClicked: dialog.close()
        },
        FilledButton {
            objectName: "signOffConfirm"
            visible: view.showsConfirm
            enabled: view.confirmEnabled
            text: view.confirmText
            onClicked: view.sign()
        },
        FilledButton {
            id: doneButton

            objectName: "signOffDone"
            visible: view.showsDone
            text: qsTr("Done")
            onClicked: dialog.close()
        }
    ]
}
