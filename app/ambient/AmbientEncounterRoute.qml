pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui
import NolderParvex.Workspace
import NolderParvex.Ambient

// Where the conversation of an encounter is captured and turned into a
// draft: the encounter screen once the encounter is prepared; until then
// its progress, a failed preparation with a retry, or the sentence that
// the encounter is closed for this session.
Item {
    id: route

    // The encounter's ClinicalEncounterRouteArgs.
    required property var encounterArgs

    // Kept for the screen that places this page; leaving goes through the state.
    signal backRequested

    objectName: "AmbientEncounterRoute"
    implicitWidth: 480
    implicitHeight: 400

    AmbientEncounterRouteState {
        id: routeState
        objectName: "ambientEncounterRouteState"
        args: route.encounterArgs
    }

    // Made once for the page; the encounter screen places it.
    ClinicalReferencePanels {
        id: panels

        visible: routeState.hasReferencePanels
        model: routeState.referencePanels
    }

    // One screen for the page's one encounter: it follows the controller
    // once the route has prepared it.
    AmbientEncounterWorkspaceScreen {
        anchors.fill: parent
        visible: routeState.pageState === "screen"
        controller: routeState.controller
        host: routeState
        patientName: routeState.patientName
        referencePanels: routeState.hasReferencePanels ? panels : null
    }

    AppScaffold {
        id: frame

        objectName: "ambientRouteFrame"
        anchors.fill: parent
        visible: routeState.pageState !== "screen"
        title: qsTr("Ambient note")
        dashboardExitCallback: () => routeState.leave()

        appBar: NolderAppBar {
            titleText: frame.title
            leading: IconButton {
                objectName: "ambientRouteBack"
                iconName: "arrow_back"
                name: qsTr("Back")
                onActivated: routeState.leave()
            }
        }

        ProgressIndicator {
            objectName: "ambientRouteProgress"
            anchors.centerIn: parent
            visible: routeState.pageState === "loading"
            running: visible
            name: qsTr("Preparing encounter")
        }

        ColumnLayout {
            anchors.centerIn: parent
            width: Math.min(560, frame.availableWidth - 2 * Theme.spacingLarge)
            spacing: Theme.spacingMedium
            visible: routeState.pageState === "failed" || routeState.pageState === "unavailable"

            Label {
                objectName: "ambientRouteMessage"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                font: Theme.bodyLarge
                color: Theme.onSurface
                text: routeState.pageState === "failed"
                      ? qsTr("This encounter could not be prepared. Check your access and connection, then try again.")
                      : qsTr("Open this encounter again from an authorized patient chart.")
                Accessible.role: Accessible.AlertMessage
                Accessible.name: text
            }

            FilledButton {
                objectName: "ambientRouteRetry"
                Layout.alignment: Qt.AlignHCenter
                visible: routeState.pageState === "failed"
                text: qsTr("Try again")
                iconName: "refresh"
                onClicked: routeState.retry()
            }
        }
    }
}
