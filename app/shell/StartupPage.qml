import QtQuick
import NolderParvex.Ui

// What the window shows from its first frame while start-up runs: the
// wordmark and a progress indicator on the theme's background. The root is
// built beneath it and it goes once the sign-in page is up.
Rectangle {
    id: page

    objectName: "startupPage"
    anchors.fill: parent
    color: Theme.scaffoldBackground

    Accessible.role: Accessible.Pane
    Accessible.name: progress.name

    Column {
        anchors.centerIn: parent
        width: Math.min(360, page.width - 2 * Theme.spacingXLarge)
        spacing: Theme.spacingXLarge

        NolderParvexWordmark {
            objectName: "startupWordmark"
            anchors.horizontalCenter: parent.horizontalCenter
            maximumWidth: parent.width
        }

        ProgressIndicator {
            id: progress
            objectName: "startupPageProgress"
            anchors.horizontalCenter: parent.horizontalCenter
            name: qsTr("Starting")
        }
    }
}
