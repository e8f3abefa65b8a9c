import QtQuick
import QtQuick.Controls
import NolderParvex.Ui

// Whether the screen is kept awake, as a small framed eye: green while the
// wake lock holds (for whatever reason), grey otherwise. A press flips the
// clinician's own reason to keep it awake; a recording still keeps the screen
// awake after the clinician's reason is gone, and the switch shows that.
AbstractButton {
    id: toggle

    readonly property bool awake: toggleModel.awake
    readonly property color contentColor: awake ? Theme.positive : Theme.onSurfaceVariant
    // Turned on here, the screen stays awake only while this switch is shown.
    property bool releaseWhenGone: false

    // After a press has been applied (or refused), with `awake` current.
    signal wakeLockChanged(bool awake)

    function press() {
        toggle.toggleModel.toggle()
    }

    property WakeLockToggleModel toggleModel: WakeLockToggleModel {
        releaseWhenGone: toggle.releaseWhenGone
        onToggled: toggle.wakeLockChanged(toggle.awake)
    }

    implicitWidth: Theme.iconSize + 2 * Theme.spacingSmall
    implicitHeight: Theme.iconSize + 2 * Theme.spacingSmall
    padding: Theme.spacingSmall
    focusPolicy: Qt.StrongFocus

    Accessible.role: Accessible.Button
    Accessible.name: awake ? qsTr("Keep screen awake: on") : qsTr("Keep screen awake: off")
    Accessible.onPressAction: toggle.press()
    Keys.onReturnPressed: toggle.press()
    Keys.onEnterPressed: toggle.press()
    onClicked: toggle.press()

    background: Rectangle {
        objectName: "wakeLockFrame"
        radius: Theme.cornerExtraSmall
        color: toggle.awake ? Qt.rgba(Theme.positive.r, Theme.positive.g, Theme.positive.b, 0.12) : "transparent"
        border.width: Theme.outlineWidth
        border.color: toggle.contentColor

        // The state layer: the content colour laid thinly over the fill.
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: toggle.contentColor
            opacity: toggle.down ? 0.12 : toggle.hovered ? 0.08 : 0
        }
    }

    contentItem: Item {
        AppIcon {
            objectName: "wakeLockIcon"
            anchors.centerIn: parent
            name: "visibility"
            color: toggle.contentColor
        }
    }

    AppToolTip {
        visible: toggle.hovered
        text: toggle.awake ? qsTr("The screen is kept awake") : qsTr("Keep the screen awake")
    }

    FocusRing {
        target: toggle
        shown: toggle.visualFocus
        controlRadius: Theme.cornerExtraSmall
    }
}
