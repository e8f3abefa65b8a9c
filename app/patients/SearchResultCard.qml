pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui

// One search result as a pressable card: an avatar (a letter or an icon),
// the title, lines under it, and at its end a spinner while its chart opens
// or a short action text. Reached by Tab, pressed by Return, Enter, Space
// and the screen reader's press action; named by its title.
AbstractButton {
    id: card

    property string avatarText: ""
    property string avatarIcon: ""
    // Lines under the title; empty ones are left out.
    property var lines: []
    // A last small line in the accent colour (the relevance); none when empty.
    property string noteText: ""
    property bool busy: false
    // Shown at the end while the chart is not opening; none when empty.
    property string actionText: ""

    function press() {
        if (card.enabled)
            card.clicked()
    }

    focusPolicy: Qt.StrongFocus
    hoverEnabled: true
    padding: Theme.spacingMedium

    Accessible.role: Accessible.Button
    Accessible.name: card.text
    // The lines under the title, read after the name.
    Accessible.description: card.lines.filter(line => line.length > 0).concat(
                                card.noteText.length > 0 ? [card.noteText] : []).join(", ")
    Accessible.onPressAction: card.press()
    Keys.onReturnPressed: card.press()
    Keys.onEnterPressed: card.press()

    background: Rectangle {
        radius: Theme.cornerExtraSmall
        color: Theme.cardColor
        border.width: Theme.outlineWidth
        border.color: Theme.outlineVariant

        // The state layer: the text colour laid thinly over the card.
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
                anchors.centerIn: parent
                visible: card.avatarIcon.length === 0
                text: card.avatarText
                font: Theme.titleMedium
                color: Theme.onPrimaryContainer
                Accessible.ignored: true
            }
            AppIcon {
                anchors.centerIn: parent
                visible: card.avatarIcon.length > 0
                name: card.avatarIcon
                color: Theme.onPrimaryContainer
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: Theme.spacingXXSmall

            Label {
                objectName: card.objectName + "Title"
                Layout.fillWidth: true
                text: card.text
                font: Theme.titleSmall
                color: Theme.onSurface
                wrapMode: Text.Wrap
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
                }
            }
            Label {
                objectName: card.objectName + "Note"
                Layout.fillWidth: true
                visible: card.noteText.length > 0
                text: card.noteText
                font: Theme.labelSmall
                color: Theme.tertiary
            }
        }

        ProgressIndicator {
            Layout.alignment: Qt.AlignVCenter
            visible: card.busy
            size: Theme.iconSize
            name: qsTr("Opening chart")
        }
        Label {
            objectName: card.objectName + "Action"
            Layout.alignment: Qt.AlignVCenter
            visible: !card.busy && card.actionText.length > 0
            text: card.actionText
            font: Theme.labelLarge
            color: Theme.primary
        }
    }

    FocusRing {
        target: card
        shown: card.visualFocus
        controlRadius: Theme.cornerExtraSmall
    }
}
