import QtQuick
import NolderParvex.Ui

// The menu button that opens a page's navigation drawer.
IconButton {
    iconName: "menu"
    name: qsTr("Open navigation menu")
    toolTipText: qsTr("Menu")
}
