import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material

// Shown when the user's profile could not be loaded.
Page {
    id: page

    signal retryRequested()
    signal backToLoginRequested()

    readonly property color errorColor: page.Material.color(Material.Red)

    Column {
        anchors.centerIn: parent
        width: Math.min(420, page.availableWidth - 48)
        spacing: 16

        Rectangle {
            objectName: "errorIcon"
            anchors.horizontalCenter: parent.horizontalCenter
            implicitWidth: 64
            implicitHeight: 64
            radius: 32
            color: "transparent"
            border.color: page.errorColor
            border.width: 4
            Accessible.ignored: true

            Label {
                anchors.centerIn: parent
                text: "!"
                color: page.errorColor
                font.pixelSize: 36
                font.bold: true
            }
        }

        Label {
            objectName: "errorTitle"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            text: qsTr("Unable to Load Portal")
            font.pixelSize: 22
            font.bold: true
        }

        Label {
            objectName: "errorMessage"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            text: qsTr("There was an error loading your user profile. Please try again.")
            color: page.Material.secondaryTextColor
        }

        Button {
            objectName: "retryButton"
            anchors.horizontalCenter: parent.horizontalCenter
            highlighted: true
            text: qsTr("Retry")
            Accessible.name: text
            Accessible.onPressAction: page.retryRequested()
            onClicked: page.retryRequested()
        }

        Button {
            objectName: "backToLoginButton"
            anchors.horizontalCenter: parent.horizontalCenter
            flat: true
            text: qsTr("Back to Login")
            Accessible.name: text
            Accessible.onPressAction: page.backToLoginRequested()
            onClicked: page.backToLoginRequested()
        }
    }
}
