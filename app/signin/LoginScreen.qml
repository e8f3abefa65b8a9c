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

    // Why the application ended the session that led here (the route says
    // so); empty when the user signed out.
    property string signOutReason: ""
    property LoginViewModel viewModel: LoginViewModel {
        signOutReason: screen.signOutReason
    }

    // Narrow windows (a phone-sized window, a split screen) give the card
    // every pixel they can: the longest button label must fit unshortened.
    readonly property bool narrow: width < 420

    objectName: "LoginScreen"

    header: NolderAppBar {
        titleText: qsTr("Nolder Parvex")
        centerTitle: true
        automaticallyImplyLeading: false
    }

    PageScrollView {
        id: scroll

        objectName: "loginScroll"
        anchors.fill: parent
        // Fixed so the page's size never follows the content it lays out.
        implicitWidth: 480
        implicitHeight: 800
        contentHeight: column.implicitHeight

        ColumnLayout {
            id: column

            // A margin on narrow windows; at most a card's width on wide ones.
            x: (scroll.availableWidth - width) / 2
            width: Math.max(0, Math.min(scroll.availableWidth
                                        - 2 * (screen.narrow ? Theme.spacingSmall : Theme.spacingLarge), 480))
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
                objectName: "betaBadge"
                Layout.alignment: Qt.AlignHCenter
                leftPadding: Theme.spacingSmall
                rightPadding: Theme.spacingSmall
                topPadding: Theme.spacingXXSmall
                bottomPadding: Theme.spacingXXSmall
                text: qsTr("BETA")
                font: Theme.labelMedium
                color: Theme.onSecondaryContainer
                background: Rectangle {
                    radius: height / 2
                    color: Theme.secondaryContainer
                    // High contrast: the badge's edge drawn, not left to a shade.
                    border.width: Theme.highContrast ? 1 : 0
                    border.color: Theme.onSecondaryContainer
                }
            }

            Frame {
                objectName: "signInCard"
                Layout.fillWidth: true
                padding: screen.narrow ? Theme.spacingSmall : Theme.spacingXLarge

                background: Rectangle {
                    radius: 12
                    color: Theme.cardColor
                    border.width: Theme.outlineWidth
                    border.color: Theme.highContrast ? Theme.onSurfaceVariant : Theme.outlineVariant
                }

                ColumnLayout {
                    anchors.left: parent.left
                    anchors.right: parent.right
                    spacing: Theme.spacingMedium

                    Label {
                        objectName: "cardTitle"
                        text: qsTr("Sign In to Nolder Parvex")
                        font: Theme.titleLarge
                        color: Theme.onSurface
                        wrapMode: Text.Wrap
                        horizontalAlignment: Text.AlignHCenter
                        Layout.fillWidth: true
                        Accessible.role: Accessible.Heading
                        Accessible.name: text
                    }

                    // Announced as it appears and changes: assistive
                    // technologies present notifications without focus.
                    RowLayout {
                        objectName: "statusBox"
                        visible: screen.viewModel.statusText !== ""
                        Layout.fillWidth: true
                        spacing: Theme.spacingSmall
                        Accessible.role: Accessible.Notification
                        Accessible.name: screen.viewModel.statusText

                        ProgressIndicator {
                            objectName: "statusSpinner"
                            visible: screen.viewModel.waitingForBrowser
                            name: qsTr("Waiting for the browser")
                            // Small beside a line of text, large enough for
                            // its arc to be seen.
                            size: Theme.iconSize
                            Layout.alignment: Qt.AlignVCenter
                        }
                        Label {
                            objectName: "statusText"
                            text: screen.viewModel.statusText
                            font: Theme.bodyMedium
                            color: Theme.onSurfaceVariant
                            wrapMode: Text.Wrap
                            Layout.fillWidth: true
                            Layout.alignment: Qt.AlignVCenter
                            // The box speaks for it.
                            Accessible.ignored: true
                        }
                        // With no dialog of the flow open (the instructions
                        // were closed to open the page again), the way to
                        // stop waiting, as the instructions' own Cancel.
                        TextButton {
                            objectName: "waitingCancelButton"
                            visible: screen.viewModel.waitingCancelOffered
                            text: qsTr("Cancel")
                            Layout.alignment: Qt.AlignVCenter
                            onClicked: screen.viewModel.cancelHostedFlow()
                        }
                    }

                    RowLayout {
                        objectName: "errorBox"
                        visible: screen.viewModel.errorText !== ""
                        Layout.fillWidth: true
                        spacing: Theme.spacingSmall
                        Accessible.role: Accessible.AlertMessage
                        Accessible.name: screen.viewModel.errorText

                        AppIcon {
                            objectName: "errorIcon"
                            name: "error"
                            color: Theme.error
                            size: Theme.iconSizeSmall
                            Layout.alignment: Qt.AlignTop
                        }
                        Label {
                            objectName: "errorText"
                            text: screen.viewModel.errorText
                            font: Theme.bodyMedium
                            color: Theme.error
                            wrapMode: Text.Wrap
                            Layout.fillWidth: true
                            // The box speaks for it.
                            Accessible.ignored: true
                        }
                    }

                    // In this order for keyboard focus.
                    FilledButton {
                        objectName: "signInButton"
                        text: qsTr("Sign In")
                        iconName: "login"
                        enabled: !screen.viewModel.busy
                        Layout.fillWidth: true
                        Accessible.name: qsTr("Sign in")
                        onClicked: screen.viewModel.startSignIn()
                    }
                    OutlinedButton {
                        objectName: "createPatientAccountButton"
                        text: qsTr("Create patient account")
                        iconName: "person_add"
                        enabled: !screen.viewModel.busy
                        Layout.fillWidth: true
                        onClicked: screen.viewModel.startSignUp()
                    }
                    OutlinedButton {
                        objectName: "createProfessionalAccountButton"
                        text: qsTr("Create professional account")
                        iconName: "badge"
                        enabled: !screen.viewModel.busy
                        Layout.fillWidth: true
                        onClicked: screen.viewModel.startProfessionalSignUp()
                    }
                    TextButton {
                        objectName: "switchUserButton"
                        text: qsTr("Switch user")
                        iconName: "switch_account"
                        enabled: !screen.viewModel.busy
                        Layout.fillWidth: true
                        onClicked: screen.viewModel.confirmSwitchUser()
                    }

                    ColumnLayout {
                        objectName: "limitedReportingArea"
                        visible: screen.viewModel.limitedReportingShown
                        Layout.fillWidth: true
                        spacing: Theme.spacingXSmall

                        AppSwitch {
                            id: reportingSwitch

                            objectName: "limitedReportingSwitch"
                            text: qsTr("Sign-in error reports (optional)")
                            toolTipText: qsTr("For this sign-in session only. Sends fixed failure codes and limited technical details, never passwords or clinical content. See Privacy Policy.")
                            on: screen.viewModel.limitedReportingActive
                            // While a flow runs the choice can only be turned off.
                            enabled: !screen.viewModel.savingChoice && (!screen.viewModel.busy || checked)
                            Layout.fillWidth: true
                            onToggled: screen.viewModel.setLimitedSignInChoice(checked)
                        }
                        Label {
                            objectName: "savingChoiceText"
                            visible: screen.viewModel.savingChoice
                            text: qsTr("Saving reporting choice...")
                            font: Theme.bodySmall
                            color: Theme.onSurfaceVariant
                        }
                        Label {
                            objectName: "choiceMessage"
                            visible: text !== ""
                            text: screen.viewModel.choiceMessage
                            font: Theme.bodySmall
                            color: Theme.onSurfaceVariant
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

                LinkButton {
                    objectName: "privacyPolicyLink"
                    text: qsTr("Privacy Policy")
                    font: Theme.labelMedium
                    onClicked: screen.viewModel.openPrivacyPolicy()
                }
                Label {
                    text: "\u00B7"
                    font: Theme.bodySmall
                    color: Theme.onSurfaceVariant
                    Accessible.ignored: true
                }
                LinkButton {
                    objectName: "termsOfServiceLink"
                    text: qsTr("Terms of Service")
                    font: Theme.labelMedium
                    onClicked: screen.viewModel.openTermsOfService()
                }
            }

            Item {
                Layout.preferredHeight: Theme.spacingSmall
            }
        }
    }

    ModalDialog {
        id: instructions

        readonly property bool signUp: screen.viewModel.instructionsForSignUp

        objectName: "instructionsDialog"
        namePrefix: "instructions"
        title: instructions.signUp ? qsTr("Complete Sign Up") : qsTr("Complete Sign In")
        visible: screen.viewModel.instructionsOpen
        // The safe choice first: a stray Return must not send another page.
        initialFocusItem: instructionsCancel
        onCancelRequested: screen.viewModel.cancelHostedFlow()

        Label {
            objectName: "instructionsLead"
            text: qsTr("Please follow these steps:")
            font: Theme.bodyMedium
            color: Theme.onSurfaceVariant
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        Label {
            objectName: "instructionsSteps"
            // One step a line.
            text: instructions.signUp
                  ? qsTr("1. Create your account in the browser window that opened") + "\n"
                    + qsTr("2. Confirm your email (enter the verification code)") + "\n"
                    + qsTr("3. You will then be shown the login page — sign in to finish") + "\n"
                    + qsTr("4. Return to the desktop app; it will complete automatically")
                  : qsTr("1. Complete sign-in in the browser window that opened") + "\n"
                    + qsTr("2. You will be redirected back to Nolder Parvex") + "\n"
                    + qsTr("3. Return to the desktop app after completing sign-in")
            font: Theme.bodyMedium
            lineHeight: 1.3
            color: Theme.onSurfaceVariant
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        Label {
            objectName: "instructionsHint"
            text: instructions.signUp
                  ? qsTr("If the browser did not open automatically, restart by tapping \"Open Sign Up Page\".")
                  : qsTr("If the browser did not open automatically, restart the sign-in by tapping \"Open Login Page\".")
            font: Theme.bodyMedium
            color: Theme.onSurfaceVariant
            wrapMode: Text.Wrap
            Layout.fillWidth: true
            Layout.topMargin: Theme.spacingSmall
        }

        actions: [
            TextButton {
                id: instructionsCancel
                objectName: "instructionsCancelButton"
                text: qsTr("Cancel")
                onClicked: screen.viewModel.cancelHostedFlow()
            },
            FilledButton {
                objectName: "instructionsReopenButton"
                text: instructions.signUp ? qsTr("Open Sign Up Page") : qsTr("Open Login Page")
                iconName: "open_in_new"
                onClicked: screen.viewModel.reopenHostedPage()
            }
        ]
    }

    ModalDialog {
        id: switchUserDialog

        objectName: "switchUserDialog"
        namePrefix: "switchUser"
        title: qsTr("Switch user")
        visible: screen.viewModel.switchUserConfirmOpen
        initialFocusItem: switchUserCancel
        onCancelRequested: screen.viewModel.dismissSwitchUser()

        Label {
            objectName: "switchUserMessage"
            text: qsTr("This will clear the local session and open a browser logout page. Complete the browser logout to ensure the next user is not signed in automatically on this device.")
            font: Theme.bodyMedium
            color: Theme.onSurfaceVariant
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }

        actions: [
            TextButton {
                id: switchUserCancel
                objectName: "switchUserCancelButton"
                text: qsTr("Cancel")
                onClicked: screen.viewModel.dismissSwitchUser()
            },
            FilledButton {
                objectName: "switchUserConfirmButton"
                text: qsTr("Switch user")
                iconName: "switch_account"
                onClicked: screen.viewModel.switchUser()
            }
        ]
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
