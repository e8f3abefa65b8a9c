pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui
import NolderParvex.Patients

// The patient's advance directives: one card per row, "Add" appends an
// active DNR with empty fields and "Remove" takes a card away at once. The
// rows are the model's; whoever holds the model hears every change.
ColumnLayout {
    id: editor

    required property DemographicsRowsModel rows

    objectName: "advanceDirectivesEditor"
    spacing: Theme.spacingSmall

    RowLayout {
        Layout.fillWidth: true

        Label {
            objectName: "advanceDirectivesTitle"
            Layout.fillWidth: true
            text: qsTr("Advance Directives")
            font: Theme.titleMedium
            color: Theme.onSurface
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        TextButton {
            objectName: "advanceDirectivesAddButton"
            text: qsTr("Add")
            iconName: "add_circle"
            Accessible.name: qsTr("Add advance directive")
            onClicked: editor.rows.add()
        }
    }

    Repeater {
        model: editor.rows

        delegate: Rectangle {
            id: card

            required property int index
            required property var fields
            required property var typeOptions
            required property int typeIndex
            required property var statusOptions
            required property int statusIndex

            readonly property string namePrefix: "directive" + card.index

            objectName: card.namePrefix
            Layout.fillWidth: true
            implicitHeight: cardColumn.implicitHeight + 2 * Theme.spacingMedium
            radius: Theme.cornerExtraSmall
            color: Theme.cardColor
            border.width: Theme.outlineWidth
            border.color: Theme.outlineVariant
            Accessible.role: Accessible.Grouping
            Accessible.name: qsTr("Advance directive %1").arg(card.index + 1)

            GridLayout {
                id: cardColumn
                x: Theme.spacingMedium
                y: Theme.spacingMedium
                width: card.width - 2 * Theme.spacingMedium
                columns: 2
                columnSpacing: Theme.spacingMedium
                rowSpacing: Theme.spacingSmall

                AppDropdown {
                    objectName: card.namePrefix + "Type"
                    Layout.fillWidth: true
                    label: qsTr("Type")
                    model: card.typeOptions
                    currentIndex: card.typeIndex
                    onActivated: index => editor.rows.chooseType(card.index, index)
                }
                AppDropdown {
                    objectName: card.namePrefix + "Status"
                    Layout.fillWidth: true
                    label: qsTr("Status")
                    model: card.statusOptions
                    currentIndex: card.statusIndex
                    onActivated: index => editor.rows.chooseStatus(card.index, index)
                }
                LabelledTextField {
                    objectName: card.namePrefix + "DocumentUrl"
                    Layout.fillWidth: true
                    Layout.columnSpan: 2
                    label: qsTr("Document URL")
                    text: card.fields.document_url
                    onTextEdited: value => editor.rows.setText(card.index, "document_url", value)
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    Layout.columnSpan: 2
                    spacing: Theme.spacingXSmall

                    Label {
                        Layout.fillWidth: true
                        text: qsTr("Note")
                        font: Theme.labelLarge
                        color: Theme.onSurfaceVariant
                        Accessible.ignored: true
                    }
                    TextArea {
                        id: note
                        objectName: card.namePrefix + "NoteField"
                        cursorDelegate: TextCursor {}
                        Layout.fillWidth: true
                        // Up to three lines shown; more scroll inside.
                        Layout.maximumHeight: note.font.pixelSize * 3 * 1.5 + note.topPadding + note.bottomPadding
                        text: card.fields.note
                        wrapMode: TextEdit.Wrap
                        font: Theme.bodyLarge
                        color: Theme.onSurface
                        Accessible.name: qsTr("Note")
                        onTextChanged: {
                            if (note.activeFocus && note.text !== card.fields.note)
                                editor.rows.setText(card.index, "note", note.text)
                        }
                        // Tab leaves the note rather than typing into it.
                        Keys.onTabPressed: event => {
                            event.accepted = true
                            note.nextItemInFocusChain(true).forceActiveFocus(Qt.TabFocusReason)
                        }
                        Keys.onBacktabPressed: event => {
                            event.accepted = true
                            note.nextItemInFocusChain(false).forceActiveFocus(Qt.BacktabFocusReason)
                        }

                        FocusRing {
                            target: note
                            shown: note.activeFocus
                            controlRadius: Theme.cornerExtraSmall
                        }
                    }
                }
                Item {
                    Layout.fillWidth: true
                }
                TextButton {
                    objectName: card.namePrefix + "Remove"
                    Layout.alignment: Qt.AlignRight
                    text: qsTr("Remove")
                    iconName: "delete"
                    contentColor: Theme.error
                    Accessible.name: qsTr("Remove advance directive %1").arg(card.index + 1)
                    onClicked: editor.rows.remove(card.index)
                }
            }
        }
    }
}
