import QtQuick
import QtQuick.Controls
import NolderParvex.Ui

// An on/off choice with its label beside it: named by the label for screen
// readers, taken by Tab, flipped by Space, Return and Enter, by a click and
// by the screen reader's toggle action, always with `toggled` so the owner
// can ask for the change (the style's toggle action flips it silently). The
// owner binds `on` to the state it keeps and reads the wanted value from
// `checked` in `onToggled`; once the owner has had its say the switch shows
// `on` again, so it shows what took effect, not what was asked. When the
// owner disables it while it saves, keyboard focus comes back to it after,
// unless the user went elsewhere meanwhile. An optional tip says what the choice
// means, on hover and on keyboard focus; Escape hides it until the switch
// is left. Drawn in the theme's roles, which the style's grey off state
// does not reach.
Switch {
    id: control

    // The state the owner keeps.
    property bool on: false
    property string toolTipText: ""
    property bool tipDismissed: false
    // Where focus went when disabling took it away; none when it was not taken.
    property var focusLostTo: undefined
    // Whether the keyboard brought focus here, so a ring comes back with it.
    property bool focusFromKeyboard: false
    // Whether the tip is asked for; it opens after the tip's own delay.
    readonly property bool tipWanted: toolTipText.length > 0 && (hovered || visualFocus) && !tipDismissed

    function showOwnersState() {
        control.checked = Qt.binding(() => control.on)
    }

    function userToggle() {
        if (!control.enabled)
            return
        control.focusFromKeyboard = control.visualFocus
        control.toggle()
        control.toggled()
    }

    checked: on
    // A toggle assigns `checked`, which ends the binding; it is bound again
    // after every handler of `toggled` has run.
    onToggled: ownersTurn.restart()
    onActiveFocusChanged: {
        tipDismissed = false
        if (!activeFocus && !enabled)
            focusLostTo = Window.activeFocusItem
    }
    onEnabledChanged: {
        if (!enabled || focusLostTo === undefined)
            return
        // The scene may already have handed focus back (for no reason it
        // names), which would hide the keyboard's ring.
        const back = activeFocus || Window.activeFocusItem === focusLostTo
        focusLostTo = undefined
        if (!back)
            return
        const reason = focusFromKeyboard ? Qt.TabFocusReason : Qt.MouseFocusReason
        if (!activeFocus)
            forceActiveFocus(reason)
        focusReason = reason
    }

    font: Theme.bodyMedium
    spacing: Theme.spacingSmall
    focusPolicy: Qt.StrongFocus

    Accessible.role: Accessible.CheckBox
    Accessible.name: text
    Accessible.description: toolTipText
    Accessible.onToggleAction: control.userToggle()
    Accessible.onPressAction: control.userToggle()
    // Noted before the style's own Space handling, which may take focus away.
    Keys.onPressed: event => {
        control.focusFromKeyboard = control.visualFocus
        event.accepted = false
    }
    Keys.onReturnPressed: control.userToggle()
    Keys.onEnterPressed: control.userToggle()
    Keys.onEscapePressed: event => {
        event.accepted = control.tipWanted
        control.tipDismissed = true
    }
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

    // After the owner's handlers of `toggled` have run.
    Timer {
        id: ownersTurn
        interval: 0
        onTriggered: control.showOwnersState()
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
