import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui
import NolderParvex.Chart

// In place of the medical sections until they have loaded: no row, so
// nothing reads as the patient having none. "Retry" after a failure.
ColumnLayout {
    id: notice

    required property MedicalSectionsView sectionsView

    spacing: Theme.spacingSmall

    Label {
        objectName: "medicalNotLoaded"
        Layout.fillWidth: true
        Layout.margins: Theme.spacingMedium
        text: qsTr("Clinical data is not loaded.")
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: Theme.bodyLarge
        color: Theme.onSurfaceVariant
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    ProgressIndicator {
        objectName: "medicalRetrying"
        visible: notice.sectionsView.retrying
        size: 32
        Layout.alignment: Qt.AlignHCenter
    }

    TextButton {
        objectName: "medicalRetry"
        visible: notice.sectionsView.canRetry
        Layout.leftMargin: Theme.spacingMedium
        text: qsTr("Retry")
        onClicked: notice.sectionsView.retry()
    }
}
