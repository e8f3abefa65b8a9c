pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Chart
import NolderParvex.Ui

// One patient's chart: who the patient is, the clinical summary, the way
// into a new or open encounter, the notes and the clinical record. Until
// the chart has loaded once the page shows only progress; later reloads
// leave what is there on screen.
AppScaffold {
    id: page

    // The route's entries: a Patient and the User.
    required property var patient
    required property var user

    objectName: "PatientDetailScreen"
    title: viewModel.title

    PatientChart {
        id: pageChart

        objectName: "patientChart"
        patient: page.patient
        user: page.user
    }

    PatientDetailViewModel {
        id: viewModel

        objectName: "patientDetailViewModel"
        chart: pageChart
    }

    EncounterStarter {
        id: encounterStarter

        objectName: "patientDetailEncounterStarter"
        chart: pageChart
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
            textFormat: Text.PlainText
            Accessible.role: Accessible.Heading
            Accessible.name: text
            font: Theme.titleLarge
            color: Theme.onSurface
            elide: Text.ElideRight
        }
        actions: [
            IconButton {
                objectName: "patientDetailConnectPortal"
                iconName: "person_add"
                name: qsTr("Connect patient portal")
                onActivated: viewModel.connectPatientPortal()
            },
            IconButton {
                objectName: "patientDetailRefresh"
                iconName: "refresh"
                name: qsTr("Refresh")
                onActivated: pageChart.refreshAll()
            },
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

    ProgressIndicator {
        objectName: "patientDetailProgress"
        anchors.centerIn: parent
        visible: viewModel.firstLoading
        name: qsTr("Loading chart")
    }

    PageScrollView {
        id: scroll

        objectName: "patientDetailScroll"
        anchors.fill: parent
        visible: !viewModel.firstLoading
        // Fixed so the page's size never follows the content it lays out.
        implicitWidth: 480
        implicitHeight: 400
        contentHeight: body.implicitHeight + Theme.spacingLarge

        // Pulled down past its top and let go: the whole chart loads again.
        // "Refresh" in the app bar does the same from the keyboard.
        Connections {
            target: scroll.flickable
            function onDragEnded() {
                if (scroll.flickable.contentY < -Theme.spacingXXLarge)
                    pageChart.refreshAll()
            }
        }

        ColumnLayout {
            id: body

            x: Math.max(Theme.spacingLarge, (scroll.availableWidth - width) / 2)
            y: Theme.spacingLarge
            // Readable lines on a wide window, the full width on a narrow one.
            width: Math.min(960, Math.max(0, scroll.availableWidth - 2 * Theme.spacingLarge))
            spacing: Theme.spacingMedium

            Rectangle {
                objectName: "patientDetailRestricted"
                Layout.fillWidth: true
                visible: pageChart.accessRestricted
                implicitHeight: restrictedRow.implicitHeight + 2 * Theme.spacingMedium
                radius: Theme.cornerExtraSmall
                color: Theme.warningContainer
                border.width: Theme.outlineWidth
                border.color: Theme.caution
                Accessible.role: Accessible.StaticText
                Accessible.name: restrictedText.text

                RowLayout {
                    id: restrictedRow

                    anchors.fill: parent
                    anchors.margins: Theme.spacingMedium
                    spacing: Theme.spacingSmall

                    AppIcon {
                        Layout.alignment: Qt.AlignTop
                        name: "lock"
                        color: Theme.onWarningContainer
                    }
                    Label {
                        id: restrictedText

                        objectName: "patientDetailRestrictedText"
                        Layout.fillWidth: true
                        text: viewModel.restrictedText
                        textFormat: Text.PlainText
                        font: Theme.bodyMedium
                        color: Theme.onWarningContainer
                        wrapMode: Text.Wrap
                        Accessible.ignored: true
                    }
                }
            }

            PatientProfileHeader {
                objectName: "patientProfileHeader"
                Layout.fillWidth: true
                patient: pageChart.statePatient
                onEditRequested: viewModel.editDemographics()
            }

            PatientClinicalSummarySection {
                objectName: "patientClinicalSummarySection"
                Layout.fillWidth: true
                chart: pageChart
            }

            FilledButton {
                objectName: "createEncounterButton"
                Layout.fillWidth: true
                text: qsTr("Create New Encounter and Note")
                iconName: "edit"
                font: Qt.font({
                    family: Theme.labelLarge.family,
                    pixelSize: Theme.labelLarge.pixelSize,
                    letterSpacing: Theme.labelLarge.letterSpacing,
                    weight: Font.Bold
                })
                onClicked: encounterStarter.start()
            }

            PatientNotesSection {
                objectName: "patientNotesSection"
                Layout.fillWidth: true
                chart: pageChart
            }

            PatientMedicalSections {
                objectName: "patientMedicalSections"
                Layout.fillWidth: true
                chart: pageChart
            }

            // Room below the last section, so it never ends at the window's edge.
            Item {
                Layout.preferredHeight: Theme.spacingXXLarge
            }
        }
    }
}
