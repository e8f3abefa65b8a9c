import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui

// Asks before a sign-out from the navigation drawer. Shown through the
// navigator, which hands its `result` to whoever waits: true for "Logout",
// false for "Cancel" and Escape.
ModalDialog {
    id: dialog

    property bool result: false

    function answer(signOut) {
        dialog.result = signOut
        dialog.close()
    }

    objectName: "logoutDialog"
    title: qsTr("Logout")
    initialFocusItem: cancelButton
    onCancelRequested: dialog.answer(false)

    Label {
        objectName: "logoutDialogMessage"
        Layout.fillWidth: true
        text: qsTr("Are you sure you want to logout?")
        wrapMode: Text.Wrap
        color: Theme.onSurfaceVariant
        font: Theme.bodyMedium
    }

    actions: [
        TextButton {
            id: cancelButton
            objectName: "logoutCancelButton"
            text: qsTr("Cancel")
            onClicked: dialog.answer(false)
        },
        TextButton {
            objectName: "logoutConfirmButton"
            text: qsTr("Logout")
            onClicked: dialog.answer(true)
        }
    ]
}
