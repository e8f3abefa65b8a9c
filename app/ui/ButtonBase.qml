import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui

// What every shared button has: an optional icon before its text, the text
// shown as written (the style's label would take an "&" for a shortcut
// marker and hide it), Return and Enter pressing it as Space does, the
// screen reader's press action, and a keyboard focus ring. The kinds differ
// only in their colours and outline.
Button {
    id: control

    // A Material icon name ("login"), drawn before the text; none by default.
    property string iconName: ""
    property color contentColor: Theme.primary
    property color fillColor: "transparent"
    property color outlineColor: "transparent"
    // The keyboard focus ring's colour, for a button on a surface of its own colour.
    property color focusRingColor: Theme.focusRing
    readonly property real cornerRadius: height / 2

    readonly property color shownContentColor: enabled ? contentColor : Theme.disabledContent
    // The style capitalises button labels; ours read as written, which is
    // easier to read and keeps names the same as spoken.
    readonly property font labelFont: Qt.font({
        family: font.family,
        pixelSize: font.pixelSize,
        weight: font.weight,
        letterSpacing: font.letterSpacing,
        capitalization: Font.MixedCase
    })

    function press() {
        if (control.enabled)
            control.clicked()
    }

    implicitHeight: 40
    topInset: 0
    bottomInset: 0
    leftPadding: iconName.length > 0 ? 16 : 24
    rightPadding: 24
    topPadding: 0
    bottomPadding: 0
    spacing: Theme.spacingSmall
    font: Theme.labelLarge
    focusPolicy: Qt.StrongFocus

    Accessible.role: Accessible.Button
    Accessible.name: text
    Accessible.onPressAction: control.press()
    Keys.onReturnPressed: control.press()
    Keys.onEnterPressed: control.press()

    background: Rectangle {
        implicitWidth: 64
        implicitHeight: 40
        radius: control.cornerRadius
        color: control.enabled || control.fillColor.a === 0 ? control.fillColor : Theme.disabledContainer
        border.width: control.outlineColor.a > 0 ? Theme.outlineWidth : 0
        border.color: control.enabled ? control.outlineColor : Theme.disabledContainer

        // The state layer: the content colour laid thinly over the fill.
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: control.shownContentColor
            opacity: !control.enabled ? 0 : control.down ? 0.12 : control.hovered ? 0.08 : 0
        }
    }

    contentItem: RowLayout {
        spacing: control.spacing

        AppIcon {
            objectName: control.objectName.length > 0 ? control.objectName + "Icon" : ""
            Layout.alignment: Qt.AlignVCenter
            visible: control.iconName.length > 0
            name: control.iconName
            size: 18
            color: control.shownContentColor
        }
        Text {
            Layout.fillWidth: true
            horizontalAlignment: control.iconName.length > 0 ? Text.AlignLeft : Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
            font: control.labelFont
            color: control.shownContentColor
            text: control.text
            // The button says it.
            Accessible.ignored: true
        }
    }

    FocusRing {
        target: control
        shown: control.visualFocus
        controlRadius: control.cornerRadius
        ringColor: control.focusRingColor
    }
}
