import QtQuick
import QtQuick.Controls
import NolderParvex.Ui

// Shows one legal document. The text can be selected and copied; links in
// it are shown but never followed, so a document cannot send anyone off to
// a page it names.
Dialog {
    id: dialog

    required property string markdown

    objectName: "eulaViewerDialog"
    modal: true
    focus: true
    anchors.centerIn: parent
    closePolicy: Popup.CloseOnEscape

    ScrollView {
        id: scroller
        objectName: "eulaScrollView"
        implicitWidth: 720
        implicitHeight: Math.min(560, documentText.implicitHeight)
        ScrollBar.vertical.policy: ScrollBar.AlwaysOn
        clip: true

        TextEdit {
            id: documentText
            objectName: "eulaText"
            width: scroller.availableWidth
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.Wrap
            textFormat: TextEdit.MarkdownText
            text: dialog.markdown
            font: Theme.bodyMedium
            color: Theme.onSurface
            selectionColor: Theme.primary
            selectedTextColor: Theme.onPrimary
        }
    }

    footer: Item {
        implicitHeight: closeButton.implicitHeight + 2 * Theme.spacingMedium

        Button {
            id: closeButton
            objectName: "eulaCloseButton"
            focus: true
            anchors.right: parent.right
            anchors.rightMargin: Theme.spacingLarge
            anchors.verticalCenter: parent.verticalCenter
            text: qsTr("Close")
            flat: true
            Accessible.name: text
            onClicked: dialog.close()
        }
    }
}
