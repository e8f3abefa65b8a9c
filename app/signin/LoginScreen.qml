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
        titleText: qsTr("Nolder Parvex")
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
            width: Math.max(0, Math.min(scroll.availableWidth - 2 * Theme.spacingLarge, 480))
            spacing: Theme.spacingLarge

            Item {
                Layout.preferredHeight: Theme.spacingSmall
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
                text: qsTr("BETA")
                font.bold: true
            }

            Frame {
                Layout.fillWidth: true

                ColumnLayout {
                    anchors.left: parent.left
                    anchors.right: parent.right
                    spacing: Theme.spacingMedium

                    Label {
                        objectName: "cardTitle"
                        text: qsTr("Sign In to Nolder Parvex")
                        font: Theme.titleLarge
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
                            implicitWidth: Theme.iconSizeSmall
                            implicitHeight: Theme.iconSizeSmall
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

                    // With the instructions closed, the way to stop waiting
                    // for the browser before the wait runs out.
                    Button {
                        objectName: "waitingCancelButton"
                        visible: screen.viewModel.waitingCancelOffered
                        Layout.alignment: Qt.AlignRight
                        text: qsTr("Cancel")
                        flat: true
                        Accessible.name: text
                        Accessible.onPressAction: clicked()
                        onClicked: screen.viewModel.cancelHostedFlow()
                    }

                    RowLayout {
                        objectName: "errorBox"
                        visible: screen.viewModel.errorText !== ""
                        Layout.fillWidth: true
                        spacing: Theme.spacingSmall
                        Accessible.role: Accessible.AlertMessage
                        Accessible.name: screen.viewModel.errorText

                        Label {
                            objectName: "errorIcon"
                            text: "\u26A0"
                            color: Theme.error
                            font: Theme.titleMedium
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
                    FilledButton {
                        objectName: "signInButton"
                        text: qsTr("Sign In")
                        icon.name: "login"
                        enabled: !screen.viewModel.busy
                        Layout.fillWidth: true
                        Accessible.name: qsTr("Sign in")
                        Accessible.onPressAction: clicked()
                        onClicked: screen.viewModel.startSignIn()
                    }
                    Button {
                        id: patientAccountButton
                        objectName: "createPatientAccountButton"
                        text: qsTr("Create patient account")
                        icon.name: "person_add"
                        // Outlined: a flat button with a border.
                        flat: true
                        enabled: !screen.viewModel.busy
                        Layout.fillWidth: true
                        Accessible.name: qsTr("Create patient account")
                        Accessible.onPressAction: clicked()
                        onClicked: screen.viewModel.startSignUp()

                        // Over the style's background, inset as it is.
                        Rectangle {
                            anchors.fill: parent
                            anchors.topMargin: patientAccountButton.topInset
                            anchors.bottomMargin: patientAccountButton.bottomInset
                            color: "transparent"
                            radius: Theme.cornerExtraSmall
                            border.width: Theme.outlineWidth
                            border.color: Theme.outline
                            opacity: parent.enabled ? 1 : 0.38
                        }
                    }
                    Button {
                        id: professionalAccountButton
                        objectName: "createProfessionalAccountButton"
                        text: qsTr("Create professional account")
                        icon.name: "badge"
                        flat: true
                        enabled: !screen.viewModel.busy
                        Layout.fillWidth: true
                        Accessible.name: qsTr("Create professional account")
                        Accessible.onPressAction: clicked()
                        onClicked: screen.viewModel.startProfessionalSignUp()

                        Rectangle {
                            anchors.fill: parent
                            anchors.topMargin: professionalAccountButton.topInset
                            anchors.bottomMargin: professionalAccountButton.bottomInset
                            color: "transparent"
                            radius: Theme.cornerExtraSmall
                            border.width: Theme.outlineWidth
                            border.color: Theme.outline
                            opacity: parent.enabled ? 1 : 0.38
                        }
                    }
                    Button {
                        objectName: "switchUserButton"
                        text: qsTr("Switch user")
                        icon.name: "switch_account"
                        flat: true
                        enabled: !screen.viewModel.busy
                        Layout.fillWidth: true
                        Accessible.name: qsTr("Switch user")
                        Accessible.onPressAction: clicked()
                        onClicked: screen.viewModel.confirmSwitchUser()
                    }

                    ColumnLayout {
                        objectName: "limitedReportingArea"
                        visible: screen.viewModel.limitedReportingShown
                        Layout.fillWidth: true

                        Switch {
                            objectName: "limitedReportingSwitch"
                            text: qsTr("Sign-in error reports (optional)")
                            checked: screen.viewModel.limitedReportingActive
                            // While a flow runs the choice can only be turned off.
                            enabled: !screen.viewModel.savingChoice && (!screen.viewModel.busy || checked)
                            ToolTip.visible: hovered
                            ToolTip.text: qsTr("For this sign-in session only. Sends fixed failure codes and limited technical details, never passwords or clinical content. See Privacy Policy.")
                            Accessible.onToggleAction: {
                                if (enabled)
                                    screen.viewModel.setLimitedSignInChoice(!checked)
                            }
                            onToggled: screen.viewModel.setLimitedSignInChoice(checked)
                        }
                        Label {
                            visible: screen.viewModel.savingChoice
                            text: qsTr("Saving reporting choice...")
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
                font: Theme.bodySmall
                color: Theme.onSurfaceVariant
            }

            RowLayout {
                objectName: "legalLinks"
                Layout.alignment: Qt.AlignHCenter
                // Side by side in the middle, not spread across the column.
                Layout.fillWidth: false
                Layout.maximumWidth: column.width
                spacing: Theme.spacingXSmall

                Button {
                    objectName: "privacyPolicyLink"
                    leftPadding: Theme.spacingSmall
                    rightPadding: Theme.spacingSmall
                    text: qsTr("Privacy Policy")
                    flat: true
                    // The size alone: the style keeps its own button lettering.
                    font.pixelSize: Theme.labelMedium.pixelSize
                    Accessible.role: Accessible.Link
                    Accessible.name: text
                    Accessible.onPressAction: clicked()
                    onClicked: screen.viewModel.openPrivacyPolicy()
                }
                Label {
                    text: "\u00B7"
                    font: Theme.bodySmall
                    color: Theme.onSurfaceVariant
                    Accessible.ignored: true
                }
                Button {
                    objectName: "termsOfServiceLink"
                    leftPadding: Theme.spacingSmall
                    rightPadding: Theme.spacingSmall
                    text: qsTr("Terms of Service")
                    flat: true
                    font.pixelSize: Theme.labelMedium.pixelSize
                    Accessible.role: Accessible.Link
                    Accessible.name: text
                    Accessible.onPressAction: clicked()
                    onClicked: screen.viewModel.openTermsOfService()
                }
            }

            Item {
                Layout.preferredHeight: Theme.spacingSmall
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
        // The keyboard goes to the dialog, on its safe choice.
        focus: true
        closePolicy: Popup.NoAutoClose
        visible: screen.viewModel.instructionsOpen

        ColumnLayout {
            spacing: Theme.spacingSmall

            Label {
                objectName: "instructionsTitle"
                text: instructions.signUp ? qsTr("Complete Sign Up") : qsTr("Complete Sign In")
                font: Theme.titleMedium
            }
            Label {
                text: qsTr("Please follow these steps:")
            }
            Repeater {
                model: instructions.signUp
                       ? [qsTr("1. Create your account in the browser window that opened"),
                          qsTr("2. Confirm your email (enter the verification code)"),
                          qsTr("3. You will then be shown the login page — sign in to finish"),
                          qsTr("4. Return to the desktop app; it will complete automatically")]
                       : [qsTr("1. Complete sign-in in the browser window that opened"),
                          qsTr("2. You will be redirected back to Nolder Parvex"),
                          qsTr("3. Return to the desktop app after completing sign-in")]
                delegate: Label {
                    required property string modelData
                    text: modelData
                }
            }
            Label {
                text: instructions.signUp
                      ? qsTr("If the browser did not open automatically, restart by tapping \"Open Sign Up Page\".")
                      : qsTr("If the browser did not open automatically, restart the sign-in by tapping \"Open Login Page\".")
                wrapMode: Text.Wrap
                Layout.maximumWidth: 420
            }
            RowLayout {
                Layout.alignment: Qt.AlignRight

                Button {
                    objectName: "instructionsCancelButton"
                    focus: true
                    text: qsTr("Cancel")
                    flat: true
                    Accessible.name: text
                    Accessible.onPressAction: clicked()
                    onClicked: screen.viewModel.cancelHostedFlow()
                }
                Button {
                    objectName: "instructionsReopenButton"
                    text: instructions.signUp ? qsTr("Open Sign Up Page") : qsTr("Open Login Page")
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
        focus: true
        closePolicy: Popup.NoAutoClose
        visible: screen.viewModel.switchUserConfirmOpen

        ColumnLayout {
            spacing: Theme.spacingSmall

            Label {
                text: qsTr("Switch user")
                font: Theme.titleMedium
            }
            Label {
                text: qsTr("This will clear the local session and open a browser logout page. Complete the browser logout to ensure the next user is not signed in automatically on this device.")
                wrapMode: Text.Wrap
                Layout.maximumWidth: 420
            }
            RowLayout {
                Layout.alignment: Qt.AlignRight

                Button {
                    objectName: "switchUserCancelButton"
                    focus: true
                    text: qsTr("Cancel")
                    flat: true
                    Accessible.name: text
                    Accessible.onPressAction: clicked()
                    onClicked: screen.viewModel.dismissSwitchUser()
                }
                Button {
                    objectName: "switchUserConfirmButton"
                    text: qsTr("Switch user")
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
    AddressDialog {
        id: addressDialog

        objectName: "launchAddressDialog"
        namePrefix: "launchAddress"
        visible: screen.viewModel.launchAddressOpen
        title: qsTr("Open the page in your browser")
        message: qsTr("Failed to launch the sign-in flow. Copy this address into your browser to continue. Keep this dialog open: sign-in finishes here once you are done in the browser.")
        address: screen.viewModel.launchAddress
        addressName: qsTr("Sign-in address")
        onCopyRequested: screen.viewModel.copyLaunchAddress()
        onCloseRequested: screen.viewModel.closeLaunchAddress()
    }

    // The app's own sign-out finished, but the browser would not open the
    // hosted sign-out page: its address, for the user to finish there.
    AddressDialog {
        objectName: "signOutAddressDialog"
        namePrefix: "signOutAddress"
        visible: screen.viewModel.signOutAddressOpen && !screen.viewModel.launchAddressOpen
        title: qsTr("Finish signing out in your browser")
        message: qsTr("You are signed out of this app, but the browser could not be opened to end the sign-in there. Copy this address into your browser so that the next person cannot continue as you.")
        address: screen.viewModel.signOutAddress
        addressName: qsTr("Sign-out address")
        onCopyRequested: screen.viewModel.copySignOutAddress()
        onCloseRequested: screen.viewModel.closeSignOutAddress()
    }
}
