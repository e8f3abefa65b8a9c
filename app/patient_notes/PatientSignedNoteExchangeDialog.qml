pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui
import NolderParvex.Workspace
import NolderParvex.PatientNotes

// "Clinical exchange" of a signed note of the notes workspace: where its FHIR
// and C-CDA documents stand, their preparation, a preview of a ready one and
// its download. The route owns the controller, starts its first check and
// disposes of it once this closes; this only shows it and forwards the
// clinician's choices. Only the close button (or Escape, which does the
// same) closes it; closing first stops everything the controller runs.
ModalDialog {
    id: dialog

    // The PatientSignedNoteExchangeController, owned by the route.
    property QtObject controller: null

    readonly property PatientSignedNoteExchangeDialogModel viewModel: exchange
    readonly property real availableWidthOnScreen: (parent ? parent.width : 1072) - 2 * Theme.spacingLarge
    readonly property real availableHeightOnScreen: (parent ? parent.height : 952) - 2 * Theme.spacingLarge

    function closeExchange() {
        exchange.close()
        dialog.close()
    }

    objectName: "signedExchangeDialog"
    namePrefix: "signedExchange"
    title: qsTr("Clinical exchange")
    width: Math.max(Math.min(1040, availableWidthOnScreen), 240)
    height: Math.max(Math.min(920, availableHeightOnScreen), 240)
    closePolicy: Popup.NoAutoClose
    initialFocusItem: closeButton
    onCancelRequested: dialog.closeExchange()

    PatientSignedNoteExchangeDialogModel {
        id: exchange
        controller: dialog.controller
    }

    component Line: Label {
        Layout.fillWidth: true
        visible: text.length > 0
        textFormat: Text.PlainText
        font: Theme.bodyMedium
        color: Theme.onSurface
        wrapMode: Text.Wrap
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    headerActions: [
        IconButton {
            id: closeButton
            objectName: "signedExchangeClose"
            iconName: "close"
            name: qsTr("Close Clinical exchange")
            onActivated: dialog.closeExchange()
        }
    ]

    ColumnLayout {
        id: content
        objectName: "signedExchangeContent"
        Layout.fillWidth: true
        spacing: Theme.spacingSmall

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: Theme.dividerColor
        }
        ProgressBar {
            objectName: "signedExchangeProgress"
            Layout.fillWidth: true
            visible: exchange.progressVisible
            indeterminate: true
            Accessible.name: qsTr("Working on the exchange files")
        }

        Label {
            objectName: "signedExchangeInvalidated"
            Layout.fillWidth: true
            Layout.topMargin: Theme.spacingLarge
            visible: exchange.invalidated
            text: exchange.invalidatedText
            textFormat: Text.PlainText
            font: Theme.bodyLarge
            color: Theme.onSurface
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            Accessible.role: Accessible.AlertMessage
            Accessible.name: text
        }

        // In a plain item: Qt 6.4 loses the updates of a layout nested straight
        // in another layout.
        Item {
            Layout.fillWidth: true
            implicitHeight: channels.implicitHeight
            visible: !exchange.invalidated

            ColumnLayout {
                id: channels
                width: parent.width
                spacing: Theme.spacingSmall

                Line {
                    objectName: "signedExchangeIntro"
                    text: qsTr("Exchange files carry the signed note as a document attachment.")
                    color: Theme.onSurfaceVariant
                }

                Repeater {
                    model: exchange.channels

                    ColumnLayout {
                        id: row

                        required property var modelData

                        objectName: "signedExchangeChannel-" + row.modelData.format
                        Layout.fillWidth: true
                        spacing: Theme.spacingXSmall

                        Line {
                            objectName: "signedExchangeText-" + row.modelData.format
                            text: row.modelData.text
                        }
                        OutlinedButton {
                            objectName: "signedExchangePreview-" + row.modelData.format
                            visible: row.modelData.kind === "ready"
                            iconName: "description"
                            text: visible ? row.modelData.actionText : ""
                            enabled: !exchange.busy
                            onClicked: exchange.preview(row.modelData.format)
                        }
                        OutlinedButton {
                            objectName: "signedExchangePrepare-" + row.modelData.format
                            visible: row.modelData.kind === "retryAvailable"
                            iconName: "refresh"
                            text: visible ? row.modelData.actionText : ""
                            enabled: !exchange.busy
                            onClicked: exchange.prepare(row.modelData.format)
                        }
                    }
                }

                TextButton {
                    objectName: "signedExchangeCheckStatus"
                    Layout.alignment: Qt.AlignLeft
                    text: qsTr("Check status")
                    enabled: !exchange.busy
                    onClicked: exchange.checkStatus()
                }

                // Announced as it changes: a saved file, a failure, a stalled preparation.
                Line {
                    objectName: "signedExchangeMessage"
                    text: exchange.message
                    Accessible.role: Accessible.AlertMessage
                }

                Rectangle {
                    Layout.fillWidth: true
                    implicitHeight: 1
                    visible: exchange.hasPreview
                    color: Theme.dividerColor
                }
                Label {
                    objectName: "signedExchangePreviewHeading"
                    Layout.fillWidth: true
                    visible: exchange.hasPreview
                    text: exchange.previewHeading
                    textFormat: Text.PlainText
                    font: Theme.titleSmall
                    color: Theme.onSurface
                    wrapMode: Text.Wrap
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
                ReadOnlyText {
                    objectName: "signed-exchange-preview"
                    Layout.fillWidth: true
                    visible: exchange.hasPreview
                    text: exchange.previewText
                    font: Qt.font({
                        family: Theme.monoFontFamily,
                        pixelSize: Theme.bodyMedium.pixelSize
                    })
                    Accessible.name: exchange.previewHeading
                    Accessible.description: text
                }
            }
        }
    }

    actions: [
        OutlinedButton {
            objectName: "signedExchangeDownload"
            visible: exchange.showsDownload
            enabled: !exchange.busy
            iconName: "download"
            text: exchange.downloadText
            onClicked: exchange.download()
        }
    ]
}
