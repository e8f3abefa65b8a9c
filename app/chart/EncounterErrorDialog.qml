import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui

// Why an encounter could not be started or resumed. The hint matters: a
// failure after the server created the encounter leaves it among the open
// items, and starting again would make a second one.
ModalDialog {
    id: dialog

    // The failure's sentence for display, never the error's own text.
    property string message

    objectName: "encounterErrorDialog"
    title: qsTr("Unable to open encounter")
    closePolicy: Popup.CloseOnPressOutside | Popup.CloseOnEscape
    onCancelRequested: dialog.close()

    Label {
        objectName: "encounterErrorMessage"
        Layout.fillWidth: true
        text: dialog.message + "\n\n"
              + qsTr("Before trying again, check Open Items for an encounter that may already have been created.")
        wrapMode: Text.Wrap
        textFormat: Text.PlainText
        color: Theme.onSurfaceVariant
        font: Theme.bodyMedium
    }

    actions: [
        TextButton {
            objectName: "encounterErrorClose"
            text: qsTr("Close")
            onClicked: dialog.close()
        }
    ]
}
