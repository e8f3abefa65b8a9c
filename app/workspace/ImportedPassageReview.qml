import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui
import NolderParvex.Workspace

// The card in which the clinician places the passages a converted note kept:
// for each, how to use it and into which clinical section it goes, then one
// save for all of them.
Pane {
    id: card

    required property ImportedPassageReviewModel model

    padding: Theme.spacingMedium
    background: Rectangle {
        color: Theme.cardColor
        border.color: Theme.outlineVariant
        radius: Theme.cornerExtraSmall
    }

    ColumnLayout {
        anchors.left: parent.left
        anchors.right: parent.right
        spacing: Theme.spacingMedium

        Label {
            objectName: "importReviewTitle"
            Layout.fillWidth: true
            text: qsTr("Place your retained text")
            font: Theme.titleMedium
            color: Theme.onSurface
            wrapMode: Text.Wrap
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        Label {
            objectName: "importReviewInstruction"
            Layout.fillWidth: true
            text: qsTr("Choose where each passage belongs. Keep it as written, revise it, or deliberately omit it. Your original draft is retained with your review.")
            font: Theme.bodyMedium
            color: Theme.onSurfaceVariant
            wrapMode: Text.Wrap
        }

        Repeater {
            model: card.model

            delegate: ColumnLayout {
                id: passage

                required property int index
                required property string passageId
                required property string title
                required property string retainedText
                required property int disposition
                required property string revisionText
                required property int sectionIndex
                required property var sectionLabels
                required property bool showsRetainedText
                required property bool showsOmissionNotice
                required property bool showsRevision
                required property bool showsSection
                required property bool editable
                required property var dispositionLabels

                objectName: "import-passage-" + passageId
                Layout.fillWidth: true
                spacing: Theme.spacingSmall

                Label {
                    objectName: passage.objectName + "-title"
                    Layout.fillWidth: true
                    text: passage.title
                    textFormat: Text.PlainText
                    font: Theme.titleSmall
                    color: Theme.onSurface
                    wrapMode: Text.Wrap
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }

                Label {
                    text: qsTr("How to use this passage")
                    font: Theme.labelMedium
                    color: Theme.onSurfaceVariant
                }
                ComboBox {
                    objectName: "import-disposition-" + passage.passageId
                    font: Theme.bodyLarge
                    Layout.fillWidth: true
                    model: passage.dispositionLabels
                    currentIndex: passage.disposition
                    enabled: passage.editable
                    Accessible.name: qsTr("How to use this passage")
                    onActivated: index => card.model.chooseDisposition(passage.index, index)
                }

                Rectangle {
                    objectName: passage.objectName + "-retained"
                    Layout.fillWidth: true
                    visible: passage.showsRetainedText
                    implicitHeight: retained.implicitHeight + 2 * Theme.spacingSmall
                    color: "transparent"
                    border.color: Theme.outline
                    radius: Theme.cornerExtraSmall

                    ReadOnlyText {
                        id: retained

                        objectName: passage.objectName + "-retainedText"
                        anchors.fill: parent
                        anchors.margins: Theme.spacingSmall
                        text: passage.retainedText
                    }
                }
                Label {
                    objectName: passage.objectName + "-omission"
                    Layout.fillWidth: true
                    visible: passage.showsOmissionNotice
                    text: qsTr("This passage will stay in the original draft history and will be omitted from the current note.")
                    font: Theme.bodyMedium
                    color: Theme.onSurfaceVariant
                    wrapMode: Text.Wrap
                }

                ExpandableTile {
                    objectName: passage.objectName + "-original"
                    Layout.fillWidth: true
                    visible: passage.showsRevision
                    title: qsTr("Original retained text")
                    titleFont: Theme.labelLarge

                    ReadOnlyText {
                        objectName: passage.objectName + "-originalText"
                        Layout.fillWidth: true
                        text: passage.retainedText
                    }
                }
                ScrollView {
                    Layout.fillWidth: true
                    Layout.preferredHeight: Math.min(Math.max(revision.implicitHeight, 2 * revision.lineHeight + 16),
                                                     8 * revision.lineHeight + 16)
                    visible: passage.showsRevision
                    // The text wraps at the box's width instead of widening it.
                    contentWidth: availableWidth

                    TextArea {
                        id: revision

                        readonly property real lineHeight: fontMetrics.lineSpacing

                        objectName: "import-text-" + passage.passageId
                        cursorDelegate: TextCursor {}
                        text: passage.revisionText
                        textFormat: TextEdit.PlainText
                        readOnly: !passage.editable
                        wrapMode: TextEdit.Wrap
                        font: Theme.bodyMedium
                        Accessible.name: qsTr("Revised passage")
                        onTextChanged: () => card.model.editRevision(passage.index, revision.text)

                        FontMetrics {
                            id: fontMetrics

                            font: revision.font
                        }
                    }
                }

                Label {
                    Layout.fillWidth: true
                    visible: passage.showsSection
                    text: qsTr("Clinical section")
                    font: Theme.labelMedium
                    color: Theme.onSurfaceVariant
                }
                ComboBox {
                    objectName: "import-section-" + passage.passageId
                    font: Theme.bodyLarge
                    Layout.fillWidth: true
                    visible: passage.showsSection
                    model: passage.sectionLabels
                    currentIndex: passage.sectionIndex
                    displayText: currentIndex >= 0 ? currentText : ""
                    enabled: passage.editable
                    Accessible.name: qsTr("Clinical section")
                    popup.height: Math.min(popup.contentItem.implicitHeight + popup.topPadding + popup.bottomPadding, 320)
                    onActivated: index => card.model.chooseSection(passage.index, index)
                }
            }
        }

        FilledButton {
            objectName: "save-import-review"
            iconName: "check_circle"
            text: qsTr("Save reviewed sections")
            enabled: card.model.canSave
            onClicked: card.model.save()
        }
    }
}
