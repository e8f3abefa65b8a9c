import QtQuick
import NolderParvex.Clinician

// Clinician enrollment for a user still waiting for access, pre-filled with
// the profile's name. Whoever shows it builds it afresh for each identity.
Item {
    id: screen

    property string profileName: ""

    objectName: "PendingAccessScreen"

    ClinicianEnrollmentScreen {
        anchors.fill: parent
        displayName: screen.profileName
    }
}
