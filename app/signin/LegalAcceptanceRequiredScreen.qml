import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui
import NolderParvex.SignIn

// Opened when the backend refuses work until the legal agreements are
// accepted.
AppScaffold {
    id: screen

    objectName: "LegalAcceptanceRequiredScreen"
    title: qsTr("Legal Acceptance Required")

    LegalAcceptanceRequiredViewModel {
        id: viewModel
        objectName: "legalAcceptanceRequiredViewModel"
    }

    Frame {
        objectName: "legalAcceptanceCard"
        anchors.centerIn: parent
        width: Math.min(680, screen.width - 2 * Theme.spacingLarge)
        padding: Theme.spacingXLarge

        ColumnLayout {
            width: parent.width
            spacing: Theme.spacingLarge

            Label {
                objectName: "legalAcceptanceHeading"
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                font: Theme.titleLargeEmphasized
                text: qsTr("One step before you can add patient information")
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            Label {
                objectName: "legalAcceptanceText"
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                font: Theme.bodyMedium
                text: qsTr("Using Nolder Parvex with real patient information requires an active Business Associate Agreement. Please review and accept the Terms of Service (including Schedule A) to continue.")
            }
            FilledButton {
                id: reviewButton
                objectName: "reviewAndAcceptButton"
                text: qsTr("Review & Accept")
                // The gavel: the agreement is a legal step.
                iconName: "gavel"
                enabled: !viewModel.signingOut
                Accessible.name: text
                Accessible.onPressAction: {
                    if (reviewButton.enabled)
                        viewModel.reviewAndAccept()
                }
                onClicked: viewModel.reviewAndAccept()
            }
            Button {
                id: backButton
                objectName: "backToLoginButton"
                text: qsTr("Back to login")
                flat: true
                enabled: !viewModel.signingOut
                Accessible.name: text
                Accessible.onPressAction: {
                    if (backButton.enabled)
                        viewModel.backToLogin()
                }
                onClicked: viewModel.backToLogin()
            }
        }
    }
}
