import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui
import NolderParvex.Notes
import NolderParvex.Dictation

// The dictation page of an encounter until live dictation is built here:
// the patient, the encounter's note type, and the step taken before
// dictation starts, which locks that note type.
AppScaffold {
    id: page

    // A Patient.
    required property var patient
    required property string encounterId
    // The DictationDraftOpenBinding of a draft to reopen, or undefined.
    property var dictationDraftBinding
    // Called with the server's sign result once a dictated note is signed;
    // nothing is signed here yet.
    property var dictationSignedCallback

    signal backRequested

    objectName: "DictationEncounterWorkspace"
    title: page.patient ? page.patient.name : ""

    DictationEncounterWorkspaceModel {
        id: model
        objectName: "dictationWorkspaceModel"
        encounterId: page.encounterId
    }

    appBar: NolderAppBar {
        leading: IconButton {
            objectName: "dictationWorkspaceBack"
            iconName: "arrow_back"
            name: qsTr("Back")
            onActivated: page.backRequested()
        }
        title: Label {
            objectName: "patientName"
            text: page.title
            textFormat: Text.PlainText
            font: Theme.titleLarge
            color: Theme.onSurface
            elide: Text.ElideRight
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
    }

    PageScrollView {
        id: scroll

        objectName: "dictationWorkspaceScroll"
        anchors.fill: parent
        // Fixed so the page's size never follows the content it lays out.
        implicitWidth: 480
        implicitHeight: 400
        contentHeight: body.implicitHeight + 2 * Theme.spacingLarge

        ColumnLayout {
            id: body

            width: Math.min(920, Math.max(0, scroll.availableWidth - 2 * Theme.spacingLarge))
            x: Math.max(0, (scroll.availableWidth - width) / 2)
            y: Theme.spacingLarge
            spacing: Theme.spacingLarge

            NoteTypeSelectionCard {
                objectName: "dictationNoteTypeCard"
                Layout.fillWidth: true
                encounterId: page.encounterId
            }
            Label {
                objectName: "unavailableText"
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                font: Theme.bodyLarge
                color: Theme.onSurfaceVariant
                text: qsTr("This screen is not available yet.")
            }
            Label {
                objectName: "dictationError"
                Layout.fillWidth: true
                visible: model.errorText.length > 0
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
                font: Theme.bodyMedium
                color: Theme.error
                text: model.errorText
                Accessible.role: Accessible.AlertMessage
                Accessible.name: text
            }
            FilledButton {
                objectName: "startDictation"
                text: qsTr("Start dictation")
                enabled: !model.busy
                onClicked: model.startDictation()
            }
        }
    }
}
