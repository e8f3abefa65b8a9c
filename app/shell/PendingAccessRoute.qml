import QtQuick
import QtQuick.Controls
import NolderParvex.Shell

// "/pending-access": progress while there is no profile; the role-based home
// once the profile's role is no longer pending; else the pending-access
// screen with the profile.
Page {
    id: page

    // The key of the page shown; a new key builds the page afresh.
    property string shownKey: ""
    readonly property Item content: loader.item as Item
    // Set once the pending-access screen is loaded, so that its binding
    // never lands on the page before it.
    property bool showsPendingAccess: false

    objectName: "PendingAccessRoute"

    function show() {
        if (page.shownKey === access.pendingAccessPageKey)
            return
        page.shownKey = access.pendingAccessPageKey
        page.showsPendingAccess = false
        loader.sourceComponent = null
        if (access.pendingAccessPage === "RoleBasedHomeScreen")
            loader.sourceComponent = homeScreen
        else if (access.pendingAccessPage === "PendingAccessScreen")
            loader.sourceComponent = pendingScreen
        page.showsPendingAccess = access.pendingAccessPage === "PendingAccessScreen"
    }

    RoleBasedHomeViewModel {
        id: access
        onChanged: page.show()
    }

    BusyIndicator {
        objectName: "profileProgress"
        anchors.centerIn: parent
        visible: access.pendingAccessPage === "progress"
        // Only while it can be seen: hidden under another page it would
        // still ask for frames.
        running: visible
    }

    Loader {
        id: loader
        objectName: "pendingAccessContent"
        anchors.fill: parent
    }

    Binding {
        target: loader.item
        when: page.showsPendingAccess
        property: "profileName"
        value: access.profileName
        restoreMode: Binding.RestoreNone
    }

    Component {
        id: homeScreen

        RoleBasedHomeScreen {}
    }

    Component {
        id: pendingScreen

        PendingAccessScreen {}
    }

    Component.onCompleted: show()
}
