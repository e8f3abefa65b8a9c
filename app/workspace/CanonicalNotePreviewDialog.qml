pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui
import NolderParvex.Workspace

// The server's rendering of the saved note, or of one of its exchange
// documents, with the downloads that belong to it. The page that opens it
// owns the export controller, starts the first load and disposes of the
// controller once this closes; this only shows the controller and sends it
// the clinician's choices. A tap outside does not close it: only its close
// button, or Escape, does.
ModalDialog {
    id: dialog

    // The CanonicalNoteExportController, owned by the page that opened this.
    property QtObject controller: null

    readonly property CanonicalNotePreviewDialogModel viewModel: view
    readonly property real availableWidthOnScreen: (parent ? parent.width : 1072) - 2 * Theme.spacingLarge
    readonly property real availableHeightOnScreen: (parent ? parent.height : 952) - 2 * Theme.spacingLarge

    objectName: "notePreviewDialog"
    namePrefix: "notePreview"
    title: view.title
    width: Math.max(Math.min(1040, availableWidthOnScreen), 240)
    height: Math.max(Math.min(920, availableHeightOnScreen), 240)
    closePolicy: Popup.NoAutoClose
    initialFocusItem: closeButton
    onCancelRequested: dialog.close()

    CanonicalNotePreviewDialogModel {
        id: view
        controller: dialog.controller
        // The text is held only while it can be seen.
        active: dialog.visible
    }

    headerActions: [
        IconButton {
            id: closeButton
            objectName: "notePreviewClose"
            iconName: "close"
            name: qsTr("Close preview")
            onActivated: dialog.close()
        }
    ]

    ColumnLayout {
        id: content
        Layout.fillWidth: true
        // The body fills the dialog; the text scrolls inside it, not the dialog.
        Layout.preferredHeight: dialog.bodyScrollView.availableHeight
        spacing: Theme.spacingSmall

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: Theme.dividerColor
        }
        ProgressBar {
            objectName: "notePreviewProgress"
            Layout.fillWidth: true
            visible: view.progressVisible
            indeterminate: true
            Accessible.name: view.state === "loading" ? qsTr("Preparing note preview") : qsTr("Preparing download")
        }

        Item {
            objectName: "notePreviewBody"
            Layout.fillWidth: true
            Layout.fillHeight: true

            Label {
                objectName: "notePreviewUnavailable"
                anchors.centerIn: parent
                width: Math.min(parent.width, 560)
                visible: view.state === "unavailable"
                text: view.unavailableText
                font: Theme.bodyLarge
                color: Theme.onSurface
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                Accessible.role: Accessible.AlertMessage
                Accessible.name: text
            }
            Label {
                objectName: "notePreviewLoading"
                anchors.centerIn: parent
                width: Math.min(parent.width, 560)
                visible: view.state === "loading"
                text: qsTr("Preparing note preview…")
                font: Theme.bodyLarge
                color: Theme.onSurface
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            FilledButton {
                objectName: "notePreviewTryAgain"
                anchors.centerIn: parent
                visible: view.state === "tryAgain"
                text: qsTr("Try again")
                iconName: "refresh"
                onClicked: view.tryAgain()
            }

            // One selectable block per paragraph: a document of megabytes is
            // laid out only where it is seen.
            ListView {
                id: blocks
                objectName: "notePreviewBlocks"
                anchors.fill: parent
                visible: view.state === "text"
                clip: true
                model: view.blocks
                boundsBehavior: Flickable.StopAtBounds
                reuseItems: true
                activeFocusOnTab: false
                Accessible.role: Accessible.List
                Accessible.name: dialog.title

                ScrollBar.vertical: ScrollBar {
                    objectName: "notePreviewScrollBar"
                    policy: blocks.contentHeight > blocks.height ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
                }

                delegate: ReadOnlyText {
                    id: block

                    required property string blockText
                    required property bool continuation
                    required property int index

                    // Room on the left for the focus ring inside the clipped view.
                    x: 4
                    width: ListView.view.width - Theme.spacingMedium - x
                    topPadding: continuation ? 0 : Theme.spacingMedium
                    // Each block is a stop of the keyboard: announced as the
                    // read-only text it is, so it is read rather than skipped.
                    Accessible.role: Accessible.EditableText
                    Accessible.multiLine: true
                    text: blockText
                    font: view.monospace ? Qt.font({
                        family: Theme.monoFontFamily,
                        pixelSize: Theme.bodyMedium.pixelSize
                    }) : Theme.bodyMedium

                    TextLineHeight {
                        document: block.textDocument
                        factor: 1.6
                    }

                    // Tab moves through the blocks: the one it reaches is brought into view.
                    onActiveFocusChanged: {
                        if (activeFocus)
                            blocks.positionViewAtIndex(index, ListView.Contain)
                    }

                    FocusRing {
                        target: block
                        shown: block.activeFocus
                    }
                }
            }
        }

        // A signed note's own signature, under its text as on paper.
        SignaturePreview {
            objectName: "notePreviewSignature"
            Layout.fillWidth: false
            Layout.preferredWidth: Math.min(content.width, 360)
            visible: view.showsSignature
            model: view.signature
        }

        // Announced as it changes: a saved file or a failure.
        Label {
            objectName: "notePreviewStatus"
            Layout.fillWidth: true
            visible: text.length > 0
            text: view.statusMessage
            textFormat: Text.PlainText
            font: Theme.bodyMedium
            color: Theme.onSurface
            wrapMode: Text.Wrap
            Accessible.role: Accessible.AlertMessage
            Accessible.name: text
        }

        AppCheckBox {
            objectName: "canonical-export-include-demographics"
            visible: view.showsIncludeDemographics
            enabled: view.includeDemographicsEnabled
            text: qsTr("Include patient demographics")
            on: view.includeDemographics
            onToggled: view.includeDemographics = checked
        }

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: Theme.dividerColor
        }
    }

    actions: [
        FilledButton {
            objectName: "notePreviewDownloadPdf"
            visible: view.showsNoteDownloads
            enabled: view.downloadsEnabled
            text: qsTr("Download as PDF")
            iconName: "download"
            onClicked: view.download("pdf")
        },
        OutlinedButton {
            objectName: "notePreviewDownloadText"
            visible: view.showsNoteDownloads
            enabled: view.downloadsEnabled
            text: view.textDownloadLabel
            iconName: "download"
            onClicked: view.download("txt")
        },
        FilledButton {
            objectName: "notePreviewDownloadExchange"
            visible: view.showsExchangeDownload
            enabled: view.downloadsEnabled
            text: view.exchangeDownloadLabel
            iconName: "download"
            onClicked: view.download(view.exchangeFormat)
        }
    ]
}
