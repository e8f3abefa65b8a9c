import QtQuick
import NolderParvex.Ui

// Stands in for clinician enrollment until it is built. An account already
// in clinical mode goes straight through to the page enrollment leads to, as
// does one whose enrollment is complete, when there is such a page.
Item {
    id: screen

    // Pre-fills the details form.
    property string displayName: ""
    property Component child: null
    property bool enrollmentComplete: false
    // The account is in clinical mode already.
    property bool clinicalAccount: false
    readonly property bool existingClinical: clinicalAccount && child !== null

    objectName: "ClinicianEnrollmentScreen"

    PlaceholderPage {
        objectName: "enrollmentPlaceholder"
        anchors.fill: parent
        visible: !enrolledContent.active
        pageName: "ClinicianEnrollmentScreen"
        title: qsTr("Clinician enrollment")
    }

    Loader {
        id: enrolledContent
        objectName: "enrolledContent"
        anchors.fill: parent
        active: (screen.enrollmentComplete || screen.existingClinical) && screen.child !== null
        sourceComponent: screen.child
    }
}
