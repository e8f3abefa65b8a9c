import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui

// An address the browser could not open, shown for the user to open by
// hand: selectable text, "Copy address" and "Close". It stays until closed;
// Escape closes it as "Close" does.
ModalDialog {
    id: dialog

    property string message
    property string address
    // What the address is, for screen readers ("Sign-in address").
    property string addressName

    signal copyRequested()
    signal closeRequested()

    initialFocusItem: copyButton
    onCancelRequested: dialog.closeRequested()

    Label {
        objectName: dialog.namePrefix + "Message"
        text: dialog.message
        wrapMode: Text.Wrap
        color: Theme.onSurfaceVariant
        font: Theme.bodyMedium
        Layout.fillWidth: true
    }
    TextArea {
        objectName: dialog.namePrefix + "Text"
        text: dialog.address
        readOnly: true
        selectByMouse: true
        selectByKeyboard: true
        wrapMode: TextEdit.WrapAnywhere
        font.family: Theme.monoFontFamily
        color: Theme.onSurface
        Layout.fillWidth: true
        Accessible.name: dialog.addressName
    }

    actions: [
        TextButton {
            objectName: dialog.namePrefix + "CloseButton"
            text: qsTr("Close")
            onClicked: dialog.closeRequested()
        },
        FilledButton {
            id: copyButton
            objectName: dialog.namePrefix + "CopyButton"
            text: qsTr("Copy address")
            iconName: "content_copy"
            onClicked: dialog.copyRequested()
        }
    ]
}
