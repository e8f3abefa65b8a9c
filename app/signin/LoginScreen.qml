import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui
import NolderParvex.SignIn

// The sign-in screen: the hosted sign-in and sign-up in the system browser,
// the instructions shown while the app waits for the browser, and the
// switch of user.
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

            x: (scroll.availableWidth - width) / 2
            width: Math.min(scroll.availableWidth, 480)
            spacing: 16

            NolderParvexWordmark {
                Layout.alignment: Qt.AlignHCenter
                withTagline: true
                maximumWidth: 360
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
                        text: "Sign In to Nolder Parvex"
                        font.pixelSize: 20
                        Layout.alignment: Qt.AlignHCenter
                    }

                    RowLayout {
                        objectName: "statusBox"
                        visible: screen.viewModel.statusText !== ""
                        Layout.fillWidth: true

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
                            Accessible.role: Accessible.StaticText
                            Accessible.name: text
                        }
                    }

                    Label {
                        objectName: "errorText"
                        visible: screen.viewModel.errorText !== ""
                        text: screen.viewModel.errorText
                        color: Theme.error
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                        Accessible.role: Accessible.AlertMessage
                        Accessible.name: text
                    }

                    Button {
                        objectName: "signInButton"
                        text: "Sign In"
                        highlighted: true
                        enabled: !screen.viewModel.busy
                        Layout.fillWidth: true
                        Accessible.name: "Sign in"
                        onClicked: screen.viewModel.startSignIn()
                    }
                    Button {
                        objectName: "createProfessionalAccountButton"
                        text: "Create professional account"
                        flat: true
                        enabled: !screen.viewModel.busy
                        Layout.fillWidth: true
                        Accessible.name: "Create professional account"
                        onClicked: screen.viewModel.startProfessionalSignUp()
                    }
                    Button {
                        objectName: "switchUserButton"
                        text: "Switch user"
                        flat: true
                        enabled: !screen.viewModel.busy
                        Layout.fillWidth: true
                        Accessible.name: "Switch user"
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
                    onClicked: screen.viewModel.cancelHostedFlow()
                }
                Button {
                    objectName: "instructionsReopenButton"
                    text: instructions.signUp ? "Open Sign Up Page" : "Open Login Page"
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
                    onClicked: screen.viewModel.dismissSwitchUser()
                }
                Button {
                    objectName: "switchUserConfirmButton"
                    text: "Switch user"
                    onClicked: screen.viewModel.switchUser()
                }
            }
        }
    }
}
