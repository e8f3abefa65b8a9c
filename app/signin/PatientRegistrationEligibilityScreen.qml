import QtQuick
import QtQuick.Controls
import NolderParvex.Ui

// The adult eligibility and terms step of a patient account. Until the
// patient portal ships it, the page only lets the user go back, which closes
// it without a decision.
Page {
    id: page

    required property AppNavigator navigator
    // Adds patient access to the signed-in account instead of creating one.
    property bool addPatientAccess: false

    objectName: "PatientRegistrationEligibilityScreen"
    title: page.addPatientAccess ? qsTr("Add patient access") : qsTr("Create a patient account")

    function goBack() {
        page.navigator.pop()
    }

    header: NolderAppBar {
        leading: ToolButton {
            objectName: "backButton"
            text: "\u2190"
            Accessible.name: qsTr("Back")
            Accessible.onPressAction: page.goBack()
            onClicked: page.goBack()
        }
        title: Label {
            objectName: "pageTitle"
            text: page.title
            Accessible.name: text
            font: Theme.titleLarge
            color: Theme.onSurface
            elide: Text.ElideRight
        }
    }

    Label {
        objectName: "unavailableText"
        anchors.centerIn: parent
        text: qsTr("This screen is not available yet.")
        Accessible.name: text
    }
}
