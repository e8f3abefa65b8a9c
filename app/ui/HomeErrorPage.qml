import QtQuick
import QtQuick.Controls
import NolderParvex.Ui

// Shown when the user's profile could not be loaded.
Page {
    id: page

    signal retryRequested()
    signal backToLoginRequested()

    PageScrollView {
        id: scroll
        anchors.fill: parent
        // The content's own height, never the view's: the page takes its
        // height from this one until whoever shows it sizes it, so a height
        // that followed the view's would grow with the page it grows.
        contentHeight: column.implicitHeight + 2 * Theme.spacingXLarge

        Column {
            id: column
            // In the middle of the page, or from the top when it does not fit.
            x: (scroll.availableWidth - width) / 2
            y: Math.max(Theme.spacingXLarge, (scroll.availableHeight - implicitHeight) / 2)
            width: Math.min(420, scroll.availableWidth - 2 * Theme.spacingXLarge)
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
                color: Theme.onSurface
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }

            Label {
                objectName: "errorMessage"
                font: Theme.bodyMedium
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
                iconName: "refresh"
                onClicked: page.retryRequested()
            }

            TextButton {
                objectName: "backToLoginButton"
                anchors.horizontalCenter: parent.horizontalCenter
                text: qsTr("Back to Login")
                onClicked: page.backToLoginRequested()
            }
        }
    }
}
