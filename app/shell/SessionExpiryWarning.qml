import QtQuick
import QtQuick.Controls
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

        Dialog {
            id: dialog

            // The view-model that opened it.
            required property SessionExpiryWarningViewModel viewModel

            objectName: "sessionExpiryDialog"
            title: qsTr("Session Expiring Soon")
            modal: true
            // The keyboard goes to the dialog, on staying signed in.
            focus: true
            // A click outside or Escape dismisses it; the warning comes back
            // while it is still due.
            closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
            anchors.centerIn: parent
            width: Math.min(parent ? parent.width - 2 * Theme.spacingXLarge : 400, 400)

            Label {
                objectName: "sessionExpiryMessage"
                width: parent.width
                wrapMode: Text.Wrap
                text: qsTr("Your session will expire in about 2 minutes due to inactivity.")
            }

            footer: Item {
                implicitHeight: buttons.implicitHeight + 2 * Theme.spacingMedium

                Row {
                    id: buttons
                    anchors.right: parent.right
                    anchors.rightMargin: Theme.spacingLarge
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: Theme.spacingSmall

                    Button {
                        objectName: "stayLoggedInButton"
                        focus: true
                        text: qsTr("Stay Logged In")
                        flat: true
                        Accessible.name: text
                        onClicked: dialog.viewModel.stayLoggedIn()
                    }
                    Button {
                        objectName: "logOutButton"
                        text: qsTr("Log Out")
                        flat: true
                        Accessible.name: text
                        onClicked: dialog.viewModel.logOut()
                    }
                }
            }
        }
    }
}
