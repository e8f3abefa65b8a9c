pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui
import NolderParvex.Notes

// How far the work that follows a signature has come: checking, unavailable
// with a retry, or a row per task with retries for what failed.
Pane {
    id: card

    required property string noteId
    required property string encounterId
    required property bool dictated
    readonly property NoteProcessingStatusCardModel model: cardModel

    function colorFor(role: string): color {
        switch (role) {
        case "error": return Theme.error
        case "primary": return Theme.primary
        case "positive": return Theme.positive
        default: return Theme.onSurfaceVariant
        }
    }

    padding: Theme.spacingLarge
    background: Rectangle {
        color: Theme.cardColor
        radius: Theme.cornerExtraSmall
        border.color: Theme.outlineVariant
        border.width: 1
    }

    NoteProcessingStatusCardModel {
        id: cardModel
        noteId: card.noteId
        encounterId: card.encounterId
        dictated: card.dictated
    }

    ColumnLayout {
        width: card.availableWidth
        spacing: Theme.spacingSmall

        // Checking, before any status arrived.
        RowLayout {
            objectName: "processingFirstLoad"
            Layout.fillWidth: true
            spacing: Theme.spacingMedium
            visible: cardModel.view === NoteProcessingStatusCardModel.FirstLoad
            ProgressIndicator {
                size: Theme.iconSize
                name: qsTr("Checking post-sign processing")
            }
            Label {
                objectName: "processingFirstLoadTitle"
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
                font: Theme.titleSmall
                color: Theme.onSurface
                text: qsTr("Checking post-sign processing")
            }
        }

        // The status could not be read.
        RowLayout {
            objectName: "processingError"
            Layout.fillWidth: true
            spacing: Theme.spacingMedium
            visible: cardModel.view === NoteProcessingStatusCardModel.Error
            AppIcon {
                name: "info"
                color: Theme.onSurfaceVariant
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: Theme.spacingXXSmall
                Label {
                    objectName: "processingErrorTitle"
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    textFormat: Text.PlainText
                    font: Theme.titleSmall
                    color: Theme.onSurface
                    text: qsTr("Processing status unavailable")
                }
                Label {
                    objectName: "processingErrorText"
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    textFormat: Text.PlainText
                    font: Theme.bodySmall
                    color: Theme.onSurfaceVariant
                    text: cardModel.errorText
                }
            }
            IconButton {
                objectName: "processingErrorRetry"
                iconName: "refresh"
                name: qsTr("Retry status check")
                onActivated: cardModel.refresh()
            }
        }

        // The status.
        ColumnLayout {
            objectName: "processingStatus"
            Layout.fillWidth: true
            spacing: Theme.spacingSmall
            visible: cardModel.view === NoteProcessingStatusCardModel.Status

            RowLayout {
                Layout.fillWidth: true
                spacing: Theme.spacingMedium
                AppIcon {
                    objectName: "processingTitleIcon"
                    name: cardModel.titleIcon
                    color: card.colorFor(cardModel.titleColorRole)
                }
                Label {
                    objectName: "processingTitle"
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    textFormat: Text.PlainText
                    font: Theme.titleSmall
                    color: Theme.onSurface
                    text: cardModel.title
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
                IconButton {
                    objectName: "processingRefresh"
                    iconName: "refresh"
                    name: qsTr("Refresh")
                    enabled: !cardModel.busy
                    onActivated: cardModel.refresh()
                }
            }

            Repeater {
                model: cardModel.rows

                delegate: RowLayout {
                    id: taskRow

                    required property var modelData
                    required property int index

                    objectName: "processingRow" + taskRow.index
                    Layout.fillWidth: true
                    spacing: Theme.spacingSmall

                    Label {
                        objectName: "processingRowLabel" + taskRow.index
                        Layout.fillWidth: true
                        textFormat: Text.PlainText
                        font: Theme.bodyMedium
                        color: Theme.onSurface
                        text: taskRow.modelData.label
                    }
                    AppIcon {
                        name: taskRow.modelData.icon
                        color: card.colorFor(taskRow.modelData.colorRole)
                        size: Theme.iconSizeSmall
                    }
                    Label {
                        objectName: "processingRowText" + taskRow.index
                        textFormat: Text.PlainText
                        font: Theme.bodyMedium
                        color: card.colorFor(taskRow.modelData.colorRole)
                        text: taskRow.modelData.text
                        Accessible.name: taskRow.modelData.label + ": " + text
                    }
                }
            }

            Flow {
                objectName: "processingRetryButtons"
                Layout.fillWidth: true
                spacing: Theme.spacingSmall
                visible: cardModel.retryCodingShown || cardModel.retryDocumentsShown

                OutlinedButton {
                    objectName: "processingRetryCoding"
                    visible: cardModel.retryCodingShown
                    enabled: !cardModel.busy
                    text: qsTr("Retry coding")
                    iconName: "replay"
                    onClicked: cardModel.retryCoding()
                }
                OutlinedButton {
                    objectName: "processingRetryDocuments"
                    visible: cardModel.retryDocumentsShown
                    enabled: !cardModel.busy
                    text: qsTr("Retry failed documents")
                    iconName: "refresh"
                    onClicked: cardModel.retryFailedDocuments()
                }
            }
        }
    }
}
