import QtQuick
import NolderParvex.Ui

// Stands in for clinician enrollment until it is built. Once enrollment is
// complete it shows the page it leads to, when it has one.
Item {
    id: screen

    // Pre-fills the details form.
    property string displayName: ""
    property Component child: null
    property bool enrollmentComplete: false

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
        active: screen.enrollmentComplete && screen.child !== null
        sourceComponent: screen.child
    }
}
