pragma ComponentBehavior: Bound

import QtQuick
import NolderParvex.Ui
import NolderParvex.PatientNotes

// One patient's notes workspace: the progress page while it opens, the
// notes screen with its Care Team tab once it has, and the unavailable page
// when it failed (with "Retry") or may no longer act for its arguments.
Item {
    id: route

    // A PatientNotesWorkspaceRouteArgs captured by the opener.
    required property var args
    property bool startOnCareTeam: false

    // The Care Team body of this opening, owned here.
    property Item careTeamBody: null

    objectName: "PatientNotesWorkspaceRoute"
    implicitWidth: 480
    implicitHeight: 400

    function buildCareTeam() {
        if (route.careTeamBody !== null) {
            route.careTeamBody.destroy()
            route.careTeamBody = null
        }
        const navigator = AppNavigatorKey.current()
        if (!navigator)
            return null
        const body = navigator.buildNamedPage("PatientCareTeamWorkspace", {
            patientId: routeModel.patientId,
            organizationId: routeModel.organizationId,
            workspaceBinding: routeModel.workspaceBinding,
            liveFlag: routeModel.liveFlag,
            historicalOnly: routeModel.historicalOnly,
            isCurrent: () => routeModel.careTeamCurrent(),
            membershipChanged: () => routeModel.careTeamMembershipChanged()
        }, careTeamHolder)
        if (body !== null)
            body.historicalOnly = Qt.binding(() => routeModel.historicalOnly)
        route.careTeamBody = body
        return body
    }

    PatientNotesWorkspaceRouteModel {
        id: routeModel

        objectName: "patientNotesRouteModel"
        args: route.args
        startOnCareTeam: route.startOnCareTeam
    }

    // Where the Care Team body waits until the screen places it.
    Item {
        id: careTeamHolder
        visible: false
    }

    // The screen of the present opening: made when it has opened, gone
    // with it (another opening makes another screen).
    function syncScreen() {
        const shown = routeModel.pageState === "screen"
        if (shown && screenLoader.status === Loader.Null) {
            screenLoader.setSource(Qt.resolvedUrl("PatientNotesWorkspaceScreen.qml"), {
                patientId: routeModel.patientId,
                organizationId: routeModel.organizationId,
                displayName: routeModel.displayName,
                startOnCareTeam: routeModel.startOnCareTeam,
                careTeamBody: route.buildCareTeam()
            })
        } else if (!shown && screenLoader.status !== Loader.Null) {
            screenLoader.source = ""
            if (route.careTeamBody !== null) {
                route.careTeamBody.destroy()
                route.careTeamBody = null
            }
        }
    }

    Connections {
        target: routeModel
        function onChanged() {
            route.syncScreen()
        }
    }

    Loader {
        id: screenLoader

        objectName: "patientNotesScreenLoader"
        anchors.fill: parent
        visible: routeModel.pageState === "screen"
        onLoaded: routeModel.bindScreen(screenLoader.item)
    }

    AppScaffold {
        id: progressPage

        objectName: "patientNotesProgressPage"
        anchors.fill: parent
        visible: routeModel.pageState === "loading"
        title: qsTr("Patient notes")

        appBar: NolderAppBar {
            titleText: progressPage.title
        }

        ProgressIndicator {
            objectName: "patientNotesProgress"
            anchors.centerIn: parent
            running: progressPage.visible
            name: qsTr("Opening patient notes")
        }
    }

    PatientNotesWorkspaceUnavailable {
        objectName: "patientNotesUnavailablePage"
        anchors.fill: parent
        visible: routeModel.pageState === "failed" || routeModel.pageState === "unavailable"
        retryOffered: routeModel.pageState === "failed"
        onRetryRequested: routeModel.retry()
        onReturnRequested: routeModel.returnToChart()
    }
}
