import QtQuick
import NolderParvex.Ui
import NolderParvex.SignIn
import NolderParvex.Clinician
import NolderParvex.Shell

// "/home": the patient home, the clinician home (through enrollment for the
// clinical persona) or the pending-access screen, chosen from the profile and
// the session's persona, with loading, error and sign-in pages meanwhile.
Item {
    id: screen

    // The key of the page shown; a new key builds the page afresh.
    property string shownKey: ""
    readonly property Item content: loader.item as Item
    // Set once the pending-access page is loaded, so that its binding
    // never lands on the page before it.
    property bool showsPendingAccess: false

    objectName: "RoleBasedHomeScreen"

    function componentFor(page: string): Component {
        switch (page) {
        case "HomeLoadingPage":
            return loadingPage
        case "HomeErrorPage":
            return errorPage
        case "LoginScreen":
            return signInPage
        case "PatientHomeScreen":
            return patientHome
        case "PendingAccessScreen":
            return pendingAccess
        case "HCPDashboardScreen":
            return clinicianHome
        case "ClinicianEnrollmentScreen":
            return clinicianEnrollment
        }
        return null
    }

    function show() {
        if (screen.shownKey === home.pageKey)
            return
        screen.shownKey = home.pageKey
        screen.showsPendingAccess = false
        loader.sourceComponent = null
        loader.sourceComponent = screen.componentFor(home.page)
        screen.showsPendingAccess = home.page === "PendingAccessScreen"
    }

    RoleBasedHomeViewModel {
        id: home
        requestsProfile: true
        onChanged: screen.show()
    }

    Loader {
        id: loader
        objectName: "homeContent"
        anchors.fill: parent
    }

    Connections {
        target: loader.item as HomeErrorPage
        function onRetryRequested() {
            home.retry()
        }
        function onBackToLoginRequested() {
            home.backToLogin()
        }
    }

    Binding {
        target: loader.item
        when: screen.showsPendingAccess
        property: "profileName"
        value: home.profileName
        restoreMode: Binding.RestoreNone
    }

    Component {
        id: loadingPage

        HomeLoadingPage {}
    }

    Component {
        id: errorPage

        HomeErrorPage {}
    }

    // Nobody is signed in: the sign-in screen itself, not a stand-in.
    Component {
        id: signInPage

        LoginScreen {}
    }

    Component {
        id: patientHome

        SecondPasskeyPromptHost {
            PlaceholderPage {
                anchors.fill: parent
                pageName: "PatientHomeScreen"
                title: qsTr("Patient home")
            }
        }
    }

    Component {
        id: pendingAccess

        PendingAccessScreen {}
    }

    Component {
        id: clinicianHome

        SecondPasskeyPromptHost {
            HCPDashboardScreen {
                anchors.fill: parent
            }
        }
    }

    Component {
        id: clinicianEnrollment

        // An empty display name: the clinician fills in the details form.
        // The child repeats the clinician home above: 6.4's tools cannot
        // follow an id from inside one component into another.
        ClinicianEnrollmentScreen {
            displayName: ""
            child: Component {
                SecondPasskeyPromptHost {
                    HCPDashboardScreen {
                        anchors.fill: parent
                    }
                }
            }
        }
    }

    Component.onCompleted: show()
}
