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
        width: Math.min(680, screen.width - 32)
        padding: 24

        ColumnLayout {
            width: parent.width
            spacing: 16

            Label {
                objectName: "legalAcceptanceHeading"
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                font.bold: true
                font.pixelSize: 20
                text: qsTr("One step before you can add patient information")
            }
            Label {
                objectName: "legalAcceptanceText"
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                text: qsTr("Using Nolder Parvex with real patient information requires an active Business Associate Agreement. Please review and accept the Terms of Service (including Schedule A) to continue.")
            }
            Button {
                objectName: "reviewAndAcceptButton"
                // The gavel: the agreement is a legal step.
                icon.name: "gavel"
                text: qsTr("Review & Accept")
                highlighted: true
                enabled: !viewModel.signingOut
                Accessible.name: text
                onClicked: viewModel.reviewAndAccept()
            }
            Button {
                objectName: "backToLoginButton"
                text: qsTr("Back to login")
                flat: true
                enabled: !viewModel.signingOut
                Accessible.name: text
                onClicked: viewModel.backToLogin()
            }
        }
    }
}
