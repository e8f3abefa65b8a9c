import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui

// Shows one legal document. The text can be selected and copied, with the
// mouse or the keyboard, and a screen reader reads it as read-only text;
// links in it are shown but never followed, so a document cannot send anyone
// off to a page it names. Escape closes it as "Close" does.
ModalDialog {
    id: dialog

    required property string markdown

    objectName: "eulaViewerDialog"
    // As wide as a comfortable line of reading allows, narrower with the window.
    width: Math.max(Math.min(720 + leftPadding + rightPadding,
                             (parent ? parent.width : 720) - 2 * Theme.spacingLarge), 240)
    initialFocusItem: closeButton
    onCancelRequested: dialog.close()

    // A long document shows at once that there is more of it.
    Component.onCompleted: dialog.bodyScrollView.ScrollBar.vertical.policy = ScrollBar.AlwaysOn

    TextEdit {
        id: documentText

        // Turns a page: the view moves by its height, less a line or so
        // to read on from, and the reading position moves with it.
        function movePage(down) {
            const view = dialog.bodyScrollView.flickable
            const step = (down ? 1 : -1) * (view.height - Theme.spacingXLarge)
            const end = Math.max(0, view.contentHeight - view.height)
            view.contentY = Math.max(0, Math.min(view.contentY + step, end))
            const cursor = documentText.cursorRectangle
            documentText.cursorPosition = documentText.positionAt(cursor.x, cursor.y + step)
        }

        objectName: "eulaText"
        Layout.fillWidth: true
        // Clear of the focus ring round the scroll area, and of the scroll
        // bar, which lies over the text's right edge.
        padding: Theme.spacingSmall
        rightPadding: Theme.spacingXLarge
        readOnly: true
        selectByMouse: true
        selectByKeyboard: true
        activeFocusOnTab: true
        wrapMode: TextEdit.Wrap
        textFormat: TextEdit.MarkdownText
        text: dialog.markdown
        font: Theme.bodyMedium
        color: Theme.onSurface
        selectionColor: Theme.primary
        selectedTextColor: Theme.onPrimary
        // Said from the start rather than once a screen reader has turned
        // accessibility on, so the text is read, not offered as a field.
        Accessible.role: Accessible.EditableText
        Accessible.readOnly: true
        Accessible.multiLine: true
        Accessible.name: dialog.title

        // The keyboard reads by moving an unseen cursor: the view follows it.
        onCursorRectangleChanged: {
            const cursor = documentText.cursorRectangle
            cursorMark.x = cursor.x
            cursorMark.y = cursor.y
            cursorMark.width = Math.max(1, cursor.width)
            cursorMark.height = cursor.height
            if (documentText.activeFocus)
                dialog.bodyScrollView.ensureVisible(cursorMark)
        }
        Keys.onPressed: event => {
            if (event.key === Qt.Key_PageDown || event.key === Qt.Key_PageUp) {
                documentText.movePage(event.key === Qt.Key_PageDown)
                event.accepted = true
            }
        }

        // Where the cursor is, set before the view is asked to show it.
        Item {
            id: cursorMark
        }

        // Round the scroll area rather than the text, most of which is
        // scrolled out of sight; inside its edge, where its clip allows.
        FocusRing {
            parent: dialog.bodyScrollView
            target: dialog.bodyScrollView
            shown: documentText.activeFocus
            x: 0
            y: 0
            width: dialog.bodyScrollView.width
            height: dialog.bodyScrollView.height
            controlRadius: Theme.cornerExtraSmall
        }
    }

    actions: [
        TextButton {
            id: closeButton
            objectName: "eulaCloseButton"
            text: qsTr("Close")
            onClicked: dialog.close()
        }
    ]
}
