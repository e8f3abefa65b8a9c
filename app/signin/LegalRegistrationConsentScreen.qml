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

    ProgressIndicator {
        objectName: "legalDocumentsLoading"
        anchors.centerIn: parent
        visible: consent.loading
    }

    PageScrollView {
        id: scroller
        objectName: "legalConsentScroll"
        anchors.fill: parent
        visible: !consent.loading
        contentHeight: form.implicitHeight

        ColumnLayout {
            id: form
            // Centred, at most 820 wide, with a margin on narrow windows.
            x: Math.max(Theme.spacingLarge, (scroller.availableWidth - width) / 2)
            width: Math.min(820, scroller.availableWidth - 2 * Theme.spacingLarge)
            spacing: Theme.spacingMedium

            Item {
                Layout.preferredHeight: Theme.spacingMedium
            }
            Label {
                objectName: "legalConsentHeading"
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                font: Theme.titleLargeEmphasized
                text: qsTr("Create your Nolder Parvex account")
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            Label {
                objectName: "legalConsentIntro"
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                font: Theme.bodyMedium
                text: qsTr("Nolder Parvex is a Business Associate under HIPAA. By creating an account you are entering into our legal agreements, including the Business Associate Agreement (Schedule A to the Terms of Service) that lets you use the product with real patient information.")
            }
            Label {
                objectName: "legalDocumentsHeading"
                Layout.fillWidth: true
                font: Theme.bodyMediumEmphasized
                text: qsTr("Please review:")
            }
            Repeater {
                model: consent.documents

                // A button to the keyboard and to screen readers, named after
                // its document and described by its version; Return, Space or
                // the screen reader's press opens it.
                delegate: ButtonBase {
                    id: card

                    required property var modelData
                    required property int index

                    objectName: "legalDocumentCard" + card.index
                    Layout.fillWidth: true
                    implicitHeight: Math.max(56, implicitContentHeight + topPadding + bottomPadding)
                    leftPadding: Theme.spacingLarge
                    rightPadding: Theme.spacingLarge
                    topPadding: Theme.spacingSmall
                    bottomPadding: Theme.spacingSmall
                    contentColor: Theme.onSurface
                    text: card.modelData.title
                    Accessible.description: qsTr("Version ") + card.modelData.version
                    onClicked: screen.viewModel.openDocument(card.index)

                    contentItem: RowLayout {
                        spacing: Theme.spacingLarge

                        AppIcon {
                            objectName: "legalDocumentIcon"
                            name: "description"
                            color: Theme.onSurfaceVariant
                            Layout.alignment: Qt.AlignVCenter
                        }
                        ColumnLayout {
                            spacing: Theme.spacingXXSmall
                            Layout.fillWidth: true

                            Label {
                                objectName: "legalDocumentTitle"
                                Layout.fillWidth: true
                                wrapMode: Text.Wrap
                                font: Theme.bodyLarge
                                color: Theme.onSurface
                                text: card.modelData.title
                                Accessible.ignored: true
                            }
                            Label {
                                objectName: "legalDocumentVersion"
                                Layout.fillWidth: true
                                wrapMode: Text.Wrap
                                font: Theme.bodyMedium
                                color: Theme.onSurfaceVariant
                                text: qsTr("Version ") + card.modelData.version
                                Accessible.ignored: true
                            }
                        }
                        AppIcon {
                            objectName: "legalDocumentOpenIcon"
                            name: "open_in_new"
                            color: Theme.onSurfaceVariant
                            Layout.alignment: Qt.AlignVCenter
                        }
                    }
                }
            }
            CheckBox {
                id: agreedBox
                objectName: "agreedCheckBox"
                font: Theme.bodyMedium
                Layout.fillWidth: true
                checked: consent.agreed
                text: qsTr("I have read and agree to the Terms of Service (including the Schedule A Business Associate Agreement), the Privacy Policy, and the EULA.")
                Accessible.name: text
                Accessible.onToggleAction: consent.agreed = !consent.agreed
                onToggled: consent.agreed = checked
                contentItem: Label {
                    leftPadding: agreedBox.indicator.width + agreedBox.spacing
                    wrapMode: Text.Wrap
                    font: Theme.bodyMedium
                    text: agreedBox.text
                }

                FocusRing {
                    target: agreedBox
                    shown: agreedBox.visualFocus
                    controlRadius: Theme.cornerExtraSmall
                }
            }
            CheckBox {
                id: authorizedBox
                objectName: "authorizedCheckBox"
                font: Theme.bodyMedium
                Layout.fillWidth: true
                checked: consent.authorized
                text: qsTr("I am authorized to enter into these agreements — either as an individual practitioner who is the Covered Entity for my own practice, or on behalf of the organization I am registering, which I have authority to bind.")
                Accessible.name: text
                Accessible.onToggleAction: consent.authorized = !consent.authorized
                onToggled: consent.authorized = checked
                contentItem: Label {
                    leftPadding: authorizedBox.indicator.width + authorizedBox.spacing
                    wrapMode: Text.Wrap
                    font: Theme.bodyMedium
                    text: authorizedBox.text
                }

                FocusRing {
                    target: authorizedBox
                    shown: authorizedBox.visualFocus
                    controlRadius: Theme.cornerExtraSmall
                }
            }
            Label {
                objectName: "authorityBasisHeading"
                Layout.fillWidth: true
                Layout.topMargin: Theme.spacingSmall
                font: Theme.bodyMediumEmphasized
                text: qsTr("Authority basis")
            }
            // Each input carries its label above it, visible whatever the
            // input holds; the input itself is named by it for screen readers.
            ColumnLayout {
                spacing: Theme.spacingXSmall
                Layout.fillWidth: true

                Label {
                    objectName: "authorityBasisLabel"
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    font: Theme.labelLarge
                    color: Theme.onSurfaceVariant
                    text: basisChoice.label
                    Accessible.ignored: true
                }
                ComboBox {
                    id: basisChoice

                    readonly property string label: qsTr("Select authority basis")

                    objectName: "authorityBasisChoice"
                    font: Theme.bodyLarge
                    Layout.fillWidth: true
                    textRole: "text"
                    valueRole: "value"
                    Accessible.name: label
                    model: [
                        { value: "self_covered_entity", text: qsTr("I am the Covered Entity for my own practice.") },
                        { value: "authorized_by_covered_entity", text: qsTr("I am authorized to bind my organization that is the Covered Entity.") }
                    ]
                    currentIndex: indexOfValue(screen.viewModel.authorityBasis)
                    onActivated: screen.viewModel.authorityBasis = currentValue

                    // The choices are sentences: on a narrow window they wrap
                    // rather than being cut off, shown and in the list.
                    contentItem: Text {
                        leftPadding: Theme.spacingMedium
                        topPadding: Theme.spacingSmall
                        bottomPadding: Theme.spacingSmall
                        verticalAlignment: Text.AlignVCenter
                        wrapMode: Text.Wrap
                        font: basisChoice.font
                        color: Theme.onSurface
                        text: basisChoice.displayText
                    }
                    // Outlined, so the choice stands out from the page in
                    // every theme, not by a shadow that a dark page swallows.
                    topInset: 0
                    bottomInset: 0
                    background: Rectangle {
                        implicitHeight: 48
                        radius: Theme.cornerExtraSmall
                        color: basisChoice.down ? Theme.surfaceVariant : Theme.surface
                        border.width: Theme.outlineWidth
                        border.color: Theme.outline
                    }

                    FocusRing {
                        target: basisChoice
                        shown: basisChoice.visualFocus
                        controlRadius: Theme.cornerExtraSmall
                    }
                    delegate: MenuItem {
                        id: choiceItem

                        required property var modelData
                        required property int index

                        font: Theme.bodyLarge
                        width: basisChoice.width
                        text: choiceItem.modelData.text
                        highlighted: basisChoice.highlightedIndex === choiceItem.index
                        contentItem: Text {
                            verticalAlignment: Text.AlignVCenter
                            wrapMode: Text.Wrap
                            font: choiceItem.font
                            // The chosen one in the primary colour, except under the
                            // highlight, whose shade the primary does not read on.
                            color: basisChoice.currentIndex === choiceItem.index && !choiceItem.highlighted
                                   ? Theme.primary : Theme.onSurface
                            text: choiceItem.text
                        }
                    }
                }
            }
            LabelledTextField {
                objectName: "acceptingPartyName"
                Layout.fillWidth: true
                label: qsTr("Accepting party name")
                text: consent.acceptingPartyName
                onTextEdited: value => consent.acceptingPartyName = value
            }
            LabelledTextField {
                objectName: "acceptingPartyTitle"
                Layout.fillWidth: true
                label: qsTr("Accepting party title")
                text: consent.acceptingPartyTitle
                onTextEdited: value => consent.acceptingPartyTitle = value
            }
            LabelledTextField {
                objectName: "organizationName"
                Layout.fillWidth: true
                label: qsTr("Organization name (optional for solo practitioners)")
                text: consent.organizationName
                onTextEdited: value => consent.organizationName = value
            }
            Label {
                objectName: "legalConsentError"
                Layout.fillWidth: true
                visible: consent.errorText.length > 0
                wrapMode: Text.Wrap
                font: Theme.bodyMedium
                color: Theme.error
                text: consent.errorText
                Accessible.role: Accessible.AlertMessage
                Accessible.name: text
            }
            FilledButton {
                objectName: "agreeButton"
                Layout.fillWidth: true
                enabled: consent.canSubmit
                text: consent.submitButtonText
                onClicked: consent.submit()
            }
            TextButton {
                objectName: "backToLoginButton"
                Layout.alignment: Qt.AlignHCenter
                enabled: !consent.submitting && !consent.signingOut
                text: qsTr("Back to login")
                onClicked: consent.backToLogin()
            }
            Item {
                Layout.preferredHeight: Theme.spacingMedium
            }
        }
    }
}
