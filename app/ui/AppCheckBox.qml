import QtQuick
import QtQuick.Controls
import NolderParvex.Ui

// A yes/no choice with its box before its label: named by the label for
// screen readers, taken by Tab, flipped by Space, Return and Enter, by a
// click and by the screen reader's toggle action, always with `toggled` so
// the owner can ask for the change. The owner binds `on` to the state it
// keeps and reads the wanted value from `checked` in `onToggled`; once the
// owner has had its say the box shows `on` again, so it shows what took
// effect, not what was asked. Drawn in the theme's roles, its label in the
// text colour of the surface it sits on.
CheckBox {
    id: control

    // The state the owner keeps.
    property bool on: false

    function showOwnersState() {
        control.checked = Qt.binding(() => control.on)
    }

    function userToggle() {
        if (!control.enabled)
            return
        control.toggle()
        control.toggled()
    }

    checked: on
    // A toggle assigns `checked`, which ends the binding; it is bound again
    // after every handler of `toggled` has run.
    onToggled: ownersTurn.restart()

    font: Theme.bodyMedium
    spacing: Theme.spacingSmall
    focusPolicy: Qt.StrongFocus

    Accessible.role: Accessible.CheckBox
    Accessible.name: text
    Accessible.checkable: true
    Accessible.checked: checked
    Accessible.onToggleAction: control.userToggle()
    Accessible.onPressAction: control.userToggle()
    Keys.onReturnPressed: control.userToggle()
    Keys.onEnterPressed: control.userToggle()

    indicator: Rectangle {
        objectName: control.objectName.length > 0 ? control.objectName + "Box" : ""
        implicitWidth: 18
        implicitHeight: 18
        x: control.leftPadding + (40 - width) / 2
        y: control.topPadding + (control.availableHeight - height) / 2
        radius: 2
        color: !control.checked ? "transparent" : control.enabled ? Theme.primary : Theme.disabledContent
        border.width: control.checked ? 0 : 2
        border.color: control.enabled ? Theme.onSurfaceVariant : Theme.disabledContent

        AppIcon {
            anchors.centerIn: parent
            size: 18
            visible: control.checked
            name: "check"
            color: control.enabled ? Theme.onPrimary : Theme.surface
        }

        // The state layer round the box, as on the shared buttons.
        Rectangle {
            anchors.centerIn: parent
            width: 40
            height: 40
            radius: 20
            color: control.checked ? Theme.primary : Theme.onSurface
            opacity: !control.enabled ? 0 : control.down ? 0.12 : control.hovered ? 0.08 : 0
        }
    }

    contentItem: Text {
        leftPadding: 40 + control.spacing
        text: control.text
        font: control.font
        color: control.enabled ? Theme.onSurface : Theme.disabledContent
        wrapMode: Text.Wrap
        verticalAlignment: Text.AlignVCenter
        // The box says it.
        Accessible.ignored: true
    }

    // After the owner's handlers of `toggled` have run.
    Timer {
        id: ownersTurn
        interval: 0
        onTriggered: control.showOwnersState()
    }

    FocusRing {
        objectName: control.objectName.length > 0 ? control.objectName + "FocusRing" : ""
        target: control
        shown: control.visualFocus
        controlRadius: Theme.cornerExtraSmall
    }
}
