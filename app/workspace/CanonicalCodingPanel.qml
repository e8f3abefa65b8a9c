pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui
import NolderParvex.Workspace

// The coding assistance of the note being edited: the date of service, what
// the coding controller is doing, and the review of each code family. Coding
// is optional: the panel says so, and nothing here blocks signing. Shows
// nothing once the controller has closed.
ColumnLayout {
    id: codingPanel

    // The CanonicalCodingController shown.
    property QtObject controller: null
    // The E/M code review of the billing review rather than the general panel.
    property bool emReview: false
    // `enabled` (the item's own) says whether the panel may change the
    // coding record at all.

    readonly property CanonicalCodingPanelModel viewModel: panelModel

    objectName: "CanonicalCodingPanel"
    spacing: 0
    visible: panelModel.shown

    CanonicalCodingPanelModel {
        id: panelModel

        objectName: "codingPanelModel"
        controller: codingPanel.controller
        emReview: codingPanel.emReview
        enabled: codingPanel.enabled
    }

    component Note: Label {
        Layout.fillWidth: true
        visible: text.length > 0
        textFormat: Text.PlainText
        font: Theme.bodyMedium
        color: Theme.onSurfaceVariant
        wrapMode: Text.Wrap
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    Pane {
        Layout.fillWidth: true
        padding: Theme.spacingSmall
        background: Rectangle {
            color: Theme.cardColor
            border.color: Theme.outlineVariant
            radius: Theme.cornerExtraSmall
        }

        ExpandableTile {
            objectName: "codingCard"
            anchors.left: parent.left
            anchors.right: parent.right
            title: panelModel.cardTitle
            subtitle: panelModel.cardSubtitle
            titleFont: Theme.titleMedium
            expanded: true

            ProgressBar {
                objectName: "codingProgress"
                Layout.fillWidth: true
                visible: panelModel.showsProgress
                indeterminate: true
                Accessible.name: qsTr("Loading coding")
            }
            Note {
                objectName: "codingRetrying"
                text: panelModel.retryingText
            }
            Label {
                objectName: "codingFailure"
                Layout.fillWidth: true
                visible: text.length > 0
                text: panelModel.failureText
                font: Theme.bodyMedium
                color: Theme.error
                wrapMode: Text.Wrap
                Accessible.role: Accessible.AlertMessage
                Accessible.name: text
            }
            Flow {
                Layout.fillWidth: true
                spacing: Theme.spacingSmall
                visible: panelModel.failureText.length > 0

                OutlinedButton {
                    objectName: "codingRetryChange"
                    visible: panelModel.showsRetryChange
                    enabled: panelModel.recoveryEnabled
                    text: qsTr("Retry coding change")
                    iconName: "refresh"
                    onClicked: panelModel.retryChange()
                }
                OutlinedButton {
                    objectName: "codingLoadCurrent"
                    enabled: panelModel.recoveryEnabled
                    text: qsTr("Load current coding")
                    onClicked: panelModel.loadCurrent()
                }
            }

            ColumnLayout {
                objectName: "codingServiceDate"
                Layout.fillWidth: true
                spacing: Theme.spacingXSmall
                visible: panelModel.showsDateField

                LabelledTextField {
                    id: dateField

                    objectName: "coding-service-date"
                    Layout.fillWidth: true
                    label: qsTr("Date of service")
                    text: panelModel.dateText
                    enabled: panelModel.dateEditable
                    // The field is made with the control, after its own properties.
                    Component.onCompleted: {
                        dateField.field.placeholderText = qsTr("YYYY-MM-DD")
                        dateField.field.inputMethodHints = Qt.ImhDate
                    }
                    onTextEdited: value => panelModel.editDate(value)
                }
                Connections {
                    target: dateField.field
                    function onAccepted() {
                        panelModel.saveDate()
                    }
                }
                Label {
                    objectName: "codingServiceDateHelp"
                    Layout.fillWidth: true
                    text: panelModel.dateHelp
                    font: Theme.bodySmall
                    color: Theme.onSurfaceVariant
                    wrapMode: Text.Wrap
                    maximumLineCount: 3
                    elide: Text.ElideRight
                    Accessible.ignored: true
                }
                Label {
                    objectName: "codingServiceDateError"
                    Layout.fillWidth: true
                    visible: text.length > 0
                    text: panelModel.dateError
                    font: Theme.bodySmall
                    color: Theme.error
                    wrapMode: Text.Wrap
                    Accessible.role: Accessible.AlertMessage
                    Accessible.name: text
                }
                OutlinedButton {
                    objectName: "codingSaveDate"
                    enabled: panelModel.saveDateEnabled
                    text: qsTr("Save date")
                    onClicked: panelModel.saveDate()
                }
            }

            Note {
                objectName: "codingDraftUnsaved"
                text: panelModel.draftUnsavedText
            }
            Note {
                objectName: "codingBackground"
                text: panelModel.backgroundText
            }
            OutlinedButton {
                objectName: "codingCheckStatus"
                visible: panelModel.showsCheckStatus
                enabled: panelModel.changeable
                text: qsTr("Check coding status")
                iconName: "refresh"
                onClicked: panelModel.checkStatus()
            }
            Flow {
                Layout.fillWidth: true
                spacing: Theme.spacingSmall
                visible: panelModel.retryFamilies.length > 0

                Repeater {
                    model: panelModel.retryFamilies

                    OutlinedButton {
                        required property var modelData

                        objectName: "coding-retry-" + modelData.family
                        enabled: panelModel.actionsEnabled
                        text: modelData.text
                        iconName: "refresh"
                        onClicked: panelModel.retryFamily(modelData.family)
                    }
                }
            }
            Note {
                objectName: "codingPaused"
                text: panelModel.pausedText
            }
            Note {
                objectName: "codingProviderUnavailable"
                text: panelModel.providerUnavailableText
            }
            Note {
                objectName: "codingRequiresSynchronization"
                text: panelModel.requiresSynchronization
                      ? qsTr("Refresh coding to use the current saved note and reference versions.") : ""
            }
            FilledButton {
                objectName: "codingRefresh"
                visible: panelModel.requiresSynchronization
                enabled: panelModel.actionsEnabled
                text: qsTr("Refresh coding review")
                iconName: "refresh"
                onClicked: panelModel.refresh()
            }

            CodingReviewPanel {
                objectName: "codingReviewPanel"
                Layout.fillWidth: true
                visible: panelModel.showsReviewList
                families: panelModel.families
                locked: panelModel.reviewLocked
                allowAdd: panelModel.allowAdd
                onDecide: (family, disposition, itemId, candidateId) => panelModel.decide(family, disposition,
                                                                                          itemId, candidateId)
                onReopen: (family, itemId) => panelModel.reopen(family, itemId)
                onCorrect: (family, itemId) => panelModel.correct(family, itemId)
                onEvidence: (family, reference) => panelModel.showEvidence(family, reference)
            }
        }
    }

    CodingCatalogDialog {
        search: panelModel.catalog
        visible: panelModel.catalog !== null
    }

    ModalDialog {
        objectName: "codingEvidenceDialog"
        title: panelModel.evidenceTitle
        visible: panelModel.evidenceOpen
        onCancelRequested: panelModel.closeEvidence()

        ReadOnlyText {
            objectName: "codingEvidenceBody"
            Layout.fillWidth: true
            text: panelModel.evidenceBody
        }

        actions: [
            TextButton {
                objectName: "codingEvidenceClose"
                text: qsTr("Close")
                onClicked: panelModel.closeEvidence()
            }
        ]
    }
}
