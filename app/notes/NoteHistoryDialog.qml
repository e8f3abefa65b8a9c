pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui
import NolderParvex.Notes

// The stored versions of one note: the list on the left, the preview of the
// version chosen on the right, and the revert of a version after a
// question. Shown through the navigator, which hands its `result` to the
// note's screen: true once a version was restored (the screen reloads the
// note), nothing when it was closed any other way.
ModalDialog {
    id: dialog

    // The NoteHistoryModel, owned by the export handler that opened this.
    property NoteHistoryModel model: null
    property var result: undefined

    objectName: "noteHistoryDialog"
    namePrefix: "noteHistory"
    title: qsTr("Note Version History")
    width: Math.max((parent ? parent.width : 1000) * 0.9, 240)
    height: Math.max((parent ? parent.height : 800) * 0.8, 240)
    initialFocusItem: closeButton
    onCancelRequested: dialog.close()
    onAboutToHide: {
        if (dialog.model)
            dialog.model.dismiss()
    }

    Connections {
        target: dialog.model
        function onReverted() {
            dialog.result = true
            dialog.close()
        }
    }

    headerActions: [
        IconButton {
            id: closeButton
            objectName: "noteHistoryClose"
            iconName: "close"
            name: qsTr("Close version history")
            onActivated: dialog.close()
        }
    ]

    Item {
        Layout.fillWidth: true
        Layout.preferredHeight: dialog.bodyScrollView.availableHeight

        ProgressIndicator {
            objectName: "noteHistoryLoading"
            anchors.centerIn: parent
            visible: dialog.model !== null && dialog.model.loading
            name: qsTr("Loading version history")
        }

        ColumnLayout {
            objectName: "noteHistoryErrorView"
            anchors.centerIn: parent
            width: Math.min(parent.width, 560)
            visible: dialog.model !== null && !dialog.model.loading && dialog.model.errorText.length > 0
            spacing: Theme.spacingMedium

            Label {
                objectName: "noteHistoryError"
                Layout.fillWidth: true
                text: qsTr("Error: %1").arg(dialog.model ? dialog.model.errorText : "")
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                font: Theme.bodyLarge
                color: Theme.error
                Accessible.role: Accessible.AlertMessage
                Accessible.name: text
            }
            FilledButton {
                objectName: "noteHistoryRetry"
                Layout.alignment: Qt.AlignHCenter
                text: qsTr("Retry")
                iconName: "refresh"
                onClicked: dialog.model.load()
            }
        }

        Label {
            objectName: "noteHistoryEmpty"
            anchors.centerIn: parent
            visible: dialog.model !== null && !dialog.model.loading && dialog.model.errorText.length === 0
                     && dialog.model.versions.length === 0
            text: qsTr("No history available for this note.")
            textFormat: Text.PlainText
            font: Theme.bodyLarge
            color: Theme.onSurface
        }

        RowLayout {
            objectName: "noteHistoryColumns"
            anchors.fill: parent
            visible: dialog.model !== null && !dialog.model.loading && dialog.model.errorText.length === 0
                     && dialog.model.versions.length > 0
            spacing: Theme.spacingLarge

            ColumnLayout {
                Layout.preferredWidth: parent.width / 3
                Layout.maximumWidth: parent.width / 3
                Layout.fillHeight: true
                spacing: Theme.spacingSmall

                Label {
                    text: qsTr("Versions")
                    font: Theme.titleMedium
                    color: Theme.onSurface
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }

                PageScrollView {
                    id: versionScroll
                    objectName: "noteHistoryVersions"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    contentHeight: versionColumn.implicitHeight

                    ColumnLayout {
                        id: versionColumn
                        width: versionScroll.availableWidth
                        spacing: Theme.spacingSmall

                        Repeater {
                            model: dialog.model ? dialog.model.versions : []

                            delegate: Rectangle {
                                id: card

                                required property var modelData
                                required property int index

                                objectName: "noteHistoryVersion_" + index
                                Layout.fillWidth: true
                                implicitHeight: cardColumn.implicitHeight + 2 * Theme.spacingMedium
                                radius: Theme.cornerExtraSmall
                                color: Theme.cardColor
                                border.width: 1
                                border.color: Theme.outlineVariant

                                RowLayout {
                                    anchors.fill: parent
                                    anchors.margins: Theme.spacingMedium
                                    spacing: Theme.spacingSmall

                                    ColumnLayout {
                                        id: cardColumn
                                        Layout.fillWidth: true
                                        spacing: Theme.spacingXXSmall

                                        Label {
                                            objectName: card.objectName + "Title"
                                            Layout.fillWidth: true
                                            text: card.modelData.title
                                            textFormat: Text.PlainText
                                            wrapMode: Text.Wrap
                                            font: Theme.titleSmall
                                            color: Theme.onSurface
                                        }
                                        Label {
                                            objectName: card.objectName + "Number"
                                            Layout.fillWidth: true
                                            text: card.modelData.versionText
                                            textFormat: Text.PlainText
                                            font: Theme.bodySmall
                                            color: Theme.onSurfaceVariant
                                        }
                                        Label {
                                            objectName: card.objectName + "Created"
                                            Layout.fillWidth: true
                                            text: card.modelData.createdText
                                            textFormat: Text.PlainText
                                            wrapMode: Text.Wrap
                                            font: Theme.bodySmall
                                            color: Theme.onSurfaceVariant
                                        }
                                        Label {
                                            objectName: card.objectName + "Editor"
                                            Layout.fillWidth: true
                                            text: card.modelData.editorText
                                            textFormat: Text.PlainText
                                            wrapMode: Text.Wrap
                                            font: Theme.bodySmall
                                            color: Theme.onSurfaceVariant
                                        }
                                    }

                                    IconButton {
                                        id: menuButton
                                        objectName: card.objectName + "Menu"
                                        Layout.alignment: Qt.AlignTop
                                        iconName: "menu"
                                        name: qsTr("Actions for %1").arg(card.modelData.title)
                                        enabled: card.modelData.actionable
                                        onActivated: actions.open()

                                        Menu {
                                            id: actions
                                            objectName: card.objectName + "Actions"
                                            y: menuButton.height

                                            MenuItem {
                                                objectName: card.objectName + "View"
                                                font: Theme.bodyLarge
                                                text: qsTr("View")
                                                Accessible.name: text
                                                onTriggered: dialog.model.viewVersion(card.modelData.version)
                                            }
                                            MenuItem {
                                                objectName: card.objectName + "Revert"
                                                font: Theme.bodyLarge
                                                text: qsTr("Revert to this version")
                                                Accessible.name: text
                                                enabled: !dialog.model.reverting
                                                onTriggered: dialog.model.requestRevert(card.modelData.version)
                                            }
                                        }
                                    }
                                }
                            }
                        }
                    }
                }
            }

            ColumnLayout {
                Layout.fillWidth: true
                Layout.fillHeight: true
                spacing: Theme.spacingSmall

                Label {
                    text: qsTr("Version Preview")
                    font: Theme.titleMedium
                    color: Theme.onSurface
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }

                Label {
                    objectName: "noteHistoryNoPreview"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    visible: dialog.model !== null && !dialog.model.hasPreview
                    text: qsTr("Select a version to preview")
                    textFormat: Text.PlainText
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    font: Theme.bodyLarge
                    color: Theme.onSurfaceVariant
                }

                PageScrollView {
                    id: previewScroll
                    objectName: "noteHistoryPreview"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    visible: dialog.model !== null && dialog.model.hasPreview
                    contentHeight: previewColumn.implicitHeight

                    ColumnLayout {
                        id: previewColumn
                        width: previewScroll.availableWidth
                        spacing: Theme.spacingSmall

                        Rectangle {
                            Layout.fillWidth: true
                            implicitHeight: summary.implicitHeight + 2 * Theme.spacingMedium
                            radius: Theme.cornerExtraSmall
                            color: Theme.surfaceVariant

                            ColumnLayout {
                                id: summary
                                anchors.fill: parent
                                anchors.margins: Theme.spacingMedium
                                spacing: Theme.spacingXXSmall

                                Label {
                                    objectName: "noteHistoryPreviewVersion"
                                    Layout.fillWidth: true
                                    text: dialog.model ? dialog.model.previewVersionText : ""
                                    textFormat: Text.PlainText
                                    font: Theme.titleSmall
                                    color: Theme.onSurfaceVariant
                                }
                                Label {
                                    objectName: "noteHistoryPreviewCreated"
                                    Layout.fillWidth: true
                                    text: dialog.model ? dialog.model.previewCreatedText : ""
                                    textFormat: Text.PlainText
                                    wrapMode: Text.Wrap
                                    font: Theme.bodySmall
                                    color: Theme.onSurfaceVariant
                                }
                                Label {
                                    objectName: "noteHistoryPreviewEditor"
                                    Layout.fillWidth: true
                                    text: dialog.model ? dialog.model.previewEditorText : ""
                                    textFormat: Text.PlainText
                                    wrapMode: Text.Wrap
                                    font: Theme.bodySmall
                                    color: Theme.onSurfaceVariant
                                }
                            }
                        }

                        Label {
                            objectName: "noteHistoryPreviewNoSections"
                            Layout.fillWidth: true
                            visible: dialog.model !== null && dialog.model.previewSections.length === 0
                            text: qsTr("This version has no sections to show.")
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            font: Theme.bodyMedium
                            color: Theme.onSurfaceVariant
                        }

                        Repeater {
                            objectName: "noteHistoryPreviewSections"
                            model: dialog.model ? dialog.model.previewSections : []

                            delegate: Rectangle {
                                id: section

                                required property var modelData
                                required property int index

                                objectName: "noteHistorySection_" + index
                                Layout.fillWidth: true
                                implicitHeight: sectionColumn.implicitHeight + 2 * Theme.spacingMedium
                                radius: Theme.cornerExtraSmall
                                color: Theme.cardColor
                                border.width: 1
                                border.color: Theme.outlineVariant

                                ColumnLayout {
                                    id: sectionColumn
                                    anchors.fill: parent
                                    anchors.margins: Theme.spacingMedium
                                    spacing: Theme.spacingXSmall

                                    Label {
                                        objectName: section.objectName + "Title"
                                        Layout.fillWidth: true
                                        text: section.modelData.title
                                        textFormat: Text.PlainText
                                        wrapMode: Text.Wrap
                                        font: Theme.titleSmall
                                        color: Theme.onSurface
                                        Accessible.role: Accessible.Heading
                                        Accessible.name: text
                                    }
                                    TextEdit {
                                        id: sectionText
                                        objectName: section.objectName + "Text"
                                        Layout.fillWidth: true
                                        text: section.modelData.text
                                        textFormat: TextEdit.PlainText
                                        readOnly: true
                                        selectByMouse: true
                                        selectByKeyboard: true
                                        activeFocusOnTab: true
                                        wrapMode: TextEdit.Wrap
                                        font: Theme.bodyMedium
                                        color: Theme.onSurface
                                        selectionColor: Theme.primary
                                        selectedTextColor: Theme.onPrimary
                                        Accessible.role: Accessible.EditableText
                                        Accessible.name: section.modelData.title
                                        Accessible.description: text
                                        Accessible.readOnly: true

                                        FocusRing {
                                            target: sectionText
                                            shown: sectionText.activeFocus
                                        }
                                    }
                                }
                            }
                        }
                    }
                }
            }
        }
    }

    ModalDialog {
        objectName: "noteHistoryRevertDialog"
        namePrefix: "noteHistoryRevert"
        title: qsTr("Revert to this version?")
        visible: dialog.visible && dialog.model !== null && dialog.model.pendingRevertVersion >= 0
        initialFocusItem: cancelRevert
        onCancelRequested: dialog.model.cancelRevert()

        Label {
            objectName: "noteHistoryRevertMessage"
            Layout.fillWidth: true
            text: dialog.model ? dialog.model.confirmationText : ""
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: Theme.bodyMedium
            color: Theme.onSurfaceVariant
        }

        actions: [
            TextButton {
                id: cancelRevert
                objectName: "noteHistoryRevertCancel"
                text: qsTr("Cancel")
                onClicked: dialog.model.cancelRevert()
            },
            TextButton {
                id: confirmRevert
                objectName: "noteHistoryRevertConfirm"
                enabled: dialog.model !== null && !dialog.model.reverting
                text: dialog.model !== null && dialog.model.reverting ? "" : qsTr("Revert")
                Accessible.name: qsTr("Revert")
                onClicked: dialog.model.confirmRevert()

                ProgressIndicator {
                    anchors.centerIn: parent
                    size: 20
                    visible: dialog.model !== null && dialog.model.reverting
                    name: qsTr("Reverting")
                }
            }
        ]
    }
}
