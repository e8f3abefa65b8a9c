import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui

// An address the browser could not open, shown for the user to open by
// hand: selectable text, "Copy address" and "Close". It stays until closed.
Popup {
    id: dialog

    property string title
    property string message
    property string address
    // What the address is, for screen readers ("Sign-in address").
    property string addressName
    // The object names of its parts start with this.
    property string namePrefix: "address"

    signal copyRequested()
    signal closeRequested()

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(parent ? parent.width - 2 * Theme.spacingLarge : 480, 480)
    modal: true
    // The keyboard goes to the dialog, on copying the address.
    focus: true
    closePolicy: Popup.NoAutoClose

    ColumnLayout {
        anchors.left: parent.left
        anchors.right: parent.right
        spacing: Theme.spacingSmall

        Label {
            objectName: dialog.namePrefix + "Title"
            text: dialog.title
            font: Theme.titleMedium
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        Label {
            objectName: dialog.namePrefix + "Message"
            text: dialog.message
            wrapMode: Text.Wrap
            Layout.fillWidth: true
            Accessible.role: Accessible.AlertMessage
            Accessible.name: text
        }
        TextArea {
            objectName: dialog.namePrefix + "Text"
            text: dialog.address
            readOnly: true
            selectByMouse: true
            selectByKeyboard: true
            wrapMode: TextEdit.WrapAnywhere
            font.family: Theme.monoFontFamily
            Layout.fillWidth: true
            Accessible.name: dialog.addressName
        }
        RowLayout {
            Layout.alignment: Qt.AlignRight

            Button {
                objectName: dialog.namePrefix + "CopyButton"
                focus: true
                text: qsTr("Copy address")
                icon.name: "content_copy"
                Accessible.name: text
                Accessible.onPressAction: clicked()
                onClicked: dialog.copyRequested()
            }
            Button {
                objectName: dialog.namePrefix + "CloseButton"
                text: qsTr("Close")
                flat: true
                Accessible.name: text
                Accessible.onPressAction: clicked()
                onClicked: dialog.closeRequested()
            }
        }
    }
}
