pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui
import NolderParvex.Workspace

// The page of one note's clinical workspace: the draft screen once the note
// is open; until then its progress, a failed opening with a retry, or the
// sentence that the workspace is closed for this session.
Item {
    id: route

    // A CanonicalWorkspaceRouteArgs, or nothing.
    property var args

    objectName: "CanonicalWorkspaceRoute"
    implicitWidth: 480
    implicitHeight: 400

    CanonicalWorkspaceRouteState {
        id: routeState
        objectName: "canonicalWorkspaceRouteState"
        args: route.args
    }

    // Made once for the page; the draft screen places it.
    ClinicalReferencePanels {
        id: panels

        visible: routeState.hasReferencePanels
        model: routeState.referencePanels
    }

    // The coding section under the note: the general coding panel, and the
    // billing review of a signed note. None without a coding controller, nor
    // while a signature awaits confirmation.
    ColumnLayout {
        id: codingSection

        objectName: "canonicalCodingSection"
        visible: routeState.hasCodingSection
        spacing: Theme.spacingSmall

        CanonicalCodingPanel {
            objectName: "canonicalCodingPanel"
            Layout.fillWidth: true
            controller: routeState.hasCodingSection ? routeState.codingController : null
            emReview: false
            enabled: true
        }

        TextButton {
            objectName: "canonical-billing-review"
            visible: routeState.showsBillingReview
            text: qsTr("Billing review")
            iconName: "receipt"
            onClicked: routeState.openBillingReview()
        }
    }

    CanonicalDraftWorkspaceScreen {
        anchors.fill: parent
        visible: routeState.pageState === "workspace"
        controller: routeState.draftController
        host: routeState
        patientName: routeState.patientName
        signaturePending: routeState.signaturePending
        referencePanels: routeState.hasReferencePanels ? panels : null
        codingSection: routeState.hasCodingSection ? codingSection : null
    }

    AppScaffold {
        id: frame

        objectName: "canonicalWorkspaceFrame"
        anchors.fill: parent
        visible: routeState.pageState !== "workspace"
        title: qsTr("Clinical note")

        appBar: NolderAppBar {
            leading: IconButton {
                objectName: "canonicalWorkspaceBack"
                iconName: "arrow_back"
                name: qsTr("Back")
                onActivated: routeState.leave()
            }
            title: Label {
                objectName: "pageTitle"
                text: frame.title
                Accessible.role: Accessible.Heading
                Accessible.name: text
                font: Theme.titleLarge
                color: Theme.onSurface
                elide: Text.ElideRight
            }
        }

        ProgressIndicator {
            objectName: "canonicalWorkspaceProgress"
            anchors.centerIn: parent
            visible: routeState.pageState === "loading"
            running: visible
            name: qsTr("Opening the clinical note")
        }

        ColumnLayout {
            anchors.centerIn: parent
            width: Math.min(560, frame.availableWidth - 2 * Theme.spacingLarge)
            spacing: Theme.spacingMedium
            visible: routeState.pageState === "failed" || routeState.pageState === "unavailable"

            Label {
                objectName: "canonicalWorkspaceMessage"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                font: Theme.bodyLarge
                color: Theme.onSurface
                text: routeState.pageState === "failed"
                      ? qsTr("The patient could not be loaded. Try again when your clinical session is available.")
                      : qsTr("This clinical workspace is unavailable. Open the note again from an authorized patient chart.")
                Accessible.role: Accessible.AlertMessage
                Accessible.name: text
            }

            FilledButton {
                objectName: "canonicalWorkspaceRetry"
                Layout.alignment: Qt.AlignHCenter
                visible: routeState.pageState === "failed"
                text: qsTr("Try again")
                iconName: "refresh"
                onClicked: routeState.retry()
            }
        }
    }
}
