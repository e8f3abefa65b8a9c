import QtQuick.Controls

// Chooses between the role-based home and the pending-access screen from the
// user profile; while no profile is available it only shows progress.
Page {
    id: page

    property var profile: null

    objectName: "PendingAccessRoute"

    BusyIndicator {
        objectName: "profileProgress"
        anchors.centerIn: parent
        running: page.profile === null
        visible: running
    }
}
