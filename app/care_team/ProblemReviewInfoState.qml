import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui

// A page-wide message of the problem review screens: an icon, a bold title,
// the message, and a button when an action is given.
ColumnLayout {
    id: info

    property string iconName: ""
    property string title: ""
    property string message: ""
    property string actionText: ""

    signal actionTriggered()

    spacing: Theme.spacingSmall

    AppIcon {
        Layout.alignment: Qt.AlignHCenter
        name: info.iconName
        size: 42
        color: Theme.onSurfaceVariant
    }
    Label {
        objectName: info.objectName + "Title"
        Layout.fillWidth: true
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        textFormat: Text.PlainText
        text: info.title
        font: Qt.font({
            family: Theme.titleMedium.family,
            pixelSize: Theme.titleMedium.pixelSize,
            weight: Font.Bold
        })
        color: Theme.onSurface
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }
    Label {
        objectName: info.objectName + "Message"
        Layout.fillWidth: true
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        textFormat: Text.PlainText
        text: info.message
        font: Theme.bodyMedium
        color: Theme.onSurfaceVariant
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
    FilledButton {
        objectName: info.objectName + "Action"
        Layout.alignment: Qt.AlignHCenter
        Layout.topMargin: Theme.spacingSmall
        visible: info.actionText.length > 0
        text: info.actionText
        onClicked: info.actionTriggered()
    }
}
