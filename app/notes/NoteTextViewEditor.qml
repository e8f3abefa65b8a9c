import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui
import NolderParvex.Notes

// The note's narrative: read-only text, or in edit mode one field for the
// whole note, reported whole on every change.
Pane {
    id: card

    required property string text
    required property bool isEditing
    required property bool hasUnsavedChanges

    signal textEdited(string text)

    objectName: "noteTextViewEditor"
    padding: Theme.spacingLarge
    background: Rectangle {
        color: Theme.cardColor
        radius: Theme.cornerExtraSmall
        border.color: Theme.outlineVariant
        border.width: 1
    }

    NoteTextViewEditorModel {
        id: editorModel
        text: card.text
        isEditing: card.isEditing
        onControllerTextReplaced: text => UiHelpers.syncTextController(field, text)
        onEdited: text => card.textEdited(text)
    }

    ColumnLayout {
        width: card.availableWidth
        spacing: Theme.spacingMedium

        RowLayout {
            Layout.fillWidth: true
            spacing: Theme.spacingSmall

            Label {
                objectName: "noteNarrativeHeading"
                Layout.fillWidth: true
                text: card.isEditing ? qsTr("Edit Note Narrative") : qsTr("Note Narrative")
                font: Theme.titleMedium
                color: Theme.onSurface
                wrapMode: Text.Wrap
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            Rectangle {
                objectName: "noteUnsavedChip"
                visible: card.isEditing && card.hasUnsavedChanges
                implicitWidth: unsavedLabel.implicitWidth + 2 * Theme.spacingSmall
                implicitHeight: unsavedLabel.implicitHeight + Theme.spacingXSmall
                radius: Theme.cornerExtraSmall
                color: Theme.tertiaryContainer
                Accessible.role: Accessible.StaticText
                Accessible.name: unsavedLabel.text

                Label {
                    id: unsavedLabel

                    anchors.centerIn: parent
                    text: qsTr("Unsaved")
                    font: Theme.labelMedium
                    color: Theme.onTertiaryContainer
                    Accessible.ignored: true
                }
            }
        }

        OutlinedTextArea {
            id: field

            objectName: "noteNarrativeField"
            Layout.fillWidth: true
            visible: card.isEditing
            minimumLines: 10
            placeholderText: qsTr("Edit the full note narrative here. Each section should begin with an uppercase heading followed by a colon.")
            Accessible.name: qsTr("Note narrative")
            Accessible.description: placeholderText
            Component.onCompleted: UiHelpers.syncTextController(field, editorModel.controllerText)
            onTextChanged: editorModel.edit(field.text)
        }

        NoteReadOnlyText {
            objectName: "noteNarrativeText"
            Layout.fillWidth: true
            visible: !card.isEditing && card.text.length > 0
            text: card.text
        }

        Label {
            objectName: "noteNarrativeEmpty"
            Layout.fillWidth: true
            visible: !card.isEditing && card.text.length === 0
            text: qsTr("No content available")
            font: Theme.bodyMedium
            color: Theme.onSurfaceVariant
            Accessible.name: text
        }
    }
}
