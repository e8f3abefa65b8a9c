import QtQuick
import QtQuick.Controls
import NolderParvex.Ui

// Shown when the user's profile could not be loaded.
Page {
    id: page

    signal retryRequested()
    signal backToLoginRequested()

    Column {
        anchors.centerIn: parent
        width: Math.min(420, page.availableWidth - 2 * Theme.spacingXLarge)
        spacing: Theme.spacingLarge

        AppIcon {
            objectName: "errorIcon"
            anchors.horizontalCenter: parent.horizontalCenter
            name: "error"
            size: Theme.iconSizeLarge
            color: Theme.error
        }

        Label {
            objectName: "errorTitle"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            text: qsTr("Unable to Load Portal")
            font: Theme.titleLargeEmphasized
        }

        Label {
            objectName: "errorMessage"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            text: qsTr("There was an error loading your user profile. Please try again.")
            color: Theme.onSurfaceVariant
        }

        FilledButton {
            objectName: "retryButton"
            anchors.horizontalCenter: parent.horizontalCenter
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
