import QtQuick
import QtQuick.Controls

// Shows one legal document. The text can be selected and copied; links in
// it are shown but never followed, so a document cannot send anyone off to
// a page it names.
Dialog {
    id: dialog

    required property string markdown

    objectName: "eulaViewerDialog"
    modal: true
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
            color: dialog.palette.text
        }
    }

    footer: Item {
        implicitHeight: closeButton.implicitHeight + 24

        Button {
            id: closeButton
            objectName: "eulaCloseButton"
            anchors.right: parent.right
            anchors.rightMargin: 16
            anchors.verticalCenter: parent.verticalCenter
            text: qsTr("Close")
            flat: true
            Accessible.name: text
            onClicked: dialog.close()
        }
    }
}
