import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui

// Asked before dictation ends for good. Shown through the navigator, which
// hands its `result` to whoever waits: true for "End dictation"; "Keep
// dictating", Escape and dismissing leave capture running.
ModalDialog {
    id: dialog

    property bool result: false

    function answer(confirmed) {
        dialog.result = confirmed
        dialog.close()
    }

    objectName: "dictationFinishDialog"
    title: qsTr("End dictation?")
    initialFocusItem: keepButton
    onCancelRequested: dialog.answer(false)

    Label {
        objectName: "dictationFinishMessage"
        Layout.fillWidth: true
        text: qsTr("This ends microphone capture for this note. You can still edit the note before signing, but you cannot resume dictation afterward.")
        wrapMode: Text.Wrap
        color: Theme.onSurfaceVariant
        font: Theme.bodyMedium
    }

    actions: [
        TextButton {
            id: keepButton
            objectName: "dictationKeepDictating"
            text: qsTr("Keep dictating")
            onClicked: dialog.answer(false)
        },
        FilledButton {
            objectName: "dictationEndConfirmed"
            text: qsTr("End dictation")
            onClicked: dialog.answer(true)
        }
    ]
}
