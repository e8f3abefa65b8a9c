import QtQuick
import QtQuick.Controls
import NolderParvex.Ui

// The modal progress over the chart while a step of starting or resuming an
// encounter waits for the server. A click outside or Escape does not close
// it: only the step that opened it does, when it ends.
Popup {
    id: overlay

    objectName: "encounterLoadingOverlay"
    modal: true
    focus: true
    closePolicy: Popup.NoAutoClose
    x: parent ? (parent.width - width) / 2 : 0
    y: parent ? (parent.height - height) / 2 : 0
    padding: Theme.spacingLarge

    Overlay.modal: Rectangle {
        color: Qt.rgba(Theme.scrim.r, Theme.scrim.g, Theme.scrim.b, 0.45)
    }

    background: Rectangle {
        color: Theme.surface
        radius: 16
    }

    contentItem: FocusScope {
        implicitWidth: 48
        implicitHeight: 48
        focus: true
        Accessible.role: Accessible.Dialog
        Accessible.name: qsTr("Loading")
        // Keys stay here: nothing behind the overlay may be reached.
        Keys.onPressed: event => event.accepted = true

        ProgressIndicator {
            objectName: "encounterLoadingProgress"
            anchors.centerIn: parent
            size: 48
        }
    }
}
