import QtQuick
import QtQuick.Controls
import NolderParvex.Ui

// Shown while the home page waits for the user's profile.
Page {
    id: page

    property string headline: qsTr("Loading your portal...")

    PageScrollView {
        id: scroll
        anchors.fill: parent
        // The content's own height, never the view's: the page takes its
        // height from this one until whoever shows it sizes it, so a height
        // that followed the view's would grow with the page it grows.
        contentHeight: column.implicitHeight + 2 * Theme.spacingXLarge

        Column {
            id: column
            x: (scroll.availableWidth - width) / 2
            y: Math.max(Theme.spacingXLarge, (scroll.availableHeight - implicitHeight) / 2)
            width: Math.min(360, scroll.availableWidth - 2 * Theme.spacingXLarge)
            spacing: Theme.spacingLarge

            ProgressIndicator {
                objectName: "loadingIndicator"
                anchors.horizontalCenter: parent.horizontalCenter
                name: page.headline
                running: page.visible
            }

            Label {
                objectName: "loadingHeadline"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                text: page.headline
                font: Theme.titleMedium
                color: Theme.onSurface
            }

            Label {
                objectName: "loadingDetail"
                font: Theme.bodyMedium
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                text: qsTr("Please wait while we set up your experience")
                color: Theme.onSurfaceVariant
            }
        }
    }
}
