pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui
import NolderParvex.Workspace
import NolderParvex.PatientNotes

// One signed note of the notes workspace as it was signed: its lifecycle
// notice, the signed text and the signature frozen into it, with its
// downloads. Once the workspace is no longer current it is only a notice
// that offers closing. Only the close button (or Escape) closes it.
ModalDialog {
    id: dialog

    // The PatientSignedNotePreviewDialogModel, owned by the route.
    property PatientSignedNotePreviewDialogModel model: null

    readonly property bool live: model !== null && model.current
    readonly property real availableWidthOnScreen: (parent ? parent.width : 1072) - 2 * Theme.spacingLarge
    readonly property real availableHeightOnScreen: (parent ? parent.height : 952) - 2 * Theme.spacingLarge
    // Too short to keep the demographics choice in view below the note: it
    // moves to the end of the note, which then scrolls as a whole.
    readonly property bool compact: height < 400

    // What the signature block shows before the dialog has its model: nothing.
    SignaturePreviewModel {
        id: noSignature
    }

    objectName: "signedNotePreviewDialog"
    namePrefix: "signedNotePreview"
    title: qsTr("Preview signed note")
    width: Math.max(Math.min(1040, availableWidthOnScreen), 240)
    height: Math.max(Math.min(920, availableHeightOnScreen), 240)
    closePolicy: Popup.NoAutoClose
    initialFocusItem: closeButton
    onCancelRequested: dialog.close()

    headerActions: [
        IconButton {
            id: closeButton
            objectName: "signedNotePreviewClose"
            iconName: "close"
            name: qsTr("Close preview")
            onActivated: dialog.close()
        }
    ]

    aboveBody: [
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: Theme.dividerColor
        },
        ProgressBar {
            objectName: "signedNotePreviewProgress"
            Layout.fillWidth: true
            visible: dialog.model !== null && dialog.model.progressVisible
            indeterminate: true
            Accessible.name: qsTr("Preparing download")
        }
    ]

    // The note fills the height between the header and the choice above
    // the actions, and scrolls there.
    ColumnLayout {
        id: content
        objectName: "patient-signed-note-preview-content"
        Layout.fillWidth: true
        spacing: Theme.spacingMedium

        Label {
            objectName: "signedNotePreviewUnavailable"
            Layout.fillWidth: true
            Layout.preferredHeight: Math.max(implicitHeight, dialog.bodyScrollView.availableHeight
                                             - (dialog.compact ? compactFooter.implicitHeight + content.spacing : 0))
            visible: !dialog.live
            text: dialog.model ? dialog.model.staleText : ""
            textFormat: Text.PlainText
            font: Theme.bodyLarge
            color: Theme.onSurface
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            Accessible.role: Accessible.AlertMessage
            Accessible.name: text
        }

        // The lifecycle notice: error colours for a note entered in error,
        // neutral ones for a superseded note.
        Rectangle {
            id: notice

            readonly property bool error: dialog.model !== null && dialog.model.lifecycleKind === "enteredInError"

            objectName: "signed-note-preview-lifecycle-notice"
            Layout.fillWidth: true
            visible: dialog.live && dialog.model.lifecycleKind.length > 0
            implicitHeight: noticeRow.implicitHeight + 2 * Theme.spacingMedium
            radius: Theme.cornerExtraSmall
            color: notice.error ? Theme.errorContainer : Theme.surfaceVariant
            border.color: notice.error ? Theme.error : Theme.outline
            Accessible.role: Accessible.Note
            Accessible.name: noticeTitle.text + ". " + noticeText.text

            RowLayout {
                id: noticeRow
                anchors.fill: parent
                anchors.margins: Theme.spacingMedium
                spacing: Theme.spacingSmall

                AppIcon {
                    Layout.alignment: Qt.AlignTop
                    name: notice.error ? "warning" : "history"
                    color: notice.error ? Theme.onErrorContainer : Theme.onSurfaceVariant
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: Theme.spacingXSmall

                    Label {
                        id: noticeTitle
                        objectName: "signedNotePreviewLifecycleTitle"
                        Layout.fillWidth: true
                        text: dialog.model ? dialog.model.lifecycleTitle : ""
                        textFormat: Text.PlainText
                        font: Theme.titleSmall
                        color: notice.error ? Theme.onErrorContainer : Theme.onSurface
                        wrapMode: Text.Wrap
                    }
                    Label {
                        id: noticeText
                        objectName: "signedNotePreviewLifecycleText"
                        Layout.fillWidth: true
                        text: dialog.model ? dialog.model.lifecycleText : ""
                        textFormat: Text.PlainText
                        font: Theme.bodyMedium
                        color: notice.error ? Theme.onErrorContainer : Theme.onSurfaceVariant
                        wrapMode: Text.Wrap
                    }
                }
            }
        }

        ReadOnlyText {
            id: signedText
            objectName: "signedNotePreviewText"
            Layout.fillWidth: true
            visible: dialog.live
            text: dialog.live ? dialog.model.content : ""
            Accessible.name: qsTr("Signed note text")
            Accessible.description: text

            TextLineHeight {
                document: signedText.textDocument
                factor: 1.6
            }

            // The keyboard reads by moving the cursor through the text: the
            // note scrolls to keep it in view.
            onCursorRectangleChanged: {
                const cursor = signedText.cursorRectangle
                cursorMark.x = cursor.x
                cursorMark.y = cursor.y
                cursorMark.width = Math.max(1, cursor.width)
                cursorMark.height = cursor.height
                if (signedText.activeFocus)
                    dialog.bodyScrollView.ensureVisible(cursorMark)
            }

            // Where the cursor is, set before the view is asked to show it.
            Item {
                id: cursorMark
            }
        }

        SignaturePreview {
            objectName: "signedNotePreviewSignature"
            Layout.fillWidth: false
            Layout.preferredWidth: Math.min(content.width, 360)
            Layout.topMargin: Theme.spacingSmall
            visible: dialog.live && dialog.model.hasSignature
            model: dialog.model && dialog.model.signature ? dialog.model.signature : noSignature
        }

        // Where the choice goes in a short dialog.
        ColumnLayout {
            id: compactFooter
            objectName: "signedNotePreviewCompactFooter"
            Layout.fillWidth: true
            visible: children.length > 0
            spacing: Theme.spacingSmall
        }
    }

    belowBody: [
        ColumnLayout {
            id: choiceBlock
            objectName: "signedNotePreviewFooter"
            parent: dialog.compact ? compactFooter : dialog.belowBodyArea
            Layout.fillWidth: true
            spacing: Theme.spacingSmall

            // Announced as it changes: a saved file or a failure.
            Label {
                objectName: "signedNotePreviewMessage"
                Layout.fillWidth: true
                visible: dialog.live && text.length > 0
                text: dialog.model ? dialog.model.message : ""
                textFormat: Text.PlainText
                font: Theme.bodyMedium
                color: Theme.onSurface
                wrapMode: Text.Wrap
                Accessible.role: Accessible.AlertMessage
                Accessible.name: text
            }

            Rectangle {
                Layout.fillWidth: true
                implicitHeight: 1
                color: Theme.dividerColor
            }

            AppCheckBox {
                objectName: "patient-export-include-demographics"
                enabled: dialog.model !== null && dialog.model.controlsEnabled
                text: qsTr("Include patient demographics")
                on: dialog.model !== null && dialog.model.includeDemographics
                onToggled: {
                    if (dialog.model)
                        dialog.model.includeDemographics = checked
                }
            }
        }
    ]

    actions: [
        FilledButton {
            objectName: "signedNotePreviewDownloadPdf"
            enabled: dialog.model !== null && dialog.model.controlsEnabled
            text: qsTr("Download as PDF")
            iconName: "download"
            onClicked: dialog.model.download("pdf")
        },
        OutlinedButton {
            objectName: "signedNotePreviewDownloadText"
            enabled: dialog.model !== null && dialog.model.controlsEnabled
            text: qsTr("Download as text")
            iconName: "download"
            onClicked: dialog.model.download("text")
        }
    ]
}
