import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui

// One quick action: an icon over a centred label and an optional subtitle.
// A tile that cannot be used yet is drawn faded and does nothing.
Button {
    id: tile

    property string iconName: ""
    property string subtitleText: ""

    function press() {
        if (tile.enabled)
            tile.clicked()
    }

    padding: Theme.spacingMedium
    topInset: 0
    bottomInset: 0
    focusPolicy: Qt.StrongFocus
    hoverEnabled: true
    opacity: enabled ? 1 : 0.65

    Accessible.role: Accessible.Button
    Accessible.name: subtitleText.length > 0 ? text + ", " + subtitleText : text
    Accessible.onPressAction: tile.press()
    Keys.onReturnPressed: tile.press()
    Keys.onEnterPressed: tile.press()

    background: Rectangle {
        radius: Theme.cornerExtraSmall * 3
        color: Theme.surfaceVariant

        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: Theme.primary
            opacity: !tile.enabled ? 0 : tile.down ? 0.12 : tile.hovered ? 0.06 : 0
        }
    }

    contentItem: ColumnLayout {
        spacing: Theme.spacingXSmall

        AppIcon {
            Layout.alignment: Qt.AlignHCenter
            name: tile.iconName
            size: Theme.iconSizeLarge
            color: Theme.primary
        }
        Label {
            objectName: "tileLabel"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            font: Theme.labelLarge
            color: Theme.onSurfaceVariant
            text: tile.text
            Accessible.ignored: true
        }
        Label {
            objectName: "tileSubtitle"
            Layout.fillWidth: true
            visible: text.length > 0
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            font: Theme.bodySmall
            color: Theme.onSurfaceVariant
            text: tile.subtitleText
            Accessible.ignored: true
        }
    }

    FocusRing {
        target: tile
        shown: tile.visualFocus
        controlRadius: Theme.cornerExtraSmall * 3
    }
}
