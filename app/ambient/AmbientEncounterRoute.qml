import QtQuick
import QtQuick.Controls
import NolderParvex.Ui

// Where the conversation of an encounter will be captured. Until capture
// is built here, the page says so and leads back.
AppScaffold {
    id: page

    // The encounter's ClinicalEncounterRouteArgs.
    required property var encounterArgs

    signal backRequested

    objectName: "AmbientEncounterRoute"
    title: qsTr("Ambient encounter")

    appBar: NolderAppBar {
        leading: IconButton {
            objectName: "ambientEncounterBack"
            iconName: "arrow_back"
            name: qsTr("Back")
            onActivated: page.backRequested()
        }
        title: Label {
            objectName: "pageTitle"
            text: page.title
            font: Theme.titleLarge
            color: Theme.onSurface
            elide: Text.ElideRight
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
    }

    Label {
        objectName: "unavailableText"
        anchors.centerIn: parent
        width: Math.min(implicitWidth, page.availableWidth - 2 * Theme.spacingLarge)
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignHCenter
        color: Theme.onSurfaceVariant
        text: qsTr("This screen is not available yet.")
        Accessible.name: text
    }
}
