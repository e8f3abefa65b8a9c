import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui
import NolderParvex.Notes

// One section of the note: its own field while editing (a line per entry
// for list sections), else what it holds. A section without content shows
// nothing outside edit mode.
Pane {
    id: card

    required property string sectionKey
    required property var value
    required property bool isEditing
    required property string displayName
    required property bool listSection

    // The section's new value; null removes it.
    signal valueEdited(var value)

    objectName: "noteSectionEditor-" + card.sectionKey
    visible: card.isEditing || sectionModel.hasValue
    padding: Theme.spacingMedium
    background: Rectangle {
        color: Theme.cardColor
        radius: Theme.cornerExtraSmall
        border.color: Theme.outlineVariant
        border.width: 1
    }

    NoteSectionEditorModel {
        id: sectionModel
        displayName: card.displayName
        listSection: card.listSection
        sectionKey: card.sectionKey
        value: card.value
        isEditing: card.isEditing
        onControllerTextReplaced: text => UiHelpers.syncTextController(field, text)
        onValueEdited: value => card.valueEdited(value)
    }

    ColumnLayout {
        width: card.availableWidth
        spacing: Theme.spacingSmall

        RowLayout {
            Layout.fillWidth: true
            spacing: Theme.spacingSmall

            Label {
                objectName: "noteSectionLabel"
                Layout.fillWidth: true
                text: sectionModel.label
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: Qt.font({
                    family: Theme.titleSmall.family,
                    pixelSize: Theme.titleSmall.pixelSize,
                    weight: Font.DemiBold
                })
                color: Theme.onSurface
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            IconButton {
                objectName: "noteSectionClear"
                visible: card.isEditing && sectionModel.hasValue
                iconName: "close"
                name: qsTr("Clear section") + " " + sectionModel.label
                toolTipText: qsTr("Clear section")
                onActivated: sectionModel.clear()
            }
        }

        OutlinedTextArea {
            id: field

            objectName: "noteSectionField"
            Layout.fillWidth: true
            visible: card.isEditing
            placeholderText: sectionModel.placeholder
            Accessible.name: sectionModel.label
            Accessible.description: placeholderText
            Component.onCompleted: UiHelpers.syncTextController(field, sectionModel.controllerText)
            onTextChanged: sectionModel.edit(field.text)
        }

        NoteReadOnlyText {
            objectName: "noteSectionText"
            Layout.fillWidth: true
            visible: !card.isEditing && sectionModel.readOnlyText.length > 0
            text: sectionModel.readOnlyText
        }

        Label {
            objectName: "noteSectionEmpty"
            Layout.fillWidth: true
            visible: !card.isEditing && sectionModel.readOnlyText.length === 0
            text: qsTr("No data provided")
            font: Theme.bodySmall
            color: Theme.onSurfaceVariant
            Accessible.name: text
        }
    }
}
