import QtQuick
import QtQuick.Controls
import NolderParvex.Ui

// Shown while the home page waits for the user's profile.
Page {
    id: page

    property string headline: qsTr("Loading your portal...")

    Column {
        anchors.centerIn: parent
        width: Math.min(360, page.availableWidth - 2 * Theme.spacingXLarge)
        spacing: Theme.spacingLarge

        BusyIndicator {
            objectName: "loadingIndicator"
            anchors.horizontalCenter: parent.horizontalCenter
            running: page.visible
        }

        Label {
            objectName: "loadingHeadline"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            text: page.headline
            font: Theme.titleMedium
        }

        Label {
            objectName: "loadingDetail"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            text: qsTr("Please wait while we set up your experience")
            color: Theme.onSurfaceVariant
        }
    }
}
