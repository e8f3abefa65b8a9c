pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui
import NolderParvex.Workspace
import NolderParvex.PatientNotes

// One patient's notes: the list of previous notes page by page, the chosen
// note in a reader, and the Care Team tab. The page that opens it gives the
// patient, the care-team body and, through the model, every operation.
AppScaffold {
    id: screen

    property string patientId: ""
    property string organizationId: ""
    property string displayName: ""
    property bool startOnCareTeam: false
    // Placed in the Care Team tab unchanged.
    property Item careTeamBody: null

    readonly property PatientNotesWorkspaceScreenModel model: screenModel

    objectName: "PatientNotesWorkspaceScreen"
    title: qsTr("%1 notes").arg(displayName)

    appBar: NolderAppBar {
        leading: IconButton {
            objectName: "patientNotesBack"
            iconName: "arrow_back"
            name: qsTr("Back")
            onActivated: {
                const navigator = AppNavigatorKey.current()
                if (navigator !== null && navigator.canPop)
                    navigator.pop()
            }
        }
        // The patient's name as written, never read as markup.
        title: Label {
            objectName: "patientNotesTitle"
            text: screen.title
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font: Theme.titleLarge
            color: Theme.onSurface
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
    }

    PatientNotesWorkspaceScreenModel {
        id: screenModel

        objectName: "patientNotesWorkspaceScreenModel"
        patientId: screen.patientId
        organizationId: screen.organizationId
    }

    // A line in the middle of the reader, for the states without a note.
    component ReaderLine: Label {
        anchors.centerIn: parent
        width: Math.min(implicitWidth, parent.width - 2 * Theme.spacingLarge)
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        font: Theme.bodyLarge
        color: Theme.onSurfaceVariant
        Accessible.name: text
    }

    PatientNoteWorkspaceLayout {
        id: workspaceLayout

        objectName: "patientNotesLayout"
        anchors.fill: parent
        startOnCareTeam: screen.startOnCareTeam
        careTeamBody: screen.careTeamBody

        reader: Item {
            id: reader

            objectName: "patientNotesReader"

            readonly property int state0: screenModel.readerState

            ReaderLine {
                objectName: "patientNotesReaderEmpty"
                visible: reader.state0 === PatientNotesWorkspaceScreenModel.NothingSelected
                text: qsTr("Select a note to read.")
            }
            ReaderLine {
                objectName: "patientNotesDraftUnavailable"
                visible: reader.state0 === PatientNotesWorkspaceScreenModel.DraftUnavailable
                text: qsTr("This draft is unavailable.")
            }
            FilledButton {
                objectName: "continue-canonical-draft"
                anchors.centerIn: parent
                visible: reader.state0 === PatientNotesWorkspaceScreenModel.CanonicalDraft
                enabled: !screenModel.busy
                text: qsTr("Continue editing")
                onClicked: screenModel.continueEditing()
            }
            FilledButton {
                objectName: "continue-legacy-draft"
                anchors.centerIn: parent
                visible: reader.state0 === PatientNotesWorkspaceScreenModel.LegacyDraft
                enabled: !screenModel.busy
                text: qsTr("Continue editing")
                onClicked: screenModel.continueEditing()
            }
            ProgressIndicator {
                objectName: "patientNotesSignedLoading"
                anchors.centerIn: parent
                visible: reader.state0 === PatientNotesWorkspaceScreenModel.SignedLoading
                name: qsTr("Loading signed note")
            }
            ReaderLine {
                objectName: "patientNotesSignedUnavailable"
                visible: reader.state0 === PatientNotesWorkspaceScreenModel.SignedUnavailable
                text: qsTr("The signed note could not be loaded.")
            }

            // The signed note as it was signed, and what can be done with it.
            ColumnLayout {
                id: signedReader

                objectName: "patientSignedNoteReader"
                anchors.fill: parent
                anchors.margins: Theme.spacingLarge
                visible: reader.state0 === PatientNotesWorkspaceScreenModel.SignedNote
                spacing: Theme.spacingMedium

                RowLayout {
                    spacing: Theme.spacingSmall

                    AppIcon {
                        name: "fact_check"
                        color: Theme.primary
                    }
                    Label {
                        objectName: "patientSignedNoteHeading"
                        text: qsTr("Signed note")
                        font: Theme.titleMedium
                        color: Theme.onSurface
                        Accessible.role: Accessible.Heading
                        Accessible.name: text
                    }
                }

                Rectangle {
                    objectName: "signed-note-lifecycle-notice"
                    Layout.fillWidth: true
                    visible: screenModel.lifecycleNotice.length > 0
                    implicitHeight: noticeText.implicitHeight + 2 * Theme.spacingMedium
                    radius: Theme.cornerExtraSmall
                    color: Theme.surfaceVariant
                    border.width: Theme.highContrast ? Theme.outlineWidth : 0
                    border.color: Theme.outline

                    Label {
                        id: noticeText

                        objectName: "signed-note-lifecycle-notice-text"
                        anchors.left: parent.left
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        anchors.margins: Theme.spacingMedium
                        text: screenModel.lifecycleNotice
                        wrapMode: Text.Wrap
                        font: Theme.bodyMedium
                        color: Theme.onSurfaceVariant
                        Accessible.name: text
                    }
                }

                PageScrollView {
                    id: contentScroll

                    objectName: "signedNoteContentScroll"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    contentHeight: signedText.implicitHeight

                    ReadOnlyText {
                        id: signedText

                        objectName: "signedNoteContent"
                        width: contentScroll.availableWidth
                        text: screenModel.signedContent
                        font: Theme.bodyLarge
                    }
                }

                Label {
                    objectName: "signedNoteActionMessage"
                    Layout.fillWidth: true
                    visible: screenModel.actionMessage.length > 0
                    text: screenModel.actionMessage
                    wrapMode: Text.Wrap
                    font: Theme.bodyMedium
                    color: Theme.error
                    // Announced as it appears, without taking the focus.
                    Accessible.role: Accessible.Notification
                    Accessible.name: text
                }

                Flow {
                    objectName: "signedNoteActions"
                    Layout.fillWidth: true
                    spacing: Theme.spacingSmall

                    OutlinedButton {
                        objectName: "signed-note-preview"
                        enabled: !screenModel.actionBusy
                        text: qsTr("Preview")
                        onClicked: screenModel.preview()
                    }
                    OutlinedButton {
                        objectName: "signed-note-export"
                        enabled: !screenModel.actionBusy
                        text: qsTr("Export")
                        onClicked: screenModel.exportNote()
                    }
                    FilledButton {
                        objectName: "open-signed-clinical-exchange"
                        visible: screenModel.exchangeOffered
                        enabled: !screenModel.actionBusy
                        text: qsTr("Open Clinical exchange")
                        onClicked: screenModel.openClinicalExchange()
                    }
                    IconButton {
                        id: moreActions

                        objectName: "signed-note-more-actions"
                        visible: screenModel.exchangeOffered
                        enabled: !screenModel.actionBusy
                        iconName: "more_vert"
                        name: qsTr("More actions")
                        onActivated: {
                            moreActionsMenu.parent = moreActions
                            moreActionsMenu.y = moreActions.height
                            moreActionsMenu.open()
                        }
                    }
                }

                // Beside the button, not in it: wanted by name before it opens.
                Menu {
                    id: moreActionsMenu

                    objectName: "signedNoteMoreActionsMenu"

                    MenuItem {
                        // What it stands for, as the menu's value.
                        readonly property string value: "entered-in-error"

                        objectName: "mark-signed-note-entered-in-error"
                        font: Theme.bodyLarge
                        text: qsTr("Mark entered in error")
                        Accessible.name: text
                        onTriggered: screenModel.markEnteredInError()
                    }
                }
            }
        }

        panel: PatientPreviousNotesPanel {
            objectName: "patientPreviousNotesPanel"
            notes: screenModel.previousNotes
            byDate: screenModel.byDate
            loading: screenModel.loading
            failed: screenModel.loadFailed
            hasMore: screenModel.hasMore
            busy: screenModel.busy
            onModeChosen: chosenByDate => screenModel.byDate = chosenByDate
            onNoteChosen: noteId => screenModel.select(noteId)
            onLoadMoreRequested: screenModel.loadMore()
            onRetryRequested: screenModel.retry()
        }
    }
}
