pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui
import NolderParvex.Workspace
import NolderParvex.Dictation

// What the clinician settles before signing a dictated note: the signature
// that will be applied, a standalone note or an addendum, the attestation
// and whether eligible coded facts reach the chart by themselves. The state
// is the card's; this is its layout.
ColumnLayout {
    id: panel

    required property DictationWorkspaceCardModel card

    objectName: "DictationReviewSignPanel"
    spacing: Theme.spacingMedium

    SignaturePreview {
        objectName: "dictationSignaturePreview"
        Layout.fillWidth: true
        visible: panel.card.hasSignaturePreferences
        model: panel.card.signaturePreview
    }

    Label {
        objectName: "dictationSignatureMessage"
        Layout.fillWidth: true
        visible: text.length > 0
        text: panel.card.signatureMessage
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: Theme.bodyMedium
        color: panel.card.hasSignaturePreferences || panel.card.loadingSignature ? Theme.onSurfaceVariant : Theme.error
        Accessible.role: panel.card.loadingSignature ? Accessible.StaticText : Accessible.AlertMessage
        Accessible.name: text
    }

    TextButton {
        objectName: "dictationReloadSignature"
        visible: panel.card.reloadSignatureShown
        text: qsTr("Reload signature preferences")
        iconName: "refresh"
        onClicked: panel.card.reloadSignaturePreferences()
    }

    Label {
        objectName: "dictationFinalizationHeading"
        Layout.fillWidth: true
        text: qsTr("Finalization options")
        font: Theme.titleSmall
        color: Theme.onSurface
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }

    ColumnLayout {
        Layout.fillWidth: true
        spacing: 0

        AppRadioButton {
            objectName: "dictationStandalone"
            Layout.fillWidth: true
            text: qsTr("Create standalone note")
            description: qsTr("Finalize this draft as a new, independent signed note.")
            selected: !panel.card.addendumMode
            enabled: !panel.card.busy
            onChosen: panel.card.chooseFinalization("standalone")
        }
        AppRadioButton {
            objectName: "dictationAddendum"
            Layout.fillWidth: true
            text: qsTr("Add addendum to existing note")
            description: panel.card.addendumDescription
            selected: panel.card.addendumMode
            enabled: panel.card.addendumAvailable
            onChosen: panel.card.chooseFinalization("addendum")
        }
    }

    ProgressBar {
        objectName: "dictation-revision-targets-loading"
        Layout.fillWidth: true
        visible: panel.card.loadingTargets
        indeterminate: true
        Accessible.name: qsTr("Checking finalized notes")
    }

    RowLayout {
        objectName: "dictation-revision-targets-error"
        Layout.fillWidth: true
        visible: panel.card.targetsErrorText.length > 0
        spacing: Theme.spacingSmall

        AppIcon {
            Layout.alignment: Qt.AlignTop
            name: "error"
            size: 18
            color: Theme.error
        }
        Label {
            objectName: "dictationTargetsErrorText"
            Layout.fillWidth: true
            text: panel.card.targetsErrorText
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: Theme.bodyMedium
            color: Theme.error
            Accessible.role: Accessible.AlertMessage
            Accessible.name: text
        }
        TextButton {
            objectName: "dictationRetryTargets"
            text: qsTr("Retry finalized notes")
            enabled: !panel.card.busy
            onClicked: panel.card.retryRevisionTargets()
        }
    }

    ColumnLayout {
        objectName: "dictation-revision-target"
        Layout.fillWidth: true
        visible: panel.card.addendumMode && panel.card.revisionTargets.length > 0
        spacing: Theme.spacingXSmall

        Label {
            id: targetsHeading
            Layout.fillWidth: true
            text: qsTr("Select finalized note")
            font: Theme.labelLarge
            color: Theme.onSurface
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        Label {
            Layout.fillWidth: true
            text: qsTr("The addendum will appear in this note family.")
            wrapMode: Text.Wrap
            font: Theme.bodySmall
            color: Theme.onSurfaceVariant
        }
        Repeater {
            model: panel.card.revisionTargets

            delegate: AppRadioButton {
                required property var modelData

                objectName: "dictationRevisionTarget-" + modelData.id
                Layout.fillWidth: true
                text: modelData.label
                selected: panel.card.selectedTargetId === modelData.id
                enabled: !panel.card.busy
                onChosen: panel.card.chooseTarget(modelData.id)
            }
        }
        Label {
            id: reasonLabel
            Layout.fillWidth: true
            Layout.topMargin: Theme.spacingSmall
            text: qsTr("Addendum summary")
            font: Theme.labelLarge
            color: Theme.onSurface
            Accessible.ignored: true
        }
        TextArea {
            id: reason

            objectName: "dictation-revision-reason"
            Layout.fillWidth: true
            enabled: !panel.card.busy
            textFormat: TextEdit.PlainText
            wrapMode: TextEdit.Wrap
            font: Theme.bodyMedium
            color: Theme.onSurface
            placeholderText: qsTr("Summarize the additional information for the audit record.")
            placeholderTextColor: Theme.onSurfaceVariant
            Layout.maximumHeight: reasonMetrics.lineSpacing * 3 + topPadding + bottomPadding
            Accessible.name: reasonLabel.text
            Accessible.description: placeholderText
            onTextChanged: panel.card.editRevisionReason(reason.text)
            Keys.onTabPressed: event => {
                event.accepted = true
                reason.nextItemInFocusChain(true).forceActiveFocus(Qt.TabFocusReason)
            }
            Keys.onBacktabPressed: event => {
                event.accepted = true
                reason.nextItemInFocusChain(false).forceActiveFocus(Qt.BacktabFocusReason)
            }

            Connections {
                target: panel.card
                function onChanged() {
                    if (panel.card.revisionReason !== reason.text)
                        reason.text = panel.card.revisionReason
                }
            }

            FontMetrics {
                id: reasonMetrics
                font: Theme.bodyMedium
            }

            background: Rectangle {
                radius: Theme.cornerExtraSmall
                color: Theme.surface
                border.width: reason.activeFocus ? 2 : Theme.outlineWidth
                border.color: reason.activeFocus ? Theme.primary : Theme.outline
            }
        }
    }

    AppCheckBox {
        objectName: "dictationReviewed"
        Layout.fillWidth: true
        text: qsTr("I reviewed this note and it is accurate")
        on: panel.card.reviewed
        enabled: panel.card.reviewedEnabled
        onToggled: panel.card.setReviewed(checked)
    }

    AppSwitch {
        objectName: "dictationAutoAddFacts"
        Layout.fillWidth: true
        text: qsTr("Automatically add eligible coded facts to the chart")
        on: panel.card.autoAddFacts
        enabled: !panel.card.busy
        onToggled: panel.card.setAutoAddFacts(checked)
        Accessible.description: autoAddHint.text
    }
    Label {
        id: autoAddHint
        Layout.fillWidth: true
        text: qsTr("After signing, eligible coded facts from this note are added automatically; uncertain items go to review. The signed note never changes.")
        wrapMode: Text.Wrap
        font: Theme.bodySmall
        color: Theme.onSurfaceVariant
    }

    AppCheckBox {
        objectName: "dictationAutoAddAuthorized"
        Layout.fillWidth: true
        visible: panel.card.autoAddFacts
        text: qsTr("I authorize eligible facts from this reviewed note to be added automatically")
        on: panel.card.autoAddAuthorized
        enabled: !panel.card.busy
        onToggled: panel.card.setAutoAddAuthorized(checked)
    }
}
