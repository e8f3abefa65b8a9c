import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui

// Asked before a signed note is marked entered in error: the clinical
// reason, required. Shown through the navigator, which hands its `result`
// to whoever waits: the trimmed reason, or nothing for "Cancel" and Escape.
ModalDialog {
    id: dialog

    readonly property int maxReasonLength: 1000
    readonly property string trimmedReason: reason.text.trim()
    property var result: undefined

    function answer(value) {
        dialog.result = value
        dialog.close()
    }

    objectName: "enteredInErrorDialog"
    title: qsTr("Mark signed note entered in error?")
    // The change cannot be undone: the keyboard starts on the reason.
    startsOnBody: true
    onCancelRequested: dialog.answer(undefined)

    Label {
        objectName: "enteredInErrorMessage"
        Layout.fillWidth: true
        text: qsTr("The signed text will be kept as read-only history. The note will be removed from active clinical history and will no longer provide context for new AI-generated notes.")
        wrapMode: Text.Wrap
        color: Theme.onSurfaceVariant
        font: Theme.bodyMedium
    }

    Label {
        id: reasonLabel

        Layout.fillWidth: true
        Layout.topMargin: Theme.spacingSmall
        text: qsTr("Clinical reason")
        font: Theme.labelLarge
        color: Theme.onSurfaceVariant
        Accessible.ignored: true
    }

    OutlinedTextArea {
        id: reason

        objectName: "entered-in-error-reason"
        Layout.fillWidth: true
        minimumLines: 2
        // Up to four lines; longer text scrolls inside.
        Layout.maximumHeight: reason.font.pixelSize * 1.5 * 4 + topPadding + bottomPadding
        placeholderText: qsTr("Explain why this signed note was entered in error")
        Accessible.name: reasonLabel.text
        Accessible.description: placeholderText
        onTextChanged: {
            if (reason.length > dialog.maxReasonLength)
                reason.remove(dialog.maxReasonLength, reason.length)
        }
    }

    Label {
        objectName: "entered-in-error-reason-counter"
        Layout.alignment: Qt.AlignRight
        text: qsTr("%1/%2").arg(reason.length).arg(dialog.maxReasonLength)
        font: Theme.bodySmall
        color: Theme.onSurfaceVariant
        Accessible.name: qsTr("%1 of %2 characters").arg(reason.length).arg(dialog.maxReasonLength)
    }

    actions: [
        TextButton {
            objectName: "cancel-entered-in-error"
            text: qsTr("Cancel")
            onClicked: dialog.answer(undefined)
        },
        FilledButton {
            objectName: "confirm-entered-in-error"
            text: qsTr("Mark entered in error")
            enabled: dialog.trimmedReason.length > 0
            onClicked: dialog.answer(dialog.trimmedReason)
        }
    ]
}
