import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui

// One entry of the settings page: a title and a line on what is behind it,
// pressed to open that screen. A button to a screen reader, named by its
// title and described by its line; Return, Enter and Space press it, as does
// the screen reader's press action.
AbstractButton {
    id: control

    property string iconName: ""
    property string subtitle: ""

    function press() {
        if (control.enabled)
            control.clicked()
    }

    focusPolicy: Qt.StrongFocus
    hoverEnabled: true
    leftPadding: Theme.spacingMedium
    rightPadding: Theme.spacingMedium
    topPadding: Theme.spacingSmall
    bottomPadding: Theme.spacingSmall
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: Math.max(56, implicitContentHeight + topPadding + bottomPadding)

    Accessible.role: Accessible.Button
    Accessible.name: text
    Accessible.description: subtitle
    Accessible.onPressAction: control.press()
    Keys.onReturnPressed: control.press()
    Keys.onEnterPressed: control.press()

    background: Rectangle {
        radius: Theme.cornerExtraSmall
        color: Theme.onSurface
        opacity: control.down ? 0.12 : control.hovered ? 0.08 : 0
    }

    contentItem: RowLayout {
        spacing: Theme.spacingMedium

        AppIcon {
            Layout.alignment: Qt.AlignVCenter
            visible: control.iconName.length > 0
            name: control.iconName
            size: Theme.iconSize
            color: Theme.onSurfaceVariant
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: Theme.spacingXXSmall

            Text {
                Layout.fillWidth: true
                textFormat: Text.PlainText
                text: control.text
                font: Theme.bodyLarge
                color: Theme.onSurface
                wrapMode: Text.Wrap
                // The entry says it.
                Accessible.ignored: true
            }
            Text {
                Layout.fillWidth: true
                visible: control.subtitle.length > 0
                textFormat: Text.PlainText
                text: control.subtitle
                font: Theme.bodyMedium
                color: Theme.onSurfaceVariant
                wrapMode: Text.Wrap
                Accessible.ignored: true
            }
        }
        AppIcon {
            Layout.alignment: Qt.AlignVCenter
            name: "chevron_right"
            size: Theme.iconSize
            color: Theme.onSurfaceVariant
        }
    }

    FocusRing {
        target: control
        shown: control.visualFocus
        controlRadius: Theme.cornerExtraSmall
    }
}
