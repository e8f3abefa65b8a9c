import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui
import NolderParvex.Ambient

// Before anything is captured, the clinician chooses how this encounter is
// documented. The page keeps no state: the choice goes to whoever placed it.
AppScaffold {
    id: page

    // A Patient.
    required property var patient
    property bool dictationEnabled: false
    property string dictationUnavailableMessage: ""

    // The chosen mode as the capture mode it stands for: "ambient" or "dictation".
    signal modeSelected(string captureMode)
    signal backRequested

    // Side by side only where both cards keep a readable width.
    readonly property bool stacked: selector.width < 720

    objectName: "EncounterDocumentationModeSelectionPage"
    title: page.patient ? page.patient.name : ""

    appBar: NolderAppBar {
        leading: IconButton {
            objectName: "documentationModeBack"
            iconName: "arrow_back"
            name: qsTr("Back")
            onActivated: page.backRequested()
        }
        title: ColumnLayout {
            spacing: 0
            Label {
                objectName: "patientName"
                Layout.fillWidth: true
                text: page.title
                textFormat: Text.PlainText
                font: Theme.titleLarge
                color: Theme.onSurface
                elide: Text.ElideRight
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            Label {
                objectName: "pageSubtitle"
                Layout.fillWidth: true
                text: qsTr("Choose documentation mode")
                font: Theme.bodyMedium
                color: Theme.onSurfaceVariant
                elide: Text.ElideRight
            }
        }
    }

    PageScrollView {
        id: scroll

        objectName: "documentationModeScroll"
        anchors.fill: parent
        // Fixed so the page's size never follows the content it lays out.
        implicitWidth: 480
        implicitHeight: 400
        contentHeight: selector.implicitHeight + 2 * Theme.spacingLarge

        ColumnLayout {
            id: selector

            objectName: "documentationModeSelector"
            width: Math.min(920, Math.max(0, scroll.availableWidth - 2 * Theme.spacingLarge))
            x: Math.max(0, (scroll.availableWidth - width) / 2)
            y: Theme.spacingLarge
            spacing: Theme.spacingMedium

            Label {
                objectName: "documentationModeQuestion"
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                font.family: Theme.headlineSmall.family
                font.pixelSize: Theme.headlineSmall.pixelSize
                font.weight: Font.Bold
                color: Theme.onSurface
                text: qsTr("How would you like to document this encounter?")
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            Label {
                objectName: "documentationModeHint"
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                font: Theme.bodyLarge
                color: Theme.onSurfaceVariant
                text: qsTr("Choose once before capture begins.")
            }
            GridLayout {
                objectName: "documentationModeCards"
                Layout.fillWidth: true
                Layout.topMargin: Theme.spacingSmall
                columns: page.stacked ? 1 : 2
                columnSpacing: Theme.spacingLarge
                rowSpacing: Theme.spacingLarge

                DocumentationModeCard {
                    objectName: "documentation-mode-nolder"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    Layout.preferredWidth: 0
                    iconName: "groups"
                    title: qsTr("Nolder a conversation")
                    description: qsTr("Record the clinician-patient conversation. Nolder Parvex uses AI to prepare a draft for your review.")
                    caption: qsTr("Conversation capture with an AI-prepared draft")
                    onClicked: page.modeSelected("ambient")
                }
                DocumentationModeCard {
                    objectName: "documentation-mode-dictation"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    Layout.preferredWidth: 0
                    iconName: "mic"
                    title: qsTr("Dictate a note")
                    description: qsTr("Speak the note you want written. You author the note; no generative AI writes it.")
                    caption: page.dictationEnabled ? qsTr("Clinician-authored, live transcription")
                                                   : page.dictationUnavailableMessage
                    available: page.dictationEnabled
                    onClicked: page.modeSelected("dictation")
                }
            }
        }
    }
}
