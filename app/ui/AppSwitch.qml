import QtQuick
import QtQuick.Controls
import NolderParvex.Ui

// An on/off choice with its label beside it: named by the label for screen
// readers, taken by Tab, flipped by Space, Return and Enter, by a click and
// by the screen reader's toggle action, always with `toggled` so the owner
// can ask for the change (the style's toggle action flips it silently). The
// owner binds `checked` to the state it keeps; the switch then shows what
// took effect, not what was asked. An optional tip says what the choice
// means, on hover and on keyboard focus; Escape hides it until the switch
// is left. Drawn in the theme's roles, which the style's grey off state
// does not reach.
Switch {
    id: control

    property string toolTipText: ""
    property bool tipDismissed: false
    // Whether the tip is asked for; it opens after the tip's own delay.
    readonly property bool tipWanted: toolTipText.length > 0 && (hovered || visualFocus) && !tipDismissed

    function userToggle() {
        if (!control.enabled)
            return
        control.toggle()
        control.toggled()
    }

    font: Theme.bodyMedium
    spacing: Theme.spacingSmall
    focusPolicy: Qt.StrongFocus

    Accessible.role: Accessible.CheckBox
    Accessible.name: text
    Accessible.description: toolTipText
    Accessible.onToggleAction: control.userToggle()
    Accessible.onPressAction: control.userToggle()
    Keys.onReturnPressed: control.userToggle()
    Keys.onEnterPressed: control.userToggle()
    Keys.onEscapePressed: event => {
        event.accepted = control.tipWanted
        control.tipDismissed = true
    }
    onActiveFocusChanged: tipDismissed = false
    onHoveredChanged: tipDismissed = false

    indicator: Rectangle {
        objectName: control.objectName.length > 0 ? control.objectName + "Track" : ""
        implicitWidth: 52
        implicitHeight: 32
        x: control.leftPadding
        y: control.topPadding + (control.availableHeight - height) / 2
        radius: height / 2
        // Off, the track is an outline on whatever lies behind it.
        color: !control.checked ? "transparent" : control.enabled ? Theme.primary : Theme.disabledContainer
        border.width: control.checked ? 0 : 2
        border.color: control.enabled ? Theme.outline : Theme.disabledContent

        Rectangle {
            objectName: control.objectName.length > 0 ? control.objectName + "Handle" : ""
            readonly property real size: control.checked || control.down ? 24 : 16

            width: size
            height: size
            radius: size / 2
            anchors.verticalCenter: parent.verticalCenter
            x: control.checked ? parent.width - width - 4 : 8
            color: !control.enabled ? Theme.disabledContent
                                    : control.checked ? Theme.onPrimary : Theme.outline

            Behavior on x {
                NumberAnimation { duration: Theme.animationDuration }
            }
        }

        // The state layer round the handle, as on the shared buttons.
        Rectangle {
            width: 40
            height: 40
            radius: 20
            anchors.verticalCenter: parent.verticalCenter
            x: (control.checked ? parent.width - 16 : 16) - width / 2
            color: control.checked ? Theme.primary : Theme.onSurface
            opacity: !control.enabled ? 0 : control.down ? 0.12 : control.hovered ? 0.08 : 0
        }
    }

    contentItem: Text {
        leftPadding: control.indicator.width + control.spacing
        text: control.text
        font: control.font
        color: control.enabled ? Theme.onSurface : Theme.disabledContent
        wrapMode: Text.Wrap
        verticalAlignment: Text.AlignVCenter
        // The switch says it.
        Accessible.ignored: true
    }

    AppToolTip {
        id: tip
        visible: control.tipWanted
        width: Math.min(implicitWidth, 360)
        text: control.toolTipText
    }

    FocusRing {
        objectName: control.objectName.length > 0 ? control.objectName + "FocusRing" : ""
        target: control
        shown: control.visualFocus
        controlRadius: Theme.cornerExtraSmall
    }
}
