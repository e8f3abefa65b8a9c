import QtQuick
import QtQuick.Controls
import NolderParvex.Ui

// The menu button that opens a page's navigation drawer: Return, Enter and
// Space press it as the screen reader's press action does, and it shows the
// shared focus ring.
ToolButton {
    id: button

    signal activated()

    function press() {
        if (button.enabled)
            button.activated()
    }

    focusPolicy: Qt.StrongFocus

    Accessible.role: Accessible.Button
    Accessible.name: qsTr("Open navigation menu")
    Accessible.onPressAction: button.press()
    Keys.onReturnPressed: button.press()
    Keys.onEnterPressed: button.press()

    onClicked: button.activated()

    contentItem: Item {
        implicitWidth: Theme.iconSize
        implicitHeight: Theme.iconSize

        AppIcon {
            anchors.centerIn: parent
            name: "menu"
            color: Theme.onSurface
        }
    }

    AppToolTip {
        visible: button.hovered
        text: qsTr("Menu")
    }

    FocusRing {
        target: button
        shown: button.visualFocus
        controlRadius: Math.min(button.width, button.height) / 2
    }
}
