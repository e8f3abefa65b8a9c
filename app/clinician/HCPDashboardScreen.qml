import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui
import NolderParvex.Clinician

// Stands in for the clinician home until it is built: its entry point to
// patient search, so the clinician can reach a chart from here.
AppScaffold {
    id: page

    objectName: "HCPDashboardScreen"
    title: qsTr("Dashboard")

    appBar: NolderAppBar {
        title: Label {
            objectName: "pageTitle"
            text: page.title
            Accessible.role: Accessible.Heading
            Accessible.name: text
            font: Theme.titleLarge
            color: Theme.onSurface
            elide: Text.ElideRight
        }
    }

    ClinicianHomeViewModel {
        id: home
    }

    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(implicitWidth, page.availableWidth - 2 * Theme.spacingLarge)
        spacing: Theme.spacingMedium

        FilledButton {
            objectName: "searchPatientsButton"
            Layout.alignment: Qt.AlignHCenter
            visible: home.canSearchPatients
            iconName: "search"
            text: qsTr("Search Patients")
            onClicked: home.searchPatients()
        }

        Label {
            objectName: "unavailableText"
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            color: Theme.onSurfaceVariant
            text: qsTr("The rest of this screen is not available yet.")
            Accessible.name: text
        }
    }
}
