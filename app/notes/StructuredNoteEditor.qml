pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui
import NolderParvex.Notes

// The note itself: who and what it is, the editor's error, the narrative and,
// while editing, one card per section. "Refresh" (also F5) loads the note
// again; it is not offered while there are unsaved changes, which a reload
// would throw away.
Item {
    id: editor

    required property var note
    required property var patient

    objectName: "structuredNoteEditor"

    StructuredNoteEditorModel {
        id: editorModel
        objectName: "structuredNoteEditorModel"
        note: editor.note
        patient: editor.patient
    }

    Shortcut {
        sequences: ["F5", "Ctrl+R"]
        enabled: editorModel.refreshOffered && !editorModel.refreshing && !editorModel.isLoading
        onActivated: editorModel.refresh()
    }

    ProgressIndicator {
        objectName: "structuredNoteLoading"
        anchors.centerIn: parent
        visible: editorModel.isLoading && !editorModel.refreshing
        name: qsTr("Loading note")
    }

    PageScrollView {
        id: scroll

        objectName: "structuredNoteScroll"
        anchors.fill: parent
        visible: !editorModel.isLoading || editorModel.refreshing
        contentHeight: body.implicitHeight + 2 * Theme.spacingLarge
        // Scrolls even when everything fits, as a refresh gesture would.
        ScrollBar.vertical.policy: ScrollBar.AlwaysOn

        ColumnLayout {
            id: body

            x: Theme.spacingLarge
            y: Theme.spacingLarge
            width: Math.max(0, scroll.availableWidth - 2 * Theme.spacingLarge)
            spacing: Theme.spacingMedium

            RowLayout {
                Layout.fillWidth: true
                visible: editorModel.refreshOffered || editorModel.refreshing

                ProgressBar {
                    objectName: "structuredNoteRefreshing"
                    Layout.fillWidth: true
                    visible: editorModel.refreshing
                    indeterminate: true
                    Accessible.name: qsTr("Refreshing note")
                }
                Item {
                    Layout.fillWidth: true
                    visible: !editorModel.refreshing
                }
                TextButton {
                    objectName: "structuredNoteRefresh"
                    iconName: "refresh"
                    text: qsTr("Refresh")
                    enabled: editorModel.refreshOffered && !editorModel.refreshing
                    onClicked: editorModel.refresh()
                }
            }

            NoteMetadataHeader {
                Layout.fillWidth: true
                note: editor.note
                patient: editor.patient
                createdAt: editorModel.createdAt
                updatedAt: editorModel.updatedAt
            }

            NoteErrorBanner {
                Layout.fillWidth: true
                visible: editorModel.errorMessage.length > 0
                message: editorModel.errorMessage
            }

            NoteTextViewEditor {
                Layout.fillWidth: true
                text: editorModel.text
                isEditing: editorModel.isEditing
                hasUnsavedChanges: editorModel.hasUnsavedChanges
                onTextEdited: text => editorModel.updateEditorText(text)
            }

            Repeater {
                model: editorModel.sections

                NoteSectionEditor {
                    id: sectionCard

                    Layout.fillWidth: true
                    isEditing: editorModel.isEditing
                    onValueEdited: value => editorModel.updateField(sectionCard.sectionKey, value)
                }
            }
        }
    }
}
