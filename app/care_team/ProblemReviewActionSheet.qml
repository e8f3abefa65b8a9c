pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui
import NolderParvex.CareTeam

// The reviewer's four actions over the lower part of the window. Accepting
// closes the sheet at once; rejecting, deferring and superseding ask for a
// reason in a dialog over the sheet, and cancelling that dialog comes back
// here. Shown through the navigator, which hands `result` (the selection,
// or nothing when dismissed) to whoever opened it.
ModalDialog {
    id: sheet

    property var result: null
    // The tile whose dialog is or was open: cancelling the dialog gives it
    // the keyboard back, never a neighbour that would act at once.
    property Item openerTile: null

    function refocusOpener() {
        if (sheet.visible && sheet.openerTile)
            KeyboardFocus.moveTo(sheet.openerTile)
    }

    function finish(selection) {
        sheet.result = selection
        sheet.close()
    }

    objectName: "problemReviewActionSheet"
    title: qsTr("Review Actions")
    anchors.centerIn: undefined
    width: parent ? Math.min(parent.width, 640) : 480
    height: parent ? Math.min(implicitHeight, parent.height - Theme.spacingLarge) : implicitHeight
    x: parent ? (parent.width - width) / 2 : 0
    y: parent ? parent.height - height : 0
    // Accepting acts at once: the sheet opens on its safe "Close" instead.
    initialFocusItem: closeButton
    onCancelRequested: sheet.finish(null)

    ProblemReviewActionSheetModel {
        id: actions
        objectName: "problemReviewActionSheetModel"
        onSelected: selection => sheet.finish(selection)
        onDialogOpenChanged: {
            if (!actions.dialogOpen)
                KeyboardFocus.later(sheet, "refocusOpener")
        }
    }

    // The sheet's handle, drawn as a bottom sheet has one.
    aboveBody: [
        Rectangle {
            objectName: "problemReviewSheetHandle"
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: 32
            Layout.preferredHeight: 4
            radius: 2
            color: Theme.onSurfaceVariant
            Accessible.ignored: true
        }
    ]

    headerActions: [
        IconButton {
            id: closeButton

            objectName: "problemReviewSheetClose"
            iconName: "close"
            name: qsTr("Close")
            onActivated: sheet.finish(null)
        }
    ]

    Label {
        objectName: "problemReviewSheetHint"
        Layout.fillWidth: true
        text: qsTr("Select a reviewer action. Changes are recorded server-side with audit/history controls.")
        font: Theme.bodySmall
        color: Theme.onSurfaceVariant
        wrapMode: Text.Wrap
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    Repeater {
        model: actions.actionTypes

        TextButton {
            id: tile

            required property string modelData

            objectName: "problemReviewAction-" + tile.modelData
            Layout.fillWidth: true
            // Room for the focus ring inside the sheet's body.
            Layout.leftMargin: Theme.spacingXSmall
            Layout.rightMargin: Theme.spacingXSmall
            implicitHeight: 48
            iconName: tile.modelData === "accept_recommendation" ? "check_circle"
                    : tile.modelData === "reject" ? "cancel"
                    : tile.modelData === "defer" ? "schedule" : "merge"
            text: actions.actionLabel(tile.modelData)
            contentColor: Theme.onSurface
            onClicked: {
                sheet.openerTile = tile
                actions.choose(tile.modelData)
            }
        }
    }
}
