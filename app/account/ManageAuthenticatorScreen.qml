pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui
import NolderParvex.Account

// "/settings/authenticator": the account's passkeys and its authenticator
// app. Layout only; the view model holds the state and the calls.
AppScaffold {
    id: screen

    readonly property ManageAuthenticatorScreenModel model: viewModel

    objectName: "ManageAuthenticatorScreen"
    title: qsTr("Security factors")

    appBar: NolderAppBar {
        title: Label {
            objectName: "pageTitle"
            text: qsTr("Security factors")
            Accessible.role: Accessible.Heading
            Accessible.name: text
            font: Theme.titleLarge
            color: Theme.onSurface
            elide: Text.ElideRight
        }
        leading: IconButton {
            objectName: "authenticatorBackButton"
            iconName: "arrow_back"
            name: qsTr("Back")
            onActivated: viewModel.goBack()
        }
    }

    ManageAuthenticatorScreenModel {
        id: viewModel
        objectName: "manageAuthenticatorModel"
    }

    PageScrollView {
        id: scroller
        objectName: "authenticatorScroll"
        anchors.fill: parent
        contentHeight: content.implicitHeight + 2 * Theme.spacingLarge
        implicitWidth: 0
        implicitHeight: 0

        ColumnLayout {
            id: content
            x: Theme.spacingLarge
            y: Theme.spacingLarge
            width: Math.max(0, Math.min(720, scroller.availableWidth - 2 * Theme.spacingLarge))
            spacing: Theme.spacingMedium

            Label {
                objectName: "passkeysHeading"
                Layout.fillWidth: true
                text: qsTr("Passkeys")
                font: Theme.titleMedium
                color: Theme.onSurface
                wrapMode: Text.Wrap
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            Label {
                objectName: "passkeysIntro"
                Layout.fillWidth: true
                text: qsTr("Passkeys sign you in without an authenticator app. Registration opens in your system browser. Keep a second passkey when you can — helpful if a device-bound key stays on one machine.")
                font: Theme.bodyMedium
                color: Theme.onSurfaceVariant
                wrapMode: Text.Wrap
            }
            Rectangle {
                objectName: "passkeyBrowserNote"
                Layout.fillWidth: true
                implicitHeight: noteText.implicitHeight + 2 * Theme.spacingMedium
                radius: Theme.cornerExtraSmall
                color: Theme.surfaceVariant
                border.width: Theme.highContrast ? Theme.outlineWidth : 0
                border.color: Theme.outline

                Label {
                    id: noteText
                    objectName: "passkeyBrowserNoteText"
                    anchors.fill: parent
                    anchors.margins: Theme.spacingMedium
                    text: qsTr("Before you continue: use a browser where you are already signed in to Nolder Parvex. Without that sign-in session, the page redirects and shows “Authentication Unsuccessful.” A successful passkey add ends on that same page — close the tab and return here.")
                    font: Theme.bodyMedium
                    color: Theme.onSurfaceVariant
                    wrapMode: Text.Wrap
                }
            }

            ProgressBar {
                objectName: "passkeysLoading"
                Layout.fillWidth: true
                visible: viewModel.loadingPasskeys
                indeterminate: true
                Accessible.name: qsTr("Loading passkeys")
            }
            Label {
                objectName: "passkeyCountText"
                Layout.fillWidth: true
                visible: !viewModel.loadingPasskeys
                text: viewModel.passkeyCountText
                font: Theme.bodyLarge
                color: Theme.onSurface
                wrapMode: Text.Wrap
            }
            Repeater {
                objectName: "passkeyList"
                model: viewModel.loadingPasskeys ? [] : viewModel.passkeys

                delegate: RowLayout {
                    id: entry

                    required property var modelData
                    required property int index

                    objectName: "passkeyEntry" + index
                    Layout.fillWidth: true
                    spacing: Theme.spacingMedium

                    AppIcon {
                        name: "key"
                        Layout.alignment: Qt.AlignVCenter
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: Theme.spacingXXSmall

                        Label {
                            objectName: "passkeyTitle" + entry.index
                            Layout.fillWidth: true
                            text: entry.modelData.title
                            textFormat: Text.PlainText
                            font: Theme.titleSmall
                            color: Theme.onSurface
                            elide: Text.ElideRight
                        }
                        Label {
                            objectName: "passkeyAdded" + entry.index
                            Layout.fillWidth: true
                            visible: text.length > 0
                            text: entry.modelData.addedText
                            textFormat: Text.PlainText
                            font: Theme.bodySmall
                            color: Theme.onSurfaceVariant
                            elide: Text.ElideRight
                        }
                    }
                    IconButton {
                        objectName: "removePasskeyButton" + entry.index
                        iconName: "delete"
                        name: qsTr("Remove passkey")
                        onActivated: viewModel.removePasskey(entry.modelData.credentialId)
                    }
                }
            }

            OutlinedButton {
                objectName: "addPasskeyButton"
                iconName: "open_in_browser"
                text: viewModel.addPasskeyButtonText
                enabled: !viewModel.openingPasskeyPage
                onClicked: viewModel.addPasskey()
            }

            Label {
                objectName: "authenticatorHeading"
                Layout.fillWidth: true
                Layout.topMargin: Theme.spacingLarge
                text: qsTr("Authenticator app")
                font: Theme.titleMedium
                color: Theme.onSurface
                wrapMode: Text.Wrap
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            Label {
                objectName: "authenticatorIntro"
                Layout.fillWidth: true
                text: qsTr("Scan a new QR code with your authenticator app, then enter a 6-digit code to finish. Verifying the new code replaces any previous authenticator on this account.")
                font: Theme.bodyMedium
                color: Theme.onSurfaceVariant
                wrapMode: Text.Wrap
            }
            Label {
                objectName: "authenticatorErrorText"
                Layout.fillWidth: true
                visible: viewModel.errorText.length > 0
                text: viewModel.errorText
                textFormat: Text.PlainText
                font: Theme.bodyMedium
                color: Theme.error
                wrapMode: Text.Wrap
            }
            Label {
                objectName: "authenticatorSuccessText"
                Layout.fillWidth: true
                visible: viewModel.successText.length > 0
                text: viewModel.successText
                textFormat: Text.PlainText
                font: Theme.bodyMedium
                color: Theme.primary
                wrapMode: Text.Wrap
            }
            FilledButton {
                objectName: "setupAuthenticatorButton"
                text: viewModel.setupButtonText
                enabled: !viewModel.startingSetup
                onClicked: viewModel.startSetup()
            }

            QrCodeItem {
                objectName: "authenticatorQrCode"
                visible: viewModel.hasSetupUri
                implicitWidth: 220
                implicitHeight: 220
                Layout.preferredWidth: 220
                Layout.preferredHeight: 220
                modules: viewModel.qrModules
                moduleCount: viewModel.qrModuleCount
                Accessible.role: Accessible.Graphic
                Accessible.name: qsTr("QR code")
            }
            LabelledTextField {
                id: codeField
                objectName: "authenticatorCode"
                visible: viewModel.hasSetupUri
                Layout.preferredWidth: 220
                label: qsTr("6-digit code")
                text: viewModel.code
                onTextEdited: value => viewModel.code = value
                // Six digits at most, with the numeric keyboard, and no counter.
                Component.onCompleted: {
                    codeField.field.maximumLength = 6
                    codeField.field.inputMethodHints = Qt.ImhDigitsOnly
                }
            }
            Connections {
                target: codeField.field
                function onAccepted() {
                    viewModel.confirm()
                }
            }
            FilledButton {
                objectName: "confirmAuthenticatorButton"
                visible: viewModel.hasSetupUri
                text: viewModel.confirmButtonText
                enabled: !viewModel.confirming
                onClicked: viewModel.confirm()
            }
        }
    }
}
