import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui

// Where to write when no mail program opened: the support address, to copy.
ModalDialog {
    id: dialog

    required property string address

    objectName: "supportDialog"
    title: qsTr("Contact Nolder Parvex support")
    initialFocusItem: addressText
    onCancelRequested: dialog.close()

    TextEdit {
        id: addressText
        objectName: "supportAddress"
        Layout.fillWidth: true
        text: dialog.address
        readOnly: true
        selectByMouse: true
        selectByKeyboard: true
        activeFocusOnTab: true
        textFormat: TextEdit.PlainText
        wrapMode: TextEdit.WrapAnywhere
        font: Theme.bodyLarge
        color: Theme.onSurface
        selectionColor: Theme.primary
        selectedTextColor: Theme.onPrimary
        Accessible.role: Accessible.EditableText
        Accessible.name: qsTr("Support email address")
        Accessible.description: text
        Accessible.readOnly: true

        FocusRing {
            target: addressText
            shown: addressText.activeFocus
            controlRadius: Theme.cornerExtraSmall
        }
    }

    actions: [
        TextButton {
            objectName: "supportCloseButton"
            text: qsTr("Close")
            onClicked: dialog.close()
        }
    ]
}
