import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui

// One clinical fact: its icon, title, detail lines and source chips, read
// out as one, and the menu of what may be done with the fact ("Actions"),
// when there is anything. Server texts are drawn as plain text.
Item {
    id: row

    required property string title
    required property var details
    required property string iconName
    required property string colorRole
    required property var chips
    required property var menu

    signal actionChosen(string action)

    // Title, detail lines and chips, read out as one.
    function spokenName() {
        const parts = [row.title]
        for (let i = 0; i < row.details.length; ++i)
            parts.push(row.details[i])
        for (let j = 0; j < row.chips.length; ++j)
            parts.push(row.chips[j])
        return parts.join(", ")
    }

    implicitWidth: layout.implicitWidth
    implicitHeight: layout.implicitHeight + 2 * Theme.spacingXSmall
    activeFocusOnTab: true

    Accessible.role: Accessible.ListItem
    Accessible.name: row.spokenName()
    Accessible.focusable: true
    Accessible.focused: row.activeFocus

    RowLayout {
        id: layout

        y: Theme.spacingXSmall
        width: row.width
        spacing: Theme.spacingSmall

        AppIcon {
            name: row.iconName
            Layout.alignment: Qt.AlignTop
            Layout.topMargin: 2
            color: Theme[row.colorRole] !== undefined ? Theme[row.colorRole] : Theme.iconColor
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 0

            Label {
                Layout.fillWidth: true
                text: row.title
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: Theme.bodyMediumEmphasized
                color: Theme.onSurface
            }
            Repeater {
                model: row.details
                Label {
                    required property string modelData
                    Layout.fillWidth: true
                    text: modelData
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font: Theme.bodySmall
                    color: Theme.onSurfaceVariant
                }
            }
            Flow {
                visible: row.chips.length > 0
                Layout.fillWidth: true
                Layout.topMargin: Theme.spacingXSmall
                spacing: Theme.spacingXSmall
                Repeater {
                    model: row.chips
                    Rectangle {
                        required property string modelData
                        implicitWidth: chipText.implicitWidth + 2 * Theme.spacingSmall
                        implicitHeight: chipText.implicitHeight + Theme.spacingXXSmall * 2
                        radius: height / 2
                        color: Theme.secondaryContainer
                        border.color: Theme.outlineVariant
                        border.width: Theme.outlineWidth
                        Label {
                            id: chipText
                            anchors.centerIn: parent
                            text: parent.modelData
                            textFormat: Text.PlainText
                            font: Theme.labelSmall
                            color: Theme.onSecondaryContainer
                        }
                    }
                }
            }
        }

        IconButton {
            id: menuButton

            objectName: "factActionsButton"
            visible: row.menu.length > 0
            Layout.alignment: Qt.AlignTop
            iconName: "more_vert"
            name: qsTr("Actions for %1").arg(row.title)
            toolTipText: qsTr("Actions")
            onActivated: actions.open()

            Menu {
                id: actions

                objectName: "factActionsMenu"
                y: menuButton.height

                // At most two entries: "Edit" and one status change.
                MenuItem {
                    readonly property var entry: row.menu.length > 0 ? row.menu[0] : null
                    visible: entry !== null
                    height: visible ? implicitHeight : 0
                    objectName: entry ? "factAction_" + entry.action : ""
                    font: Theme.bodyLarge
                    text: entry ? entry.label : ""
                    icon.source: entry ? "qrc:/qt/qml/NolderParvex/Ui/icons/" + entry.icon + ".svg" : ""
                    icon.color: Theme.iconColor
                    Accessible.name: text
                    onTriggered: row.actionChosen(entry.action)
                }
                MenuItem {
                    readonly property var entry: row.menu.length > 1 ? row.menu[1] : null
                    visible: entry !== null
                    height: visible ? implicitHeight : 0
                    objectName: entry ? "factAction_" + entry.action : ""
                    font: Theme.bodyLarge
                    text: entry ? entry.label : ""
                    icon.source: entry ? "qrc:/qt/qml/NolderParvex/Ui/icons/" + entry.icon + ".svg" : ""
                    icon.color: Theme.iconColor
                    Accessible.name: text
                    onTriggered: row.actionChosen(entry.action)
                }
            }
        }
    }

    FocusRing {
        target: row
        shown: row.activeFocus
        controlRadius: Theme.cornerExtraSmall
    }
}
