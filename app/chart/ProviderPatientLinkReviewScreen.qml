import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui

// Where a clinician will connect a patient's portal account to the chart.
// The review itself is not built yet; the page says so and names the
// patient it was opened for.
AppScaffold {
    id: page

    required property var patient

    objectName: "ProviderPatientLinkReviewScreen"
    title: qsTr("Connect patient portal")

    appBar: NolderAppBar {
        leading: IconButton {
            objectName: "patientLinkReviewBack"
            iconName: "arrow_back"
            name: qsTr("Back")
            onActivated: {
                const navigator = AppNavigatorKey.current()
                if (navigator !== null && navigator.canPop)
                    navigator.pop()
            }
        }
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

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: Theme.spacingLarge
        spacing: Theme.spacingMedium

        Label {
            objectName: "patientLinkReviewPatient"
            Layout.fillWidth: true
            text: page.patient ? page.patient.displayName : ""
            textFormat: Text.PlainText
            font: Theme.headlineSmall
            color: Theme.onSurface
            wrapMode: Text.Wrap
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        Label {
            objectName: "patientLinkReviewUnavailable"
            Layout.fillWidth: true
            text: qsTr("Connecting a patient portal account to this chart is not available yet.")
            font: Theme.bodyLarge
            color: Theme.onSurfaceVariant
            wrapMode: Text.Wrap
            Accessible.name: text
        }
        Item {
            Layout.fillHeight: true
        }
    }
}
