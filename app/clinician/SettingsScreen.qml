import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui
import NolderParvex.Clinician

// "/settings" for now: its security card, whose one entry leads to the
// account's passkeys and authenticator app, the way to the dictation
// preferences and, for support administrators, to the patient-access tool. The rest of the settings page is not built yet.
AppScaffold {
    id: screen

    objectName: "SettingsScreen"
    title: qsTr("Settings")

    appBar: NolderAppBar {
        title: Label {
            objectName: "pageTitle"
            text: qsTr("Settings")
            Accessible.role: Accessible.Heading
            Accessible.name: text
            font: Theme.titleLarge
            color: Theme.onSurface
            elide: Text.ElideRight
        }
    }

    SettingsScreenModel {
        id: viewModel
    }

    PageScrollView {
        id: scroller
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

            Rectangle {
                objectName: "securityCard"
                Layout.fillWidth: true
                implicitHeight: card.implicitHeight + 2 * Theme.spacingLarge
                radius: Theme.cornerExtraSmall
                color: Theme.cardColor
                border.width: Theme.outlineWidth
                border.color: Theme.highContrast ? Theme.outline : Theme.outlineVariant

                ColumnLayout {
                    id: card
                    anchors.fill: parent
                    anchors.margins: Theme.spacingLarge
                    spacing: Theme.spacingSmall

                    Label {
                        objectName: "securityHeading"
                        Layout.fillWidth: true
                        text: qsTr("Security")
                        font: Theme.titleMedium
                        color: Theme.onSurface
                        Accessible.role: Accessible.Heading
                        Accessible.name: text
                    }
                    Label {
                        Layout.fillWidth: true
                        text: qsTr("Passkeys and the authenticator app you sign in with.")
                        font: Theme.bodyMedium
                        color: Theme.onSurfaceVariant
                        wrapMode: Text.Wrap
                    }
                    OutlinedButton {
                        objectName: "passkeysAndAuthenticatorButton"
                        iconName: "security"
                        text: qsTr("Passkeys & authenticator")
                        onClicked: viewModel.openPasskeysAndAuthenticator()
                    }
                }
            }

            Rectangle {
                objectName: "dictationCard"
                Layout.fillWidth: true
                implicitHeight: dictationEntry.implicitHeight + 2 * Theme.spacingSmall
                radius: Theme.cornerExtraSmall
                color: Theme.cardColor
                border.width: Theme.outlineWidth
                border.color: Theme.highContrast ? Theme.outline : Theme.outlineVariant

                SettingsEntry {
                    id: dictationEntry
                    objectName: "dictationSettingsEntry"
                    anchors.fill: parent
                    anchors.margins: Theme.spacingSmall
                    iconName: "mic"
                    text: qsTr("Dictation")
                    subtitle: qsTr("Spoken formatting cues and speech-recognition notice")
                    onClicked: viewModel.openDictationSettings()
                }
            }

            Rectangle {
                objectName: "accountCard"
                Layout.fillWidth: true
                visible: viewModel.showsPatientAccessRemediation
                implicitHeight: remediationEntry.implicitHeight + 2 * Theme.spacingSmall
                radius: Theme.cornerExtraSmall
                color: Theme.cardColor
                border.width: Theme.outlineWidth
                border.color: Theme.highContrast ? Theme.outline : Theme.outlineVariant

                SettingsEntry {
                    id: remediationEntry
                    objectName: "patientAccessRemediationEntry"
                    anchors.fill: parent
                    anchors.margins: Theme.spacingSmall
                    iconName: "shield"
                    text: qsTr("Patient access remediation")
                    subtitle: qsTr("Support-only restrict/unrestrict corrections with audit context")
                    onClicked: viewModel.openPatientAccessRemediation()
                }
            }

            Label {
                objectName: "unavailableText"
                Layout.fillWidth: true
                text: qsTr("Other settings are not available yet.")
                font: Theme.bodyMedium
                color: Theme.onSurfaceVariant
                wrapMode: Text.Wrap
            }
        }
    }
}
