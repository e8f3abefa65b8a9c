import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui
import NolderParvex.SignIn

// The sign-in screen: the hosted sign-in and sign-up in the system browser,
// the patient registration, the instructions shown while the app waits for
// the browser (or the address to open by hand when it could not be opened),
// and the switch of user.
Page {
    id: screen

    property LoginViewModel viewModel: LoginViewModel {}

    objectName: "LoginScreen"

    header: NolderAppBar {
        titleText: "Nolder Parvex"
        centerTitle: true
        automaticallyImplyLeading: false
    }

    ScrollView {
        id: scroll

        anchors.fill: parent
        // Fixed so the page's size never follows the content it lays out.
        implicitWidth: 480
        implicitHeight: 800
        contentWidth: availableWidth
        contentHeight: column.implicitHeight

        ColumnLayout {
            id: column

            // A margin on narrow windows; at most a card's width on wide ones.
            x: (scroll.availableWidth - width) / 2
            width: Math.max(0, Math.min(scroll.availableWidth - 32, 480))
            spacing: 16

            Item {
                Layout.preferredHeight: 8
            }

            NolderParvexWordmark {
                objectName: "wordmark"
                Layout.alignment: Qt.AlignHCenter
                withTagline: true
                // Narrower on a narrow window, so nothing beside it is pushed out.
                maximumWidth: Math.min(360, column.width)
            }
            Label {
                Layout.alignment: Qt.AlignHCenter
                text: "BETA"
                font.bold: true
            }

            Frame {
                Layout.fillWidth: true

                ColumnLayout {
                    anchors.left: parent.left
                    anchors.right: parent.right
                    spacing: 12

                    Label {
                        objectName: "cardTitle"
                        text: "Sign In to Nolder Parvex"
                        font.pixelSize: 20
                        wrapMode: Text.Wrap
                        horizontalAlignment: Text.AlignHCenter
                        Layout.fillWidth: true
                    }

                    // Announced as it appears and changes: assistive
                    // technologies present notifications without focus.
                    RowLayout {
                        objectName: "statusBox"
                        visible: screen.viewModel.statusText !== ""
                        Layout.fillWidth: true
                        Accessible.role: Accessible.Notification
                        Accessible.name: screen.viewModel.statusText

                        BusyIndicator {
                            objectName: "statusSpinner"
                            visible: screen.viewModel.waitingForBrowser
                            running: visible
                            implicitWidth: 20
                            implicitHeight: 20
                        }
                        Label {
                            objectName: "statusText"
                            text: screen.viewModel.statusText
                            wrapMode: Text.Wrap
                            Layout.fillWidth: true
                            // The box speaks for it.
                            Accessible.ignored: true
                        }
                    }

                    RowLayout {
                        objectName: "errorBox"
                        visible: screen.viewModel.errorText !== ""
                        Layout.fillWidth: true
                        spacing: 8
                        Accessible.role: Accessible.AlertMessage
                        Accessible.name: screen.viewModel.errorText

                        Label {
                            objectName: "errorIcon"
                            text: "\u26A0"
                            color: Theme.error
                            font.pixelSize: 18
                            Layout.alignment: Qt.AlignTop
                            Accessible.ignored: true
                        }
                        Label {
                            objectName: "errorText"
                            text: screen.viewModel.errorText
                            color: Theme.error
                            wrapMode: Text.Wrap
                            Layout.fillWidth: true
                            // The box speaks for it.
                            Accessible.ignored: true
                        }
                    }

                    // In this order for keyboard focus. A button's
                    // accessible press runs its action too.
                    Button {
                        objectName: "signInButton"
                        text: "Sign In"
                        icon.name: "login"
                        highlighted: true
                        enabled: !screen.viewModel.busy
                        Layout.fillWidth: true
                        Accessible.name: "Sign in"
                        Accessible.onPressAction: clicked()
                        onClicked: screen.viewModel.startSignIn()
                    }
                    Button {
                        objectName: "createPatientAccountButton"
                        text: "Create patient account"
                        icon.name: "person_add"
                        // Outlined: a flat button with a border.
                        flat: true
                        enabled: !screen.viewModel.busy
                        Layout.fillWidth: true
                        Accessible.name: "Create patient account"
                        Accessible.onPressAction: clicked()
                        onClicked: screen.viewModel.startSignUp()

                        Rectangle {
                            anchors.fill: parent
                            anchors.topMargin: 6
                            anchors.bottomMargin: 6
                            color: "transparent"
                            radius: 4
                            border.width: 1
                            border.color: Theme.outline
                            opacity: parent.enabled ? 1 : 0.38
                        }
                    }
                    Button {
                        objectName: "createProfessionalAccountButton"
                        text: "Create professional account"
                        icon.name: "badge"
                        flat: true
                        enabled: !screen.viewModel.busy
                        Layout.fillWidth: true
                        Accessible.name: "Create professional account"
                        Accessible.onPressAction: clicked()
                        onClicked: screen.viewModel.startProfessionalSignUp()

                        Rectangle {
                            anchors.fill: parent
                            anchors.topMargin: 6
                            anchors.bottomMargin: 6
                            color: "transparent"
                            radius: 4
                            border.width: 1
                            border.color: Theme.outline
                            opacity: parent.enabled ? 1 : 0.38
                        }
                    }
                    Button {
                        objectName: "switchUserButton"
                        text: "Switch user"
                        icon.name: "switch_account"
                        flat: true
                        enabled: !screen.viewModel.busy
                        Layout.fillWidth: true
                        Accessible.name: "Switch user"
                        Accessible.onPressAction: clicked()
                        onClicked: screen.viewModel.confirmSwitchUser()
                    }

                    ColumnLayout {
                        objectName: "limitedReportingArea"
                        visible: screen.viewModel.limitedReportingShown
                        Layout.fillWidth: true

                        Switch {
                            objectName: "limitedReportingSwitch"
                            text: "Sign-in error reports (optional)"
                            checked: screen.viewModel.limitedReportingActive
                            // While a flow runs the choice can only be turned off.
                            enabled: !screen.viewModel.savingChoice && (!screen.viewModel.busy || checked)
                            ToolTip.visible: hovered
                            ToolTip.text: "For this sign-in session only. Sends fixed failure codes and limited technical details, never passwords or clinical content. See Privacy Policy."
                            Accessible.onToggleAction: {
                                if (enabled)
                                    screen.viewModel.setLimitedSignInChoice(!checked)
                            }
                            onToggled: screen.viewModel.setLimitedSignInChoice(checked)
                        }
                        Label {
                            visible: screen.viewModel.savingChoice
                            text: "Saving reporting choice..."
                        }
                        Label {
                            objectName: "choiceMessage"
                            visible: text !== ""
                            text: screen.viewModel.choiceMessage
                            wrapMode: Text.Wrap
                            Layout.fillWidth: true
                        }
                    }
                }
            }

            Label {
                objectName: "versionLabel"
                Layout.alignment: Qt.AlignHCenter
                text: screen.viewModel.versionLabel
                font.pixelSize: 12
                opacity: 0.7
            }

            RowLayout {
                objectName: "legalLinks"
                Layout.alignment: Qt.AlignHCenter
                // Side by side in the middle, not spread across the column.
                Layout.fillWidth: false
                Layout.maximumWidth: column.width
                spacing: 4

                Button {
                    objectName: "privacyPolicyLink"
                    leftPadding: 8
                    rightPadding: 8
                    text: "Privacy Policy"
                    flat: true
                    font.pixelSize: 12
                    Accessible.role: Accessible.Link
                    Accessible.name: text
                    Accessible.onPressAction: clicked()
                    onClicked: screen.viewModel.openPrivacyPolicy()
                }
                Label {
                    text: "\u00B7"
                    font.pixelSize: 12
                    opacity: 0.7
                    Accessible.ignored: true
                }
                Button {
                    objectName: "termsOfServiceLink"
                    leftPadding: 8
                    rightPadding: 8
                    text: "Terms of Service"
                    flat: true
                    font.pixelSize: 12
                    Accessible.role: Accessible.Link
                    Accessible.name: text
                    Accessible.onPressAction: clicked()
                    onClicked: screen.viewModel.openTermsOfService()
                }
            }

            Item {
                Layout.preferredHeight: 8
            }
        }
    }

    Popup {
        id: instructions

        objectName: "instructionsDialog"
        readonly property bool signUp: screen.viewModel.instructionsForSignUp

        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        closePolicy: Popup.NoAutoClose
        visible: screen.viewModel.instructionsOpen

        ColumnLayout {
            spacing: 8

            Label {
                objectName: "instructionsTitle"
                text: instructions.signUp ? "Complete Sign Up" : "Complete Sign In"
                font.pixelSize: 18
            }
            Label {
                text: "Please follow these steps:"
            }
            Repeater {
                model: instructions.signUp
                       ? ["1. Create your account in the browser window that opened",
                          "2. Confirm your email (enter the verification code)",
                          "3. You will then be shown the login page — sign in to finish",
                          "4. Return to the desktop app; it will complete automatically"]
                       : ["1. Complete sign-in in the browser window that opened",
                          "2. You will be redirected back to Nolder Parvex",
                          "3. Return to the desktop app after completing sign-in"]
                delegate: Label {
                    required property string modelData
                    text: modelData
                }
            }
            Label {
                text: instructions.signUp
                      ? "If the browser did not open automatically, restart by tapping \"Open Sign Up Page\"."
                      : "If the browser did not open automatically, restart the sign-in by tapping \"Open Login Page\"."
                wrapMode: Text.Wrap
                Layout.maximumWidth: 420
            }
            RowLayout {
                Layout.alignment: Qt.AlignRight

                Button {
                    objectName: "instructionsCancelButton"
                    text: "Cancel"
                    flat: true
                    Accessible.name: text
                    Accessible.onPressAction: clicked()
                    onClicked: screen.viewModel.cancelHostedFlow()
                }
                Button {
                    objectName: "instructionsReopenButton"
                    text: instructions.signUp ? "Open Sign Up Page" : "Open Login Page"
                    icon.name: "open_in_new"
                    Accessible.name: text
                    Accessible.onPressAction: clicked()
                    onClicked: screen.viewModel.reopenHostedPage()
                }
            }
        }
    }

    Popup {
        objectName: "switchUserDialog"
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        closePolicy: Popup.NoAutoClose
        visible: screen.viewModel.switchUserConfirmOpen

        ColumnLayout {
            spacing: 8

            Label {
                text: "Switch user"
                font.pixelSize: 18
            }
            Label {
                text: "This will clear the local session and open a browser logout page. Complete the browser logout to ensure the next user is not signed in automatically on this device."
                wrapMode: Text.Wrap
                Layout.maximumWidth: 420
            }
            RowLayout {
                Layout.alignment: Qt.AlignRight

                Button {
                    objectName: "switchUserCancelButton"
                    text: "Cancel"
                    flat: true
                    Accessible.name: text
                    Accessible.onPressAction: clicked()
                    onClicked: screen.viewModel.dismissSwitchUser()
                }
                Button {
                    objectName: "switchUserConfirmButton"
                    text: "Switch user"
                    Accessible.name: text
                    Accessible.onPressAction: clicked()
                    onClicked: screen.viewModel.switchUser()
                }
            }
        }
    }

    // Shown instead of the instructions when the browser could not be
    // opened: the address (it carries no secret) to open by hand. The app
    // waits for the sign-in while it is open; closing it stops waiting.
    Popup {
        id: addressDialog

        objectName: "launchAddressDialog"
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: Math.min(parent ? parent.width - 32 : 480, 480)
        modal: true
        closePolicy: Popup.NoAutoClose
        visible: screen.viewModel.launchAddressOpen

        ColumnLayout {
            anchors.left: parent.left
            anchors.right: parent.right
            spacing: 8

            Label {
                objectName: "launchAddressTitle"
                text: "Open the page in your browser"
                font.pixelSize: 18
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            Label {
                objectName: "launchAddressMessage"
                text: "Failed to launch the sign-in flow. Copy this address into your browser to continue. Keep this dialog open: sign-in finishes here once you are done in the browser."
                wrapMode: Text.Wrap
                Layout.fillWidth: true
                Accessible.role: Accessible.AlertMessage
                Accessible.name: text
            }
            TextArea {
                objectName: "launchAddressText"
                text: screen.viewModel.launchAddress
                readOnly: true
                selectByMouse: true
                selectByKeyboard: true
                wrapMode: TextEdit.WrapAnywhere
                font.family: "monospace"
                Layout.fillWidth: true
                Accessible.name: "Sign-in address"
            }
            RowLayout {
                Layout.alignment: Qt.AlignRight

                Button {
                    objectName: "launchAddressCopyButton"
                    text: "Copy address"
                    icon.name: "content_copy"
                    Accessible.name: text
                    Accessible.onPressAction: clicked()
                    onClicked: screen.viewModel.copyLaunchAddress()
                }
                Button {
                    objectName: "launchAddressCloseButton"
                    text: "Close"
                    flat: true
                    Accessible.name: text
                    Accessible.onPressAction: clicked()
                    onClicked: screen.viewModel.closeLaunchAddress()
                }
            }
        }
    }
}
