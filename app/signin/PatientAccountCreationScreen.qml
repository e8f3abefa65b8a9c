import QtQuick
import QtQuick.Controls
import NolderParvex.Ui

// Account creation and e-mail confirmation of a patient account. Until the
// patient portal ships it, the page only lets the user go back, which closes
// it without a result.
Page {
    id: page

    required property AppNavigator navigator
    // A fresh eligibility decision, or the registration left waiting; at most
    // one of them is given.
    property var decision
    property var continuation

    objectName: "PatientAccountCreationScreen"
    title: qsTr("Create a patient account")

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
