import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui
import NolderParvex.Clinician

// Where a pending account completes clinician setup, and the gate in front
// of the clinician home for an account already in clinical mode. Built for
// one identity: whoever shows it builds it afresh for the next, so a new
// identity gets a new controller.
Item {
    id: screen

    // Starts the name fields of the details form.
    property string displayName: ""
    // The clinical home, shown instead of the screen once setup is done.
    property Component child: null
    readonly property ClinicianEnrollmentScreenModel model: viewModel
    readonly property ClinicianEnrollmentController controller: viewModel.controller

    objectName: "ClinicianEnrollmentScreen"

    ClinicianEnrollmentScreenModel {
        id: viewModel
        objectName: "enrollmentScreenModel"
        hasClinicalHome: screen.child !== null
    }

    // Made while the phase asks for it; the panel places it.
    Loader {
        id: requirementsCard
        objectName: "requirementsCardLoader"
        active: viewModel.cardShown
        sourceComponent: ClinicianAccountRequirementsCard {
            objectName: "requirementsCard"
        }
    }
    Connections {
        target: requirementsCard.item as ClinicianAccountRequirementsCard
        function onRequirementsChanged(satisfied: bool) {
            viewModel.requirementsReady = satisfied
        }
        function onAccessRejected(kind: string) {
            viewModel.rejectAccess(kind)
        }
    }

    Loader {
        id: clinicalHome
        objectName: "enrolledContent"
        anchors.fill: parent
        active: viewModel.showsChild
        sourceComponent: screen.child
    }

    AppScaffold {
        id: page
        objectName: "enrollmentPage"
        anchors.fill: parent
        visible: !viewModel.showsChild
        title: qsTr("Nolder Parvex")

        appBar: NolderAppBar {
            titleText: qsTr("Nolder Parvex")
            actions: [
                TextButton {
                    objectName: "signOutButton"
                    text: qsTr("Sign out")
                    enabled: !viewModel.signingOut
                    onClicked: viewModel.signIn()
                }
            ]
        }

        PageScrollView {
            id: scroller
            objectName: "enrollmentScroll"
            anchors.fill: parent
            contentHeight: content.implicitHeight + 2 * Theme.spacingLarge
            implicitWidth: 0
            implicitHeight: 0

            ColumnLayout {
                id: content
                // Centred, and never wider than a comfortable line.
                width: Math.max(0, Math.min(760, scroller.availableWidth - 2 * Theme.spacingLarge))
                x: Math.max(Theme.spacingLarge, (scroller.availableWidth - width) / 2)
                y: Theme.spacingLarge
                spacing: Theme.spacingLarge

                ClinicianEnrollmentPanel {
                    id: panel
                    objectName: "enrollmentPanel"
                    Layout.fillWidth: true
                    phase: screen.controller ? screen.controller.phase : "checking"
                    requiredStep: screen.controller ? screen.controller.requiredStep : ""
                    versioned: screen.controller !== null && screen.controller.enrollmentVersion !== undefined
                    workspaceKind: screen.controller ? screen.controller.workspaceKind : ""
                    savedDetails: screen.controller ? screen.controller.savedDetails : ({})
                    busy: viewModel.panelBusy
                    canContinue: viewModel.canContinue
                    card: requirementsCard.item as Item
                    onRetryRequested: viewModel.retry()
                    onOpenRequested: viewModel.open()
                    onCheckStatusRequested: viewModel.checkStatus()
                    onSupportRequested: viewModel.support()
                    onSignInRequested: viewModel.signIn()
                }

                // Kept while hidden, so what was typed survives the other phases.
                ColumnLayout {
                    id: detailsArea
                    objectName: "detailsArea"
                    Layout.fillWidth: true
                    visible: viewModel.detailsShown
                    spacing: Theme.spacingMedium

                    Label {
                        objectName: "enrollmentError"
                        Layout.fillWidth: true
                        visible: text.length > 0
                        text: screen.controller ? screen.controller.errorMessage : ""
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font: Theme.bodyMedium
                        color: Theme.error
                        // A live region: announced wherever the focus is.
                        Accessible.role: Accessible.AlertMessage
                        Accessible.name: text
                    }

                    // Built while the phase allows details, shown while it asks for them.
                    ClinicianProfessionalDetailsForm {
                        objectName: "detailsForm"
                        Layout.fillWidth: true
                        visible: viewModel.detailsBuilt
                        displayName: screen.displayName
                        enabled: viewModel.formEnabled
                        onSubmitted: details => viewModel.submit(details)
                    }
                }
            }
        }
    }
}
