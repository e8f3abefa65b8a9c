pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui
import NolderParvex.Clinician

// The recordings an older upload left on this device, over the lower part
// of the window: each retried or discarded, or all retried at once.
ModalDialog {
    id: sheet

    objectName: "pendingUploadsSheet"
    title: qsTr("Pending Recording Uploads")
    // A sheet over the lower part of the window, not a dialog in its middle.
    anchors.centerIn: undefined
    width: parent ? Math.min(parent.width, 720) : 480
    height: parent ? parent.height * 0.72 : 480
    x: parent ? (parent.width - width) / 2 : 0
    y: parent ? parent.height - height : 0
    onCancelRequested: sheet.close()

    PendingUploadsSheetModel {
        id: uploads
        objectName: "pendingUploadsModel"
    }

    headerActions: [
        IconButton {
            objectName: "pendingUploadsClose"
            iconName: "close"
            name: qsTr("Close")
            onActivated: sheet.close()
        }
    ]

    RowLayout {
        Layout.fillWidth: true
        spacing: Theme.spacingSmall

        AppIcon {
            name: "cloud_upload"
            color: Theme.primary
        }
        Label {
            objectName: "pendingUploadsCount"
            Layout.fillWidth: true
            font: Theme.titleMedium
            color: Theme.onSurface
            text: qsTr("%1 pending").arg(uploads.count)
            Accessible.name: text
        }
        ProgressIndicator {
            objectName: "pendingUploadsRetryAllProgress"
            visible: uploads.retryingAll
            size: Theme.iconSize
            name: qsTr("Retrying all uploads")
        }
        FilledButton {
            objectName: "pendingUploadsRetryAll"
            text: qsTr("Retry All")
            iconName: "refresh"
            enabled: uploads.canRetryAll
            onClicked: uploads.retryAll()
        }
    }

    Label {
        objectName: "pendingUploadsEmpty"
        Layout.fillWidth: true
        visible: uploads.count === 0
        wrapMode: Text.Wrap
        font: Theme.bodyLarge
        color: Theme.onSurface
        text: qsTr("No pending uploads remaining.")
        Accessible.name: text
    }

    Repeater {
        model: uploads.entries

        delegate: ColumnLayout {
            id: row

            required property var modelData
            required property int index

            objectName: "pendingUpload-" + index
            Layout.fillWidth: true
            spacing: Theme.spacingXSmall

            Rectangle {
                Layout.fillWidth: true
                visible: row.index > 0
                implicitHeight: 1
                color: Theme.dividerColor
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: Theme.spacingSmall

                Label {
                    objectName: "pendingUploadPatient"
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    textFormat: Text.PlainText
                    font: Theme.titleSmall
                    color: Theme.onSurface
                    text: row.modelData.patientLine
                    Accessible.name: text
                }
                Label {
                    objectName: "pendingUploadRetries"
                    leftPadding: Theme.spacingSmall
                    rightPadding: Theme.spacingSmall
                    font: Theme.labelMedium
                    color: Theme.onSecondaryContainer
                    text: row.modelData.retryLine
                    Accessible.name: text
                    background: Rectangle {
                        radius: height / 2
                        color: Theme.secondaryContainer
                    }
                }
            }
            Label {
                objectName: "pendingUploadRecorded"
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                font: Theme.bodyMedium
                color: Theme.onSurfaceVariant
                text: row.modelData.recordedLine
                Accessible.name: text
            }
            Label {
                objectName: "pendingUploadError"
                Layout.fillWidth: true
                visible: text.length > 0
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
                font: Theme.bodyMedium
                color: Theme.error
                text: row.modelData.lastError
                Accessible.name: text
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: Theme.spacingSmall

                OutlinedButton {
                    objectName: "pendingUploadRetry"
                    text: qsTr("Retry")
                    iconName: row.modelData.busy ? "" : "refresh"
                    enabled: !row.modelData.busy
                    onClicked: uploads.retry(row.modelData.filePath)
                }
                ProgressIndicator {
                    visible: row.modelData.busy && !uploads.retryingAll
                    size: Theme.iconSize
                    name: qsTr("Retrying upload")
                }
                TextButton {
                    objectName: "pendingUploadDiscard"
                    text: qsTr("Discard")
                    iconName: "delete"
                    contentColor: Theme.error
                    enabled: !row.modelData.busy
                    onClicked: uploads.askDiscard(row.modelData.filePath)
                }
            }
        }
    }

    ModalDialog {
        id: discardDialog

        objectName: "pendingUploadDiscardDialog"
        title: qsTr("Discard this recording?")
        width: Math.max(Math.min(480, sheet.width - 2 * Theme.spacingLarge), 240)
        visible: uploads.discardPending.length > 0
        initialFocusItem: discardCancel
        onCancelRequested: uploads.cancelDiscard()

        Label {
            objectName: "pendingUploadDiscardMessage"
            Layout.fillWidth: true
            text: qsTr("It will be deleted from this device and cannot be recovered.")
            wrapMode: Text.Wrap
            color: Theme.onSurfaceVariant
            font: Theme.bodyMedium
            Accessible.name: text
        }

        actions: [
            TextButton {
                id: discardCancel
                objectName: "pendingUploadDiscardCancel"
                text: qsTr("Cancel")
                onClicked: uploads.cancelDiscard()
            },
            FilledButton {
                objectName: "pendingUploadDiscardConfirm"
                text: qsTr("Discard")
                fillColor: Theme.error
                contentColor: Theme.onError
                onClicked: uploads.confirmDiscard()
            }
        ]
    }
}
