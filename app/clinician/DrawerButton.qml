import QtQuick
import QtQuick.Controls
import NolderParvex.Ui

// What every pressable row of the navigation drawer has: Tab and the arrow
// keys reach it; Return, Enter and Space press it, as does the screen
// reader's press action, which a row does not route to its click by itself;
// a state layer for hover and press and a keyboard focus ring. The rows
// differ in what they show. A plain button underneath: a list item would
// offer screen readers nothing to press.
AbstractButton {
    id: control

    property real cornerRadius: height / 2

    function press() {
        if (control.enabled)
            control.clicked()
    }

    function moveFocus(forward) {
        const next = control.nextItemInFocusChain(forward)
        if (next)
            next.forceActiveFocus(forward ? Qt.TabFocusReason : Qt.BacktabFocusReason)
    }

    focusPolicy: Qt.StrongFocus
    hoverEnabled: true
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: Math.max(48, implicitContentHeight + topPadding + bottomPadding)

    // A button to a screen reader: it is pressed to go somewhere.
    Accessible.role: Accessible.Button
    Accessible.name: text
    Accessible.onPressAction: control.press()
    Keys.onReturnPressed: control.press()
    Keys.onEnterPressed: control.press()
    Keys.onDownPressed: control.moveFocus(true)
    Keys.onUpPressed: control.moveFocus(false)

    background: Rectangle {
        radius: control.cornerRadius
        color: Theme.onSurface
        opacity: control.down ? 0.12 : control.hovered ? 0.08 : 0
    }

    FocusRing {
        target: control
        shown: control.visualFocus
        controlRadius: control.cornerRadius
    }
}
