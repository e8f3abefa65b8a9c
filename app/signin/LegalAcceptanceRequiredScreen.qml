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

    PageScrollView {
        id: scroller
        objectName: "legalAcceptanceScroll"
        anchors.fill: parent
        contentHeight: card.y + card.height + Theme.spacingLarge
        // The page takes the room it is given, whatever the card needs:
        // the card's place depends on that room.
        implicitHeight: 0

        // The card in the middle of the page, or from the top with room
        // around it when the window is too short for it.
        Frame {
            id: card
            objectName: "legalAcceptanceCard"
            x: (scroller.availableWidth - width) / 2
            y: Math.max(Theme.spacingLarge, (scroller.availableHeight - height) / 2)
            width: Math.min(680, scroller.availableWidth - 2 * Theme.spacingLarge)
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
                    objectName: "reviewAndAcceptButton"
                    text: qsTr("Review & Accept")
                    // The gavel: the agreement is a legal step.
                    iconName: "gavel"
                    enabled: !viewModel.signingOut
                    onClicked: viewModel.reviewAndAccept()
                }
                TextButton {
                    objectName: "backToLoginButton"
                    text: qsTr("Back to login")
                    enabled: !viewModel.signingOut
                    onClicked: viewModel.backToLogin()
                }
            }
        }
    }
}
