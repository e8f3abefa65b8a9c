import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The navigation drawer of every page scaffold.
Drawer {
    id: drawer

    // Called by "Return to dashboard" when set.
    property var dashboardExitCallback: null

    function returnToDashboard() {
        drawer.close()
        const exit = drawer.dashboardExitCallback
        if (typeof exit === "function")
            exit()
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        ItemDelegate {
            objectName: "returnToDashboardItem"
            Layout.fillWidth: true
            text: qsTr("Return to dashboard")
            Accessible.name: text
            Accessible.onPressAction: drawer.returnToDashboard()
            onClicked: drawer.returnToDashboard()
        }

        Item {
            Layout.fillHeight: true
        }
    }
}
