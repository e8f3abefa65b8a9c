import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui

// The notes workspace, or an editor opened from it, can no longer act for
// the arguments it was opened with: the sentence, "Retry" when a retry is
// offered, and the way back to the chart.
AppScaffold {
    id: page

    property bool retryOffered: false

    signal retryRequested
    signal returnRequested

    title: qsTr("Patient notes")
    initialFocusItem: page.retryOffered ? retryButton : returnButton

    appBar: NolderAppBar {
        title: Label {
            objectName: "pageTitle"
            text: page.title
            textFormat: Text.PlainText
            font: Theme.titleLarge
            color: Theme.onSurface
            elide: Text.ElideRight
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
    }

    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(560, page.availableWidth - 2 * Theme.spacingLarge)
        spacing: Theme.spacingMedium

        Label {
            objectName: "patientNotesUnavailableText"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            font: Theme.bodyLarge
            color: Theme.onSurface
            text: qsTr("This patient notes workspace is no longer available. Return to the chart and try again.")
            Accessible.role: Accessible.AlertMessage
            Accessible.name: text
        }

        FilledButton {
            id: retryButton

            objectName: "patientNotesRetry"
            Layout.alignment: Qt.AlignHCenter
            visible: page.retryOffered
            text: qsTr("Retry")
            onClicked: page.retryRequested()
        }

        TextButton {
            id: returnButton

            objectName: "patientNotesReturnToChart"
            Layout.alignment: Qt.AlignHCenter
            text: qsTr("Return to chart")
            onClicked: page.returnRequested()
        }
    }
}
