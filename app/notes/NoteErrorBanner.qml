import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui

// A failure of the note's load or save, above the narrative, until the next
// change.
Rectangle {
    id: banner

    required property string message

    objectName: "noteErrorBanner"
    implicitHeight: bannerRow.implicitHeight + 2 * Theme.spacingMedium
    radius: Theme.cornerExtraSmall
    color: Theme.errorContainer
    Accessible.role: Accessible.AlertMessage
    Accessible.name: banner.message

    RowLayout {
        id: bannerRow

        anchors.fill: parent
        anchors.margins: Theme.spacingMedium
        spacing: Theme.spacingSmall

        AppIcon {
            Layout.alignment: Qt.AlignTop
            name: "error"
            color: Theme.onErrorContainer
        }
        Label {
            objectName: "noteErrorBannerText"
            Layout.fillWidth: true
            text: banner.message
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: Theme.bodyMedium
            color: Theme.onErrorContainer
            Accessible.ignored: true
        }
    }
}
