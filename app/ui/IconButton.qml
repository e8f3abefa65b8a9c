import QtQuick
import QtQuick.Controls
import NolderParvex.Ui

// A round button that shows only an icon: named for screen readers, pressed
// by Return, Enter, Space and the screen reader's press action, with a tip
// and the shared focus ring.
ToolButton {
    id: button

    property string iconName: ""
    // What it does, read out and, unless a shorter tip is given, shown as its tip.
    property string name: ""
    property string toolTipText: name
    property color iconColor: Theme.onSurface

    signal activated()

    function press() {
        if (button.enabled)
            button.activated()
    }

    focusPolicy: Qt.StrongFocus

    Accessible.role: Accessible.Button
    Accessible.name: button.name
    Accessible.onPressAction: button.press()
    Keys.onReturnPressed: button.press()
    Keys.onEnterPressed: button.press()

    onClicked: button.activated()

    // The ring shows keyboard focus; the style would also fade its ripple in
    // on it, a second indicator that keeps the control repainting for a few
    // hundred milliseconds after every Tab. Hover and press keep the ripple.
    Binding {
        target: button.background
        property: "active"
        value: button.enabled && (button.down || button.hovered)
    }

    contentItem: Item {
        implicitWidth: Theme.iconSize
        implicitHeight: Theme.iconSize

        AppIcon {
            anchors.centerIn: parent
            name: button.iconName
            color: button.enabled ? button.iconColor : Theme.disabledContent
        }
    }

    AppToolTip {
        visible: button.hovered
        text: button.toolTipText
    }

    FocusRing {
        target: button
        shown: button.visualFocus
        controlRadius: Math.min(button.width, button.height) / 2
    }
}
