import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import NolderParvex.Ui

// The filled button of a screen's main action: the style's button on the
// primary colour, with its text (and icon, when named) in the colour made to
// be read on it. Left to itself the style draws them white or black whatever
// the primary is, which a dark theme's light primary does not carry; and its
// label would take an "&" of the text for a shortcut marker and hide it.
Button {
    id: control

    // An AppIcon drawn before the text; none by default.
    property string iconName: ""
    readonly property color contentColor: enabled ? Theme.onPrimary : Material.hintTextColor

    highlighted: true

    contentItem: RowLayout {
        spacing: control.spacing

        AppIcon {
            objectName: control.objectName.length > 0 ? control.objectName + "Icon" : ""
            Layout.alignment: Qt.AlignVCenter
            visible: control.iconName.length > 0
            name: control.iconName
            size: Theme.iconSizeSmall
            color: control.contentColor
        }
        // Text, not Label: the style's capital letters in the button's font
        // carry over only to a plain text.
        Text {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
            font: control.font
            color: control.contentColor
            text: control.text
        }
    }
}
