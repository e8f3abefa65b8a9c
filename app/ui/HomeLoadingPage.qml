import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material

// Shown while the home page waits for the user's profile.
Page {
    id: page

    property string headline: qsTr("Loading your portal...")

    Column {
        anchors.centerIn: parent
        width: Math.min(360, page.availableWidth - 48)
        spacing: 16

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
            font.pixelSize: 18
        }

        Label {
            objectName: "loadingDetail"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            text: qsTr("Please wait while we set up your experience")
            color: page.Material.secondaryTextColor
        }
    }
}
