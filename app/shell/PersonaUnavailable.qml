import QtQuick
import QtQuick.Controls
import NolderParvex.Shell
import NolderParvex.Ui

// In place of a page the current account mode may not see: why, and the one
// way on, which becomes the only route on the stack.
Page {
    id: page

    // The page's own title is the heading.
    property string message
    property string targetRoute

    objectName: "PersonaUnavailable"
    background: Rectangle {
        color: Theme.scaffoldBackground
    }

    PageScrollView {
        id: scroll
        anchors.fill: parent
        contentHeight: column.implicitHeight + 2 * Theme.spacingXLarge

        Column {
            id: column
            // In the middle of the page, or from the top when it does not fit.
            x: (scroll.availableWidth - width) / 2
            // From the view's own height, which the content's never changes.
            y: Math.max(Theme.spacingXLarge, (scroll.height - implicitHeight) / 2)
            width: Math.min(520, scroll.availableWidth - 2 * Theme.spacingXLarge)
            spacing: Theme.spacingLarge

            AppIcon {
                objectName: "personaUnavailableIcon"
                anchors.horizontalCenter: parent.horizontalCenter
                name: "shield"
                size: 48
                color: Theme.primary
            }

            Label {
                objectName: "personaUnavailableTitle"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                text: page.title
                textFormat: Text.PlainText
                font: Theme.headlineSmall
                color: Theme.onSurface
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }

            Label {
                objectName: "personaUnavailableMessage"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                text: page.message
                textFormat: Text.PlainText
                font: Theme.bodyMedium
                color: Theme.onSurfaceVariant
            }

            FilledButton {
                objectName: "personaUnavailableButton"
                anchors.horizontalCenter: parent.horizontalCenter
                text: page.targetRoute === "/login" ? qsTr("Sign in") : qsTr("Go home")
                onClicked: AccountPersonaNavigation.replaceRouteStack(page.targetRoute)
            }
        }
    }
}
