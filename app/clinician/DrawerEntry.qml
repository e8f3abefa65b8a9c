import QtQuick
import QtQuick.Layouts
import NolderParvex.Ui

// One destination of the navigation drawer: an icon and its text on a pill
// inset from the drawer's edges.
DrawerButton {
    id: entry

    // A Material icon name, drawn before the text.
    property string iconName: ""

    leftPadding: Theme.spacingLarge
    rightPadding: Theme.spacingXLarge
    spacing: Theme.spacingMedium

    contentItem: RowLayout {
        spacing: entry.spacing

        AppIcon {
            Layout.alignment: Qt.AlignVCenter
            name: entry.iconName
            size: Theme.iconSize
            color: Theme.onSurfaceVariant
        }
        Text {
            Layout.fillWidth: true
            verticalAlignment: Text.AlignVCenter
            // Shown as written: "&" is no shortcut marker here.
            textFormat: Text.PlainText
            text: entry.text
            font: Theme.labelLarge
            color: Theme.onSurface
            elide: Text.ElideRight
            // The entry says it.
            Accessible.ignored: true
        }
    }
}
