pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui
import NolderParvex.SignIn

// The clickwrap acceptance of the legal agreements.
AppScaffold {
    id: screen

    // Pre-filled from the signed-in profile when there is one.
    property string initialAcceptingPartyName: ""
    property string initialAcceptingPartyTitle: ""
    // Opened by a caller that waits for true once the agreements are accepted.
    property bool returnsResult: false
    readonly property LegalRegistrationConsentViewModel viewModel: consent

    objectName: "LegalRegistrationConsentScreen"
    title: qsTr("Registration Acceptance")

    LegalRegistrationConsentViewModel {
        id: consent
        objectName: "legalConsentViewModel"
    }

    Component.onCompleted: consent.start(screen.initialAcceptingPartyName, screen.initialAcceptingPartyTitle,
                                       screen.returnsResult)

    BusyIndicator {
        objectName: "legalDocumentsLoading"
        anchors.centerIn: parent
        running: consent.loading
        visible: consent.loading
    }

    ScrollView {
        id: scroller
        objectName: "legalConsentScroll"
        anchors.fill: parent
        visible: !consent.loading
        contentWidth: availableWidth

        ColumnLayout {
            id: form
            x: Math.max(16, (scroller.availableWidth - width) / 2)
            width: Math.min(820, scroller.availableWidth - 32)
            spacing: 12

            Item {
                Layout.preferredHeight: 12
            }
            Label {
                objectName: "legalConsentHeading"
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                font.pixelSize: 22
                font.bold: true
                text: qsTr("Create your Nolder Parvex account")
            }
            Label {
                objectName: "legalConsentIntro"
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                text: qsTr("Nolder Parvex is a Business Associate under HIPAA. By creating an account you are entering into our legal agreements, including the Business Associate Agreement (Schedule A to the Terms of Service) that lets you use the product with real patient information.")
            }
            Label {
                Layout.fillWidth: true
                font.weight: Font.DemiBold
                text: qsTr("Please review:")
            }
            Repeater {
                model: consent.documents

                delegate: ItemDelegate {
                    id: card

                    required property var modelData
                    required property int index

                    objectName: "legalDocumentCard" + card.index
                    Layout.fillWidth: true
                    icon.name: "text-x-generic"
                    text: card.modelData.title
                    Accessible.name: card.modelData.title
                    onClicked: screen.viewModel.openDocument(card.index)

                    contentItem: ColumnLayout {
                        spacing: 2
                        Label {
                            objectName: "legalDocumentTitle"
                            Layout.fillWidth: true
                            text: card.modelData.title
                        }
                        Label {
                            objectName: "legalDocumentVersion"
                            Layout.fillWidth: true
                            opacity: 0.7
                            text: qsTr("Version ") + card.modelData.version
                        }
                    }
                }
            }
            CheckBox {
                id: agreedBox
                objectName: "agreedCheckBox"
                Layout.fillWidth: true
                checked: consent.agreed
                text: qsTr("I have read and agree to the Terms of Service (including the Schedule A Business Associate Agreement), the Privacy Policy, and the EULA.")
                Accessible.name: text
                onToggled: consent.agreed = checked
                contentItem: Label {
                    leftPadding: agreedBox.indicator.width + agreedBox.spacing
                    wrapMode: Text.Wrap
                    text: agreedBox.text
                }
            }
            CheckBox {
                id: authorizedBox
                objectName: "authorizedCheckBox"
                Layout.fillWidth: true
                checked: consent.authorized
                text: qsTr("I am authorized to enter into these agreements — either as an individual practitioner who is the Covered Entity for my own practice, or on behalf of the organization I am registering, which I have authority to bind.")
                Accessible.name: text
                onToggled: consent.authorized = checked
                contentItem: Label {
                    leftPadding: authorizedBox.indicator.width + authorizedBox.spacing
                    wrapMode: Text.Wrap
                    text: authorizedBox.text
                }
            }
            Label {
                Layout.fillWidth: true
                font.weight: Font.DemiBold
                text: qsTr("Authority basis")
            }
            ComboBox {
                id: basisChoice
                objectName: "authorityBasisChoice"
                Layout.fillWidth: true
                textRole: "text"
                valueRole: "value"
                Accessible.name: qsTr("Select authority basis")
                model: [
                    { value: "self_covered_entity", text: qsTr("I am the Covered Entity for my own practice.") },
                    { value: "authorized_by_covered_entity", text: qsTr("I am authorized to bind my organization that is the Covered Entity.") }
                ]
                currentIndex: indexOfValue(screen.viewModel.authorityBasis)
                onActivated: screen.viewModel.authorityBasis = currentValue
            }
            TextField {
                objectName: "acceptingPartyNameField"
                Layout.fillWidth: true
                placeholderText: qsTr("Accepting party name")
                Accessible.name: placeholderText
                text: consent.acceptingPartyName
                onTextEdited: consent.acceptingPartyName = text
            }
            TextField {
                objectName: "acceptingPartyTitleField"
                Layout.fillWidth: true
                placeholderText: qsTr("Accepting party title")
                Accessible.name: placeholderText
                text: consent.acceptingPartyTitle
                onTextEdited: consent.acceptingPartyTitle = text
            }
            TextField {
                objectName: "organizationNameField"
                Layout.fillWidth: true
                placeholderText: qsTr("Organization name (optional for solo practitioners)")
                Accessible.name: placeholderText
                text: consent.organizationName
                onTextEdited: consent.organizationName = text
            }
            Label {
                objectName: "legalConsentError"
                Layout.fillWidth: true
                visible: consent.errorText.length > 0
                wrapMode: Text.Wrap
                color: Theme.error
                text: consent.errorText
            }
            Button {
                objectName: "agreeButton"
                Layout.fillWidth: true
                highlighted: true
                enabled: consent.canSubmit
                text: consent.submitButtonText
                Accessible.name: text
                onClicked: consent.submit()
            }
            Button {
                objectName: "backToLoginButton"
                Layout.alignment: Qt.AlignHCenter
                flat: true
                enabled: !consent.submitting && !consent.signingOut
                text: qsTr("Back to login")
                Accessible.name: text
                onClicked: consent.backToLogin()
            }
            Item {
                Layout.preferredHeight: 12
            }
        }
    }
}
