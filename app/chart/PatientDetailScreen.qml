pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Chart
import NolderParvex.Ui

// The patient's chart as far as it goes for now: who the patient is, the
// encounters still open and the patient's notes. A chart the clinician may
// only see the past of says so at the top.
AppScaffold {
    id: page

    // The route's entries: a Patient and the User.
    required property var patient
    required property var user

    objectName: "PatientDetailScreen"
    title: viewModel.displayName

    PatientDetailViewModel {
        id: viewModel
        objectName: "patientDetailViewModel"
        patient: page.patient
        user: page.user
    }

    appBar: NolderAppBar {
        leading: IconButton {
            objectName: "patientDetailBack"
            iconName: "arrow_back"
            name: qsTr("Back")
            onActivated: viewModel.back()
        }
        title: Label {
            objectName: "pageTitle"
            text: page.title
            Accessible.role: Accessible.Heading
            Accessible.name: text
            font: Theme.titleLarge
            color: Theme.onSurface
            elide: Text.ElideRight
        }
        actions: [
            // Kept off the bar's very edge, where the frame would touch the window's.
            Item {
                width: wakeLock.implicitWidth + Theme.spacingMedium
                height: wakeLock.implicitHeight

                WakeLockToggle {
                    id: wakeLock
                    objectName: "patientDetailWakeLock"
                }
            }
        ]
    }

    PageScrollView {
        id: scroll

        objectName: "patientDetailScroll"
        anchors.fill: parent
        // Fixed so the page's size never follows the content it lays out.
        implicitWidth: 480
        implicitHeight: 400
        contentHeight: body.implicitHeight + 2 * Theme.spacingLarge

        ColumnLayout {
            id: body

            x: Theme.spacingLarge
            y: Theme.spacingLarge
            width: Math.max(0, scroll.availableWidth - 2 * Theme.spacingLarge)
            spacing: Theme.spacingMedium

            Label {
                objectName: "patientDetailName"
                Layout.fillWidth: true
                text: viewModel.displayName
                font: Theme.headlineSmall
                color: Theme.onSurface
                wrapMode: Text.Wrap
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }

            Label {
                objectName: "patientDetailDob"
                Layout.fillWidth: true
                text: qsTr("DOB: ") + viewModel.dobText
                font: Theme.bodyLarge
                color: Theme.onSurfaceVariant
                wrapMode: Text.Wrap
                Accessible.name: text
            }

            Rectangle {
                objectName: "patientDetailRestricted"
                Layout.fillWidth: true
                visible: viewModel.accessRestricted
                implicitHeight: restrictedRow.implicitHeight + 2 * Theme.spacingMedium
                radius: Theme.cornerExtraSmall
                color: Theme.errorContainer
                Accessible.role: Accessible.StaticText
                Accessible.name: restrictedText.text

                RowLayout {
                    id: restrictedRow

                    anchors.fill: parent
                    anchors.margins: Theme.spacingMedium
                    spacing: Theme.spacingSmall

                    AppIcon {
                        Layout.alignment: Qt.AlignTop
                        name: "shield"
                        color: Theme.onErrorContainer
                    }
                    Label {
                        id: restrictedText

                        Layout.fillWidth: true
                        text: qsTr("Access to this chart is restricted.")
                        font: Theme.bodyMedium
                        color: Theme.onErrorContainer
                        wrapMode: Text.Wrap
                        Accessible.ignored: true
                    }
                }
            }

            ProgressIndicator {
                objectName: "patientDetailProgress"
                Layout.alignment: Qt.AlignHCenter
                visible: viewModel.loading
                name: qsTr("Loading chart")
            }

            Label {
                objectName: "patientDetailError"
                Layout.fillWidth: true
                visible: viewModel.errorText.length > 0
                text: viewModel.errorText
                font: Theme.bodyMedium
                color: Theme.error
                wrapMode: Text.Wrap
                Accessible.role: Accessible.AlertMessage
                Accessible.name: text
            }

            FilledButton {
                objectName: "patientDetailRetry"
                visible: viewModel.errorText.length > 0
                text: qsTr("Retry")
                iconName: "refresh"
                onClicked: viewModel.retry()
            }

            Label {
                objectName: "openEncountersHeading"
                Layout.fillWidth: true
                Layout.topMargin: Theme.spacingMedium
                text: qsTr("Open encounters")
                font: Theme.titleMedium
                color: Theme.onSurface
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }

            ColumnLayout {
                objectName: "openEncountersList"
                Layout.fillWidth: true
                spacing: Theme.spacingSmall
                Accessible.role: Accessible.List
                Accessible.name: qsTr("Open encounters")

                Repeater {
                    model: viewModel.openEncounters

                    PatientChartRow {
                        required property int index

                        objectName: "openEncounterRow"
                        Layout.fillWidth: true
                        activatable: true
                        onActivated: viewModel.openEncounter(index)
                    }
                }
            }

            Label {
                objectName: "noOpenEncounters"
                Layout.fillWidth: true
                visible: !viewModel.loading && viewModel.errorText.length === 0
                         && viewModel.openEncounters.length === 0
                text: qsTr("No open encounters.")
                font: Theme.bodyMedium
                color: Theme.onSurfaceVariant
                wrapMode: Text.Wrap
                Accessible.name: text
            }

            PatientWorkspaceEntry {
                objectName: "open-patient-notes-workspace"
                Layout.fillWidth: true
                Layout.topMargin: Theme.spacingMedium
                iconName: "description"
                title: qsTr("Notes")
                subtitle: qsTr("Browse signed notes and drafts")
                onActivated: viewModel.openPatientWorkspace(false)
            }

            PatientWorkspaceEntry {
                objectName: "open-patient-care-team-workspace"
                Layout.fillWidth: true
                iconName: "groups"
                title: qsTr("Care Team")
                subtitle: qsTr("View members and manage invitations")
                onActivated: viewModel.openPatientWorkspace(true)
            }

            Label {
                objectName: "notesHeading"
                Layout.fillWidth: true
                Layout.topMargin: Theme.spacingMedium
                text: qsTr("Notes")
                font: Theme.titleMedium
                color: Theme.onSurface
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }

            ColumnLayout {
                objectName: "patientNotesList"
                Layout.fillWidth: true
                spacing: Theme.spacingSmall
                Accessible.role: Accessible.List
                Accessible.name: qsTr("Notes")

                Repeater {
                    model: viewModel.notes

                    PatientChartRow {
                        required property int index

                        objectName: "patientNoteRow"
                        Layout.fillWidth: true
                        activatable: true
                        onActivated: viewModel.openNote(index)
                    }
                }
            }

            Label {
                objectName: "noPatientNotes"
                Layout.fillWidth: true
                visible: !viewModel.loading && viewModel.errorText.length === 0 && viewModel.notes.length === 0
                text: qsTr("No notes.")
                font: Theme.bodyMedium
                color: Theme.onSurfaceVariant
                wrapMode: Text.Wrap
                Accessible.name: text
            }
        }
    }
}
