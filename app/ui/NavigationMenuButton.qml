import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import NolderParvex.Ui

// The menu button that opens a page's navigation drawer.
ToolButton {
    id: button

    signal activated()

    ToolTip.visible: hovered
    ToolTip.delay: 500
    ToolTip.text: qsTr("Menu")

    // Screen readers press through the accessibility action, which a Button
    // does not route to onClicked by itself.
    Accessible.role: Accessible.Button
    Accessible.name: qsTr("Open navigation menu")
    Accessible.onPressAction: button.activated()

    onClicked: button.activated()

    // Three bars drawn to the 24-unit icon grid.
    contentItem: Item {
        implicitWidth: Theme.iconSize
        implicitHeight: Theme.iconSize

        Column {
            anchors.centerIn: parent
            spacing: 4

            Rectangle {
                width: 18
                height: 2
                radius: 1
                color: button.Material.foreground
            }

            Rectangle {
                width: 18
                height: 2
                radius: 1
                color: button.Material.foreground
            }

            Rectangle {
                width: 18
                height: 2
                radius: 1
                color: button.Material.foreground
            }
        }
    }
}
