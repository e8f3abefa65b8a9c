import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui
import NolderParvex.Workspace

// The billing review of a signed note: the coding of the note as it stands,
// with nothing about signing. It may be left at any time.
ModalDialog {
    id: dialog

    // The note's coding controller, owned by the page that opened this.
    property QtObject coding: null

    objectName: "canonicalBillingReviewDialog"
    title: qsTr("Billing review")
    width: Math.min(520 + leftPadding + rightPadding, (parent ? parent.width : 600) - 2 * Theme.spacingLarge)
    closePolicy: Popup.CloseOnPressOutside
    onCancelRequested: dialog.close()

    CanonicalBillingReviewPanel {
        objectName: "billingReviewPanel"
        Layout.fillWidth: true
        coding: dialog.coding
        signOff: null
    }

    actions: [
        TextButton {
            objectName: "billingReviewClose"
            text: qsTr("Close")
            onClicked: dialog.close()
        }
    ]
}
