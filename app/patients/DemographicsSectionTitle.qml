import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui

// The bold heading above the fields of one demographics section.
Label {
    Layout.fillWidth: true
    Layout.topMargin: Theme.spacingSmall
    font.family: Theme.titleMedium.family
    font.pixelSize: Theme.titleMedium.pixelSize
    font.weight: Font.Bold
    color: Theme.onSurface
    wrapMode: Text.Wrap
    Accessible.role: Accessible.Heading
    Accessible.name: text
}
