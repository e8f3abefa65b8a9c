import QtQuick
import QtQuick.Controls

Item {
    id: root
    anchors.fill: parent

    Label {
        anchors.centerIn: parent
        text: qsTr("Nolder Medical")
    }
}
