pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui
import NolderParvex.Dictation

// The one card through which the clinician drives a dictation: what the
// controller is doing, the elapsed time, the words heard right now, the
// note itself with its uncertain words underlined, the notices of the
// moment, the formatting that spoken cues applied, the review-and-sign
// panel once dictation has ended, and the capture buttons.
Pane {
    id: root

    // The page's DictationLifecycleController.
    property QtObject controller: null
    // The page's model, which hands the card its hooks.
    property QtObject host: null

    readonly property DictationWorkspaceCardModel model: card
    readonly property Item editor: editor
    // Untyped: the buttons are looked up by name.
    readonly property var shownButtons: card.buttonShown

    objectName: "DictationWorkspaceCard"
    padding: Theme.spacingLarge
    background: Rectangle {
        color: Theme.cardColor
        radius: Theme.cornerExtraSmall
        border.color: Theme.outlineVariant
        border.width: Theme.outlineWidth
    }

    DictationWorkspaceCardModel {
        id: card
        objectName: "dictationCardModel"
        host: root.host
        controller: root.controller
        onEditorReplaced: text => root.replaceEditorText(text)
    }

    function replaceEditorText(text) {
        if (editor.text === text)
            return
        editor.text = text
        editor.cursorPosition = text.length
    }

    // Selects the word once the editor has the keyboard, a frame later, and
    // only while the button still points at the same word.
    function reviewWord(mark) {
        const text = card.editorText
        if (!card.reviewWord(mark.id, mark.start, mark.end, text))
            return
        editor.forceActiveFocus(Qt.OtherFocusReason)
        Qt.callLater(() => {
            if (!editor.activeFocus || !card.reviewStillCurrent(mark.id, mark.start, mark.end, text))
                return
            editor.select(mark.start, mark.end)
        })
    }

    component Notice: RowLayout {
        id: noticeRow

        property string iconName: ""
        property string text: ""
        property bool error: false

        spacing: Theme.spacingSmall
        Accessible.role: error ? Accessible.AlertMessage : Accessible.StaticText
        Accessible.name: text

        AppIcon {
            Layout.alignment: Qt.AlignTop
            name: noticeRow.iconName
            size: 18
            color: noticeRow.error ? Theme.error : Theme.primary
        }
        Label {
            Layout.fillWidth: true
            text: noticeRow.text
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: Theme.bodyMedium
            color: noticeRow.error ? Theme.error : Theme.primary
            Accessible.ignored: true
        }
    }

    ColumnLayout {
        anchors.left: parent.left
        anchors.right: parent.right
        spacing: Theme.spacingMedium

        RowLayout {
            Layout.fillWidth: true
            spacing: Theme.spacingSmall

            AppIcon {
                name: "mic"
                color: Theme.primary
            }
            Label {
                objectName: "dictationCardTitle"
                Layout.fillWidth: true
                text: qsTr("Dictation")
                font: Theme.titleMedium
                color: Theme.onSurface
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            Label {
                objectName: "dictationElapsed"
                text: card.elapsedText
                font: Theme.titleMedium
                color: Theme.onSurface
                Accessible.name: qsTr("Elapsed %1").arg(text)
            }
        }

        Item {
            objectName: "dictation-capture-status-region"
            Layout.fillWidth: true
            Layout.preferredHeight: 40

            Label {
                objectName: "dictationStatusText"
                anchors.fill: parent
                text: card.statusText
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                font: Theme.bodyMedium
                color: Theme.onSurfaceVariant
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }

        Item {
            objectName: "dictation-live-preview-region"
            Layout.fillWidth: true
            Layout.preferredHeight: 52

            Item {
                id: preview

                // Shown again on every change, as the snack bar does, so a
                // screen reader announces the words as they come.
                function announce() {
                    preview.visible = false
                    preview.visible = Qt.binding(() => card.previewVisible)
                }

                objectName: "dictation-live-preview-visibility"
                anchors.fill: parent
                visible: card.previewVisible
                Accessible.role: Accessible.AlertMessage
                Accessible.name: qsTr("Live transcript")
                Accessible.description: partial.text

                Label {
                    id: partial

                    objectName: "dictation-partial-text"
                    anchors.fill: parent
                    text: card.partialText
                    onTextChanged: if (preview.visible) preview.announce()
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    maximumLineCount: 2
                    elide: Text.ElideRight
                    font.family: Theme.bodyLarge.family
                    font.pixelSize: Theme.bodyLarge.pixelSize
                    font.italic: true
                    color: Theme.onSurfaceVariant
                    Accessible.ignored: true
                }
            }
        }

        Label {
            id: editorLabel
            Layout.fillWidth: true
            text: qsTr("Clinician-authored note")
            font: Theme.labelLarge
            color: Theme.onSurfaceVariant
            Accessible.ignored: true
        }

        ScrollView {
            id: editorScroll

            readonly property real lineHeight: editorMetrics.lineSpacing

            Layout.fillWidth: true
            Layout.preferredHeight: Math.min(Math.max(editor.implicitHeight, lineHeight * 8 + editor.topPadding + editor.bottomPadding),
                                             lineHeight * 18 + editor.topPadding + editor.bottomPadding)

            FontMetrics {
                id: editorMetrics
                font: Theme.bodyLarge
            }

            OutlinedTextArea {
                id: editor

                objectName: "dictation-note-editor"
                minimumLines: 8
                readOnly: card.editorReadOnly
                Accessible.name: editorLabel.text
                Component.onCompleted: root.replaceEditorText(card.editorText)
                onTextChanged: card.editText(editor.text)
            }
        }

        DictationConfidenceHighlighter {
            document: editor.textDocument
            ranges: card.confidenceMarks
            color: Theme.error
            composing: editor.inputMethodComposing
        }

        Repeater {
            model: card.notices

            delegate: RowLayout {
                id: noticeLine

                required property var modelData

                objectName: modelData.key
                Layout.fillWidth: true
                spacing: Theme.spacingSmall

                Notice {
                    Layout.fillWidth: true
                    iconName: noticeLine.modelData.icon
                    text: noticeLine.modelData.text
                    error: noticeLine.modelData.error
                }
                TextButton {
                    objectName: visible ? "dictationRetryDraftSave" : ""
                    visible: noticeLine.modelData.key === "dictation-draft-save-error"
                    text: qsTr("Retry draft save")
                    iconName: "refresh"
                    enabled: !card.busy
                    onClicked: card.retryDraftSave()
                }
            }
        }

        ColumnLayout {
            id: reviews

            objectName: "dictationConfidenceReviews"
            Layout.fillWidth: true
            visible: card.confidenceMarks.length > 0
            spacing: 0

            Repeater {
                model: card.confidenceMarks

                // One line each; a long context is cut on screen but read whole.
                delegate: TextButton {
                    required property var modelData

                    objectName: "dictation-confidence-review-" + modelData.id
                    Layout.fillWidth: true
                    Layout.maximumWidth: implicitWidth
                    text: modelData.label
                    enabled: card.confidenceReviewEnabled
                    onClicked: root.reviewWord(modelData)
                }
            }
        }

        Label {
            objectName: "dictationAppliedFormattingHeading"
            Layout.fillWidth: true
            visible: card.formattingChips.length > 0
            text: qsTr("Applied formatting")
            font: Theme.titleSmall
            color: Theme.onSurface
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }

        Flow {
            objectName: "dictationAppliedFormatting"
            Layout.fillWidth: true
            visible: card.formattingChips.length > 0
            spacing: Theme.spacingSmall

            Repeater {
                model: card.formattingChips

                delegate: Rectangle {
                    id: chip

                    required property var modelData

                    objectName: "dictationFormattingChip"
                    implicitWidth: chipRow.implicitWidth + 2 * Theme.spacingSmall
                    implicitHeight: Math.max(32, chipRow.implicitHeight)
                    width: implicitWidth
                    height: implicitHeight
                    radius: Theme.cornerExtraSmall
                    color: "transparent"
                    border.color: Theme.outline
                    border.width: Theme.outlineWidth
                    Accessible.role: Accessible.StaticText
                    Accessible.name: modelData.label

                    RowLayout {
                        id: chipRow

                        anchors.verticalCenter: parent.verticalCenter
                        x: Theme.spacingSmall
                        spacing: Theme.spacingXSmall

                        AppIcon {
                            name: chip.modelData.gap ? "warning" : "article"
                            size: 18
                        }
                        Label {
                            text: chip.modelData.label
                            textFormat: Text.PlainText
                            font: Theme.labelLarge
                            color: Theme.onSurface
                            Accessible.ignored: true
                        }
                        IconButton {
                            objectName: "dictationRestoreCue"
                            visible: chip.modelData.revertible
                            iconName: "replay"
                            name: qsTr("Restore spoken cue words")
                            onActivated: card.revertCue(chip.modelData.id)
                        }
                    }
                }
            }
        }

        DictationReviewSignPanel {
            Layout.fillWidth: true
            visible: card.inReview
            card: card
        }

        // Right-aligned, wrapping when the card is narrow; in reading order
        // for the keyboard.
        Item {
            Layout.fillWidth: true
            implicitHeight: actions.implicitHeight

        Flow {
            id: actions

            readonly property real naturalWidth: {
                let total = 0
                let shown = 0
                for (let i = 0; i < actions.children.length; ++i) {
                    const child = actions.children[i]
                    if (child.visible && child.implicitWidth > 0) {
                        total += child.implicitWidth
                        ++shown
                    }
                }
                return total + Math.max(0, shown - 1) * actions.spacing
            }

            objectName: "dictationActions"
            anchors.right: parent.right
            width: Math.min(parent.width, naturalWidth)
            spacing: Theme.spacingSmall

            ProgressIndicator {
                objectName: "dictationBusy"
                visible: root.shownButtons.spinner === true
                size: 24
                name: qsTr("Working")
            }
            OutlinedButton {
                objectName: "dictationReviewAndSign"
                visible: root.shownButtons.reviewAndSign === true
                text: qsTr("Review and sign")
                onClicked: card.reviewAndSign()
            }
            FilledButton {
                objectName: "dictationStart"
                visible: root.shownButtons.start === true
                text: qsTr("Start dictation")
                iconName: "mic"
                onClicked: card.startDictation()
            }
            OutlinedButton {
                objectName: "dictationPause"
                visible: root.shownButtons.pause === true
                text: qsTr("Pause")
                onClicked: card.pause()
            }
            OutlinedButton {
                objectName: "dictationResume"
                visible: root.shownButtons.resume === true
                text: qsTr("Resume")
                iconName: "mic"
                onClicked: card.resume()
            }
            OutlinedButton {
                objectName: "dictationRetryCapture"
                visible: root.shownButtons.resumeDictation === true || root.shownButtons.retryStart === true
                text: root.shownButtons.resumeDictation === true ? qsTr("Resume dictation") : qsTr("Retry start")
                iconName: "refresh"
                onClicked: card.retryCapture()
            }
            FilledButton {
                objectName: "dictationEnd"
                visible: root.shownButtons.endDictation === true
                text: qsTr("End dictation and review")
                iconName: card.status === "capturing" || card.status === "reconnecting" ? "stop" : ""
                onClicked: card.confirmFinish()
            }
            FilledButton {
                objectName: "dictationSign"
                visible: root.shownButtons.sign === true
                text: qsTr("Sign note")
                enabled: card.signEnabled
                onClicked: card.sign()
            }
        }
        }
    }
}
