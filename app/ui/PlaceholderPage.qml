import QtQuick
import QtQuick.Controls
import NolderParvex.Ui

// Stands in for a screen whose module is not built yet, so that every route
// leads somewhere and shows what it was opened with. It is a full page of
// the scaffold, so its navigation drawer (and signing out) is always at hand.
AppScaffold {
    id: page

    required property string pageName
    property var pageArguments: ({})

    objectName: pageName

    // A page opened over another leads back to it, as the screen it stands
    // in for will; a page at the root keeps the menu button in its place.
    readonly property var navigator: AppNavigatorKey.current()
    readonly property bool canGoBack: navigator !== null && navigator.canPop
    property Item backButton: IconButton {
        objectName: "placeholderBack"
        iconName: "arrow_back"
        name: qsTr("Back")
        onActivated: {
            if (page.canGoBack)
                page.navigator.pop()
        }
    }

    appBar: NolderAppBar {
        leading: page.canGoBack ? page.backButton : null
        title: Label {
            objectName: "pageTitle"
            text: page.title
            Accessible.role: Accessible.Heading
            Accessible.name: text
            font: Theme.titleLarge
            color: Theme.onSurface
            elide: Text.ElideRight
        }
    }

    Label {
        objectName: "unavailableText"
        font: Theme.bodyMedium
        anchors.centerIn: parent
        width: Math.min(implicitWidth, page.availableWidth - 2 * Theme.spacingLarge)
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignHCenter
        color: Theme.onSurfaceVariant
        text: qsTr("This screen is not available yet.")
        Accessible.name: text
    }
}
