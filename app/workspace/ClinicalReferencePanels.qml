import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui
import NolderParvex.Workspace

// The patient's earlier signed notes beside the note being written: their
// history by category and the notes themselves, read only. Expanding
// either panel loads the first page.
ColumnLayout {
    id: panels

    required property ClinicalReferencePanelsModel model

    spacing: Theme.spacingMedium

    component StatusItems: ColumnLayout {
        id: statusItems

        required property string panelName
        required property ClinicalReferencePanelsModel panelsModel

        Layout.fillWidth: true
        spacing: Theme.spacingSmall
        visible: statusItems.panelsModel.status !== "none"

        ProgressBar {
            objectName: statusItems.panelName + "Progress"
            Layout.fillWidth: true
            visible: statusItems.panelsModel.status === "loading"
            indeterminate: true
            Accessible.name: qsTr("Loading notes…")
        }
        Label {
            objectName: statusItems.panelName + "Status"
            Layout.fillWidth: true
            visible: text.length > 0
            text: statusItems.panelsModel.statusText
            font: Theme.bodyMedium
            color: statusItems.panelsModel.status === "failed" ? Theme.error : Theme.onSurfaceVariant
            wrapMode: Text.Wrap
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        OutlinedButton {
            objectName: statusItems.panelName + "Retry"
            visible: statusItems.panelsModel.status === "failed"
            text: qsTr("Try again")
            onClicked: statusItems.panelsModel.retry()
        }
        OutlinedButton {
            objectName: statusItems.panelName + "LoadEarlier"
            visible: statusItems.panelsModel.status === "earlier"
            text: qsTr("Load earlier notes")
            onClicked: statusItems.panelsModel.loadEarlier()
        }
    }

    component DatedText: ColumnLayout {
        id: dated

        required property string dateText
        required property string bodyText

        Layout.fillWidth: true
        spacing: Theme.spacingXXSmall

        Label {
            Layout.fillWidth: true
            text: dated.dateText
            textFormat: Text.PlainText
            font: Theme.labelMedium
            color: Theme.onSurfaceVariant
        }
        ReadOnlyText {
            Layout.fillWidth: true
            text: dated.bodyText
        }
    }

    component NoteGroup: ExpandableTile {
        id: group

        required property ClinicalNotesListModel notes
        required property string emptyText

        Layout.fillWidth: true

        Label {
            objectName: group.objectName + "Empty"
            Layout.fillWidth: true
            visible: text.length > 0
            text: group.emptyText
            font: Theme.bodyMedium
            color: Theme.onSurfaceVariant
        }
        Repeater {
            model: group.notes

            ExpandableTile {
                id: note

                required property string noteId
                required property string heading
                required property string noteText

                objectName: "previous-note-" + noteId
                Layout.fillWidth: true
                title: heading
                titleFont: Theme.bodyLarge

                Label {
                    text: qsTr("Read only")
                    font: Theme.labelSmall
                    color: Theme.onSurfaceVariant
                }
                ReadOnlyText {
                    objectName: note.objectName + "Text"
                    Layout.fillWidth: true
                    text: note.noteText
                }
            }
        }
    }

    Pane {
        Layout.fillWidth: true
        padding: Theme.spacingSmall
        background: Rectangle {
            color: Theme.cardColor
            border.color: Theme.outlineVariant
            radius: Theme.cornerExtraSmall
        }

        ExpandableTile {
            objectName: "clinical-history-panel"
            anchors.left: parent.left
            anchors.right: parent.right
            title: qsTr("History")
            titleFont: Theme.titleMedium
            onToggled: expanded => panels.model.panelExpanded(expanded)

            Repeater {
                model: panels.model.showsContent ? panels.model.historySections : []

                ColumnLayout {
                    id: section

                    required property var modelData

                    objectName: "history-" + modelData.category
                    Layout.fillWidth: true
                    spacing: Theme.spacingXSmall

                    Label {
                        Layout.fillWidth: true
                        text: section.modelData.title
                        font: Theme.titleSmall
                        color: Theme.onSurface
                        Accessible.role: Accessible.Heading
                        Accessible.name: text
                    }
                    Label {
                        objectName: section.objectName + "-empty"
                        Layout.fillWidth: true
                        visible: text.length > 0
                        text: section.modelData.emptyText
                        font: Theme.bodyMedium
                        color: Theme.onSurfaceVariant
                    }
                    Repeater {
                        model: section.modelData.entries

                        DatedText {
                            required property var modelData
                            required property int index

                            objectName: "history-" + modelData.category + "-entry-" + index
                            dateText: modelData.dateText
                            bodyText: modelData.text
                        }
                    }
                }
            }
            StatusItems {
                panelName: "history"
                panelsModel: panels.model
            }
        }
    }

    Pane {
        Layout.fillWidth: true
        padding: Theme.spacingSmall
        background: Rectangle {
            color: Theme.cardColor
            border.color: Theme.outlineVariant
            radius: Theme.cornerExtraSmall
        }

        ExpandableTile {
            objectName: "previous-clinical-notes-panel"
            anchors.left: parent.left
            anchors.right: parent.right
            title: qsTr("Previous notes")
            titleFont: Theme.titleMedium
            onToggled: expanded => panels.model.panelExpanded(expanded)

            NoteGroup {
                objectName: "previous-notes-mine"
                visible: panels.model.showsContent
                title: qsTr("Notes from me")
                notes: panels.model.myNotes
                emptyText: panels.model.myNotesEmptyText
            }
            NoteGroup {
                objectName: "previous-notes-team"
                visible: panels.model.showsContent
                title: qsTr("Notes from care team")
                notes: panels.model.teamNotes
                emptyText: panels.model.teamNotesEmptyText
            }
            StatusItems {
                panelName: "previousNotes"
                panelsModel: panels.model
            }
        }
    }
}
