pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui
import NolderParvex.Clinician

// The clinician's landing page: unread notifications, open work, the way
// to patients, transient notes and the problem-review pilot, quick actions,
// the unfinished ambient encounters, and recordings still to upload.
// Signed out, only a note to sign in.
Item {
    id: root

    objectName: "HCPDashboardScreen"
    readonly property string title: qsTr("HCP Dashboard")
    implicitWidth: 480
    implicitHeight: 800

    ClinicianHomeViewModel {
        id: home
    }

    Component.onCompleted: home.showWhatsNewAfterFirstFrame(page)
    // Drawn again on coming back to it: the unread count is asked anew.
    onVisibleChanged: if (visible) home.requestUnreadCount()

    Page {
        objectName: "dashboardSignedOut"
        anchors.fill: parent
        visible: !home.authenticated
        title: root.title

        header: NolderAppBar {
            titleText: root.title
            automaticallyImplyLeading: false
        }

        Label {
            objectName: "dashboardSignInText"
            anchors.centerIn: parent
            width: Math.min(implicitWidth, parent.width - 2 * Theme.spacingLarge)
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: qsTr("Please log in to access the HCP dashboard")
            font: Theme.bodyLarge
            color: Theme.onSurface
            Accessible.name: text
        }
    }

AppScaffold {
    id: page

    anchors.fill: parent
    visible: home.authenticated
    // The page's name where the application lists its pages.
    title: qsTr("Dashboard")

    appBar: NolderAppBar {
        toolbarHeight: 80
        title: ColumnLayout {
            spacing: 0

            Label {
                text: qsTr("Welcome to Nolder Parvex")
                font: Theme.bodySmall
                color: Theme.onSurfaceVariant
                Accessible.ignored: true
            }
            Label {
                objectName: "pageTitle"
                text: root.title
                Accessible.role: Accessible.Heading
                Accessible.name: text
                font: Theme.titleLargeEmphasized
                color: Theme.onSurface
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
            Label {
                text: qsTr("Access your patient management tools below")
                font: Theme.labelSmall
                color: Theme.onSurfaceVariant
                elide: Text.ElideRight
                Layout.fillWidth: true
                Accessible.ignored: true
            }
        }
    }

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

            HomeCard {
                objectName: "notificationsCard"
                Layout.fillWidth: true
                iconName: home.hasUnread ? "notifications_active" : "notifications_none"
                titleText: qsTr("Clinician notifications")
                subtitleText: home.notificationsSubtitle
                onClicked: home.openNotifications()
            }

            HomeCard {
                objectName: "openItemsCard"
                Layout.fillWidth: true
                iconName: "list_alt"
                titleText: home.openItemsTitle
                subtitleText: home.openItemsSubtitle
                subtitleLines: 3
                trailing: home.openItemsTrailing
                onClicked: home.openOpenItems()
            }

            FilledButton {
                objectName: "searchPatientsButton"
                Layout.fillWidth: true
                visible: home.canSearchPatients
                iconName: "search"
                text: qsTr("Search Patients")
                onClicked: home.searchPatients()
            }

            FilledButton {
                objectName: "myPatientListButton"
                Layout.fillWidth: true
                visible: home.canSearchPatients
                iconName: "people"
                text: qsTr("My Patient List")
                onClicked: home.openMyPatients()
            }

            OutlinedButton {
                objectName: "transientNotesButton"
                Layout.fillWidth: true
                visible: home.transientAvailable
                iconName: "mic"
                text: qsTr("My Transient Notes")
                onClicked: home.openTransientNotes()
            }

            HomeCard {
                objectName: "problemReviewCard"
                Layout.fillWidth: true
                visible: home.pilotShown
                iconName: "fact_check"
                titleText: qsTr("Problem Review Queue (Pilot)")
                subtitleText: qsTr("Patient-scoped review workflow with audited actions")
                onClicked: home.openProblemReview()
            }

            Rectangle {
                objectName: "quickActionsCard"
                Layout.fillWidth: true
                implicitHeight: quickColumn.implicitHeight + 2 * Theme.spacingMedium
                radius: Theme.cornerExtraSmall * 3
                color: Theme.cardColor
                border.width: 1
                border.color: Theme.outlineVariant

                ColumnLayout {
                    id: quickColumn

                    anchors.fill: parent
                    anchors.margins: Theme.spacingMedium
                    spacing: Theme.spacingMedium

                    Label {
                        objectName: "quickActionsTitle"
                        font: Theme.titleMedium
                        color: Theme.onSurface
                        text: qsTr("Quick Actions")
                        Accessible.role: Accessible.Heading
                        Accessible.name: text
                    }
                    GridLayout {
                        Layout.fillWidth: true
                        columns: content.width >= 420 ? 3 : 1
                        columnSpacing: Theme.spacingMedium
                        rowSpacing: Theme.spacingMedium

                        QuickActionTile {
                            objectName: "addPatientButton"
                            Layout.fillWidth: true
                            Layout.fillHeight: true
                            iconName: "person_add"
                            text: qsTr("Add Patient")
                            onClicked: home.addPatient()
                        }
                        QuickActionTile {
                            objectName: "viewReportsTile"
                            Layout.fillWidth: true
                            Layout.fillHeight: true
                            iconName: "bar_chart"
                            text: qsTr("View Reports")
                            onClicked: home.viewReports()
                        }
                        QuickActionTile {
                            objectName: "calendarTile"
                            Layout.fillWidth: true
                            Layout.fillHeight: true
                            enabled: false
                            iconName: "calendar_month"
                            text: qsTr("Calendar")
                            subtitleText: qsTr("Coming soon")
                        }
                    }
                }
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

            HomeCard {
                objectName: "pendingUploadsBanner"
                Layout.fillWidth: true
                visible: home.pendingUploadCount > 0
                iconName: "cloud_upload"
                iconColor: Theme.onWarningContainer
                cardColor: Theme.warningContainer
                borderColor: Theme.caution
                titleColor: Theme.onWarningContainer
                subtitleColor: Theme.onWarningContainer
                titleText: qsTr("Pending Recording Uploads")
                subtitleText: home.pendingUploadsText
                onClicked: home.openPendingUploads()
            }
        }
    }
}
}
