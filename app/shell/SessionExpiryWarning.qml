import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Shell
import NolderParvex.Ui

// Warns before an idle session ends, above every page and dialog: while the
// session manager says the warning is due, the dialog below is open over
// whatever the user sees. The content passes through unchanged.
Item {
    id: warning

    objectName: "SessionExpiryWarning"

    SessionExpiryWarningViewModel {
        id: viewModel
        objectName: "sessionExpiryWarningViewModel"
        dialog: warningDialog
    }

    Component {
        id: warningDialog

        ModalDialog {
            id: dialog

            // The view-model that opened it.
            required property SessionExpiryWarningViewModel viewModel

            objectName: "sessionExpiryDialog"
            title: qsTr("Session Expiring Soon")
            initialFocusItem: stayButton
            // A click outside or Escape dismisses it; the warning comes back
            // while it is still due.
            closePolicy: Popup.CloseOnPressOutside
            onCancelRequested: dialog.close()

            Label {
                objectName: "sessionExpiryMessage"
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                color: Theme.onSurfaceVariant
                font: Theme.bodyMedium
                text: qsTr("Your session will expire in about 2 minutes due to inactivity.")
            }

            actions: [
                TextButton {
                    objectName: "logOutButton"
                    text: qsTr("Log Out")
                    iconName: "logout"
                    onClicked: dialog.viewModel.logOut()
                },
                FilledButton {
                    id: stayButton
                    objectName: "stayLoggedInButton"
                    text: qsTr("Stay Logged In")
                    onClicked: dialog.viewModel.stayLoggedIn()
                }
            ]
        }
    }
}
