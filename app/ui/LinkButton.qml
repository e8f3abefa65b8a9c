import QtQuick
import NolderParvex.Ui

// Text that opens a page or a document: a link to screen readers, in the
// link colour and underlined so it is not told by colour alone. Pressed by
// Return, Enter or Space, and by the screen reader's press action. An item
// rather than a button: the style's buttons insist on being buttons to
// screen readers, whatever role they are given.
Item {
    id: control

    property string text
    property font font: Theme.labelLarge
    property real padding: Theme.spacingXSmall
    readonly property bool hovered: hover.hovered
    readonly property bool down: tap.pressed

    signal clicked()

    function press() {
        if (control.enabled)
            control.clicked()
    }

    implicitWidth: label.implicitWidth + 2 * padding
    implicitHeight: Math.max(label.implicitHeight + 2 * padding, 32)
    activeFocusOnTab: true

    Accessible.role: Accessible.Link
    Accessible.name: text
    Accessible.focusable: true
    Accessible.onPressAction: control.press()
    Keys.onReturnPressed: control.press()
    Keys.onEnterPressed: control.press()
    Keys.onSpacePressed: control.press()

    Rectangle {
        anchors.fill: parent
        radius: Theme.cornerExtraSmall
        color: Theme.linkColor
        opacity: control.down ? 0.12 : control.hovered ? 0.08 : 0
    }

    Text {
        id: label
        anchors.fill: parent
        anchors.margins: control.padding
        text: control.text
        font.family: control.font.family
        font.pixelSize: control.font.pixelSize
        font.weight: control.font.weight
        font.underline: true
        color: control.enabled ? Theme.linkColor : Theme.disabledContent
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        wrapMode: Text.Wrap
        Accessible.ignored: true
    }

    FocusRing {
        target: control
        // A link takes no focus from a click, so focus here came by keyboard.
        shown: control.activeFocus
        controlRadius: Theme.cornerExtraSmall
    }

    HoverHandler {
        id: hover
        cursorShape: Qt.PointingHandCursor
    }
    TapHandler {
        id: tap
        onTapped: control.press()
    }
}
