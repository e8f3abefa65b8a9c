pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui
import NolderParvex.Patients

// The patient's guardians or parents: one card per row, "Add" appends a
// legal guardian with empty fields and "Remove" takes a card away at once.
// The rows are the model's; whoever holds the model hears every change.
ColumnLayout {
    id: editor

    required property DemographicsRowsModel rows

    objectName: "guardiansEditor"
    spacing: Theme.spacingSmall

    RowLayout {
        Layout.fillWidth: true

        Label {
            objectName: "guardiansTitle"
            Layout.fillWidth: true
            text: qsTr("Guardians / Parents")
            font: Theme.titleMedium
            color: Theme.onSurface
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        TextButton {
            objectName: "guardiansAddButton"
            text: qsTr("Add")
            iconName: "add_circle"
            Accessible.name: qsTr("Add guardian")
            onClicked: editor.rows.add()
        }
    }

    Repeater {
        model: editor.rows

        delegate: Rectangle {
            id: card

            required property int index
            required property var fields
            required property bool legalGuardian

            readonly property string namePrefix: "guardian" + card.index

            objectName: card.namePrefix
            Layout.fillWidth: true
            implicitHeight: cardColumn.implicitHeight + 2 * Theme.spacingMedium
            radius: Theme.cornerExtraSmall
            color: Theme.cardColor
            border.width: Theme.outlineWidth
            border.color: Theme.outlineVariant
            Accessible.role: Accessible.Grouping
            Accessible.name: qsTr("Guardian %1").arg(card.index + 1)

            GridLayout {
                id: cardColumn
                x: Theme.spacingMedium
                y: Theme.spacingMedium
                width: card.width - 2 * Theme.spacingMedium
                columns: 2
                columnSpacing: Theme.spacingMedium
                rowSpacing: Theme.spacingSmall

                LabelledTextField {
                    objectName: card.namePrefix + "FirstName"
                    Layout.fillWidth: true
                    label: qsTr("First name")
                    text: card.fields.first_name
                    onTextEdited: value => editor.rows.setText(card.index, "first_name", value)
                }
                LabelledTextField {
                    objectName: card.namePrefix + "LastName"
                    Layout.fillWidth: true
                    label: qsTr("Last name")
                    text: card.fields.last_name
                    onTextEdited: value => editor.rows.setText(card.index, "last_name", value)
                }
                LabelledTextField {
                    objectName: card.namePrefix + "Relationship"
                    Layout.fillWidth: true
                    label: qsTr("Relationship (e.g., parent, guardian)")
                    text: card.fields.relationship_code
                    onTextEdited: value => editor.rows.setText(card.index, "relationship_code", value)
                }
                LabelledTextField {
                    objectName: card.namePrefix + "Phone"
                    Layout.fillWidth: true
                    label: qsTr("Phone")
                    text: card.fields.phone
                    onTextEdited: value => editor.rows.setText(card.index, "phone", value)
                }
                LabelledTextField {
                    objectName: card.namePrefix + "Email"
                    Layout.fillWidth: true
                    label: qsTr("Email")
                    text: card.fields.email
                    onTextEdited: value => editor.rows.setText(card.index, "email", value)
                }
                AppSwitch {
                    id: legalSwitch
                    objectName: card.namePrefix + "LegalGuardian"
                    Layout.alignment: Qt.AlignBottom
                    text: qsTr("Legal guardian")
                    on: card.legalGuardian
                    onToggled: editor.rows.setLegalGuardian(card.index, legalSwitch.checked)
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
                    Accessible.name: qsTr("Remove guardian %1").arg(card.index + 1)
                    onClicked: editor.rows.remove(card.index)
                }
            }
        }
    }
}
