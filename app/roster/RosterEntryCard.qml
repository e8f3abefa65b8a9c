pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui

// One patient of the roster as a pressable card: the initial in a circle,
// the name with its past-records badge, the lines under it, and the entry
// menu at its end. Pressed by a click, Return, Enter, Space and the screen
// reader's press action; the menu button is a stop of its own for the
// keyboard.
AbstractButton {
    id: card

    property string avatarText: ""
    // The restriction badge beside the name; none when empty.
    property string badgeText: ""
    // Lines under the name; empty ones are left out.
    property var lines: []
    // The whole entry as a screen reader reads it.
    property string spokenName: text

    // "edit" or "remove", from the entry menu.
    signal actionChosen(string action)

    function press() {
        if (card.enabled)
            card.clicked()
    }

    // Under the button that asked for it.
    function openActions(button) {
        actions.parent = button
        actions.y = button.height
        actions.open()
    }

    focusPolicy: Qt.StrongFocus
    hoverEnabled: true
    padding: Theme.spacingMedium
    rightPadding: Theme.spacingXSmall

    Accessible.role: Accessible.Button
    Accessible.name: card.spokenName
    Accessible.onPressAction: card.press()
    Keys.onReturnPressed: card.press()
    Keys.onEnterPressed: card.press()

    background: Rectangle {
        radius: Theme.cornerExtraSmall
        color: Theme.cardColor
        border.width: Theme.outlineWidth
        border.color: Theme.outlineVariant

        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: Theme.onSurface
            opacity: card.down ? 0.12 : card.hovered ? 0.08 : 0
        }
    }

    contentItem: RowLayout {
        spacing: Theme.spacingMedium

        Rectangle {
            Layout.alignment: Qt.AlignTop
            implicitWidth: Theme.iconSizeLarge
            implicitHeight: Theme.iconSizeLarge
            radius: Theme.iconSizeLarge / 2
            color: Theme.primaryContainer
            Accessible.ignored: true

            Label {
                objectName: card.objectName + "Avatar"
                anchors.centerIn: parent
                text: card.avatarText
                font: Theme.titleMedium
                color: Theme.onPrimaryContainer
                Accessible.ignored: true
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: Theme.spacingXXSmall

            Flow {
                Layout.fillWidth: true
                spacing: Theme.spacingSmall

                Label {
                    objectName: card.objectName + "Title"
                    width: Math.min(implicitWidth, parent.width)
                    text: card.text
                    font: Theme.titleSmall
                    color: Theme.onSurface
                    wrapMode: Text.Wrap
                    Accessible.ignored: true
                }
                Label {
                    objectName: card.objectName + "Badge"
                    visible: card.badgeText.length > 0
                    width: Math.min(implicitWidth, parent.width)
                    leftPadding: Theme.spacingSmall
                    rightPadding: Theme.spacingSmall
                    topPadding: Theme.spacingXXSmall
                    bottomPadding: Theme.spacingXXSmall
                    elide: Text.ElideRight
                    text: card.badgeText
                    font: Theme.labelSmall
                    color: Theme.onTertiaryContainer
                    Accessible.ignored: true

                    background: Rectangle {
                        radius: Theme.cornerExtraSmall
                        color: Theme.tertiaryContainer
                        border.width: Theme.highContrast ? Theme.outlineWidth : 0
                        border.color: Theme.onTertiaryContainer
                    }
                }
            }
            Repeater {
                model: card.lines

                delegate: Label {
                    required property string modelData
                    required property int index

                    objectName: card.objectName + "Line" + index
                    Layout.fillWidth: true
                    visible: modelData.length > 0
                    text: modelData
                    font: Theme.bodySmall
                    color: Theme.onSurfaceVariant
                    wrapMode: Text.Wrap
                    Accessible.ignored: true
                }
            }
        }

        IconButton {
            objectName: card.objectName + "Menu"
            Layout.alignment: Qt.AlignTop
            iconName: "more_vert"
            name: qsTr("Actions for %1").arg(card.text)
            onActivated: card.openActions(this)
        }
    }

    // Beside the content, not in it: the content is made late, and the menu
    // is wanted by name.
    Menu {
        id: actions

        objectName: card.objectName + "Actions"

        MenuItem {
            objectName: card.objectName + "Edit"
            font: Theme.bodyLarge
            text: qsTr("Edit")
            Accessible.name: text
            onTriggered: card.actionChosen("edit")
        }
        MenuItem {
            objectName: card.objectName + "Remove"
            font: Theme.bodyLarge
            text: qsTr("Remove Assignment")
            Accessible.name: text
            onTriggered: card.actionChosen("remove")
        }
    }

    FocusRing {
        target: card
        shown: card.visualFocus
        controlRadius: Theme.cornerExtraSmall
    }
}
