import QtQuick
import NolderParvex.Ui

// The keyboard focus indicator of the shared controls: a ring drawn just
// outside the control, on the page rather than on the control's own fill,
// so it stands out from what surrounds it whatever the control's colour.
Rectangle {
    // The control the ring goes round, and whether its focus came by
    // keyboard (a control's visualFocus): a pointer user sees where they
    // clicked.
    required property Item target
    required property bool shown
    property real controlRadius: 0
    // Where the control sits on a colour of its own, the colour that shows on it.
    property color ringColor: Theme.focusRing

    readonly property int gap: 2

    x: -gap - border.width
    y: -gap - border.width
    width: target.width + 2 * (gap + border.width)
    height: target.height + 2 * (gap + border.width)
    radius: controlRadius > 0 ? controlRadius + gap + border.width : 0
    color: "transparent"
    border.width: 2
    border.color: ringColor
    visible: shown
    Accessible.ignored: true
}
