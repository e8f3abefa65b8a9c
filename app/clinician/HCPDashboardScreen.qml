pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui
import NolderParvex.Clinician

// Stands in for the clinician home until it is built: its entry point to
// patient search, so the clinician can reach a chart from here, and the
// ambient encounters still unfinished, so none is forgotten.
AppScaffold {
    id: page

    objectName: "HCPDashboardScreen"
    title: qsTr("Dashboard")

    appBar: NolderAppBar {
        title: Label {
            objectName: "pageTitle"
            text: page.title
            Accessible.role: Accessible.Heading
            Accessible.name: text
            font: Theme.titleLarge
            color: Theme.onSurface
            elide: Text.ElideRight
        }
    }

    ClinicianHomeViewModel {
        id: home
    }

    Component.onCompleted: home.showWhatsNewAfterFirstFrame(page)

    PageScrollView {
        id: scroll

        objectName: "dashboardScroll"
        anchors.fill: parent
        // Fixed so the page's size never follows the content it lays out.
        implicitWidth: 480
        implicitHeight: 400
        contentHeight: content.implicitHeight + 2 * Theme.spacingLarge

        ColumnLayout {
            id: content

            width: Math.min(720, Math.max(0, scroll.availableWidth - 2 * Theme.spacingLarge))
            x: Math.max(0, (scroll.availableWidth - width) / 2)
            y: Theme.spacingLarge
            spacing: Theme.spacingMedium

            FilledButton {
                objectName: "myPatientListButton"
                Layout.alignment: Qt.AlignHCenter
                visible: home.canSearchPatients
                iconName: "people"
                text: qsTr("My Patient List")
                onClicked: home.openMyPatients()
            }

            FilledButton {
                objectName: "searchPatientsButton"
                Layout.alignment: Qt.AlignHCenter
                visible: home.canSearchPatients
                iconName: "search"
                text: qsTr("Search Patients")
                onClicked: home.searchPatients()
            }

            FilledButton {
                objectName: "addPatientButton"
                Layout.alignment: Qt.AlignHCenter
                visible: home.canSearchPatients
                iconName: "person_add"
                text: qsTr("Add Patient")
                onClicked: home.addPatient()
            }

            RowLayout {
                Layout.fillWidth: true
                Layout.topMargin: Theme.spacingLarge
                visible: home.canSearchPatients
                spacing: Theme.spacingSmall

                Label {
                    objectName: "attemptsHeading"
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    font: Theme.titleLarge
                    color: Theme.onSurface
                    text: qsTr("Unfinished ambient encounters")
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
                IconButton {
                    objectName: "refreshAttemptsButton"
                    iconName: "refresh"
                    name: qsTr("Check unfinished ambient encounters again")
                    enabled: !home.attemptsLoading
                    onActivated: home.refreshAttempts()
                }
            }

            ProgressIndicator {
                objectName: "attemptsLoading"
                Layout.alignment: Qt.AlignHCenter
                visible: home.canSearchPatients && home.attemptsLoading
                name: qsTr("Checking open encounters")
                size: 32
            }

            RowLayout {
                objectName: "attemptsNoticeRow"
                Layout.fillWidth: true
                visible: home.canSearchPatients && home.attemptsNotice.length > 0
                spacing: Theme.spacingSmall

                AppIcon {
                    Layout.alignment: Qt.AlignTop
                    visible: home.attemptsCompleteness !== "complete"
                    name: home.attemptsCompleteness === "unavailable" ? "error_outline" : "info"
                    size: Theme.iconSizeSmall
                    color: Theme.onSurfaceVariant
                }
                Label {
                    objectName: "attemptsNotice"
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    font: Theme.bodyMedium
                    color: Theme.onSurfaceVariant
                    text: home.attemptsNotice
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }

            Repeater {
                objectName: "attemptsList"
                model: home.canSearchPatients ? home.attempts : []

                delegate: OpenAttemptRow {
                    required property var modelData
                    required property int index

                    objectName: "attempt-" + modelData.encounterId
                    Layout.fillWidth: true
                    enabled: !home.opening
                    patientLine: modelData.patientLine
                    encounterLine: modelData.encounterLine
                    stateText: modelData.stateText
                    stateIcon: modelData.stateIcon
                    needsAttention: modelData.needsAttention
                    accessibleName: modelData.accessibleName
                    onClicked: home.openAttempt(index)
                }
            }

            Label {
                objectName: "unavailableText"
                font: Theme.bodyMedium
                Layout.fillWidth: true
                Layout.topMargin: Theme.spacingLarge
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                color: Theme.onSurfaceVariant
                text: qsTr("The rest of this screen is not available yet.")
                Accessible.name: text
            }
        }
    }
}
