import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui

// The desktop's share sheet for a link: the link itself to select, "Copy
// link", "Send by e-mail" and "Close". The share ends when it closes, by
// "Close" or Escape.
ModalDialog {
    id: dialog

    // The ShareLinkDialogModel, owned by whoever opened this.
    property ShareLinkDialogModel model: null

    objectName: "shareLinkDialog"
    namePrefix: "shareLink"
    title: dialog.model ? dialog.model.subject : ""
    initialFocusItem: copyButton
    onCancelRequested: dialog.close()

    Label {
        Layout.fillWidth: true
        text: qsTr("Anyone with this link can open the shared note until it expires.")
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: Theme.bodyMedium
        color: Theme.onSurfaceVariant
    }

    Rectangle {
        Layout.fillWidth: true
        implicitHeight: linkText.implicitHeight + 2 * Theme.spacingMedium
        radius: Theme.cornerExtraSmall
        color: Theme.surfaceVariant
        border.width: Theme.highContrast ? 1 : 0
        border.color: Theme.onSurface

        TextEdit {
            id: linkText
            objectName: "shareLinkText"
            anchors.fill: parent
            anchors.margins: Theme.spacingMedium
            text: dialog.model ? dialog.model.link : ""
            textFormat: TextEdit.PlainText
            readOnly: true
            selectByMouse: true
            selectByKeyboard: true
            activeFocusOnTab: true
            wrapMode: TextEdit.WrapAnywhere
            font: Theme.bodyMedium
            color: Theme.onSurfaceVariant
            selectionColor: Theme.primary
            selectedTextColor: Theme.onPrimary
            Accessible.role: Accessible.EditableText
            Accessible.name: qsTr("Share link")
            Accessible.description: text
            Accessible.readOnly: true

            FocusRing {
                target: linkText
                shown: linkText.activeFocus
            }
        }
    }

    Label {
        objectName: "shareLinkStatus"
        Layout.fillWidth: true
        visible: text.length > 0
        text: dialog.model ? dialog.model.statusText : ""
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: Theme.bodyMedium
        color: Theme.onSurface
        Accessible.role: Accessible.AlertMessage
        Accessible.name: text
    }

    actions: [
        TextButton {
            id: copyButton
            objectName: "shareLinkCopyButton"
            text: qsTr("Copy link")
            iconName: "content_copy"
            onClicked: dialog.model.copyLink()
        },
        TextButton {
            objectName: "shareLinkMailButton"
            visible: dialog.model !== null && dialog.model.canSendMail
            text: qsTr("Send by e-mail")
            iconName: "open_in_new"
            onClicked: dialog.model.sendByEmail()
        },
        TextButton {
            objectName: "shareLinkCloseButton"
            text: qsTr("Close")
            onClicked: dialog.close()
        }
    ]
}
