import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui
import NolderParvex.CareTeam

// Rejecting, deferring or superseding a queue item: the reason, for
// deferring how long, and an optional note. "Submit" closes it with the
// selection, "Cancel" with nothing. Shown through the navigator, which
// hands `result` to the sheet that opened it.
ModalDialog {
    id: dialog

    required property string actionType
    property var result: null

    objectName: "problemReviewActionDialog"
    title: choice.title
    startsOnBody: true
    onCancelRequested: {
        dialog.result = null
        dialog.close()
    }

    ProblemReviewActionDialogModel {
        id: choice
        objectName: "problemReviewActionDialogModel"
        actionType: dialog.actionType
    }

    AppDropdown {
        objectName: "problemReviewReason"
        Layout.fillWidth: true
        label: qsTr("Reason")
        model: choice.reasonLabels
        currentIndex: choice.reasonIndex
        onActivated: index => choice.chooseReason(index)
    }

    AppDropdown {
        objectName: "problemReviewDeferPeriod"
        Layout.fillWidth: true
        visible: choice.offersPeriods
        label: qsTr("Defer until")
        model: choice.periodLabels
        currentIndex: choice.periodIndex
        onActivated: index => choice.choosePeriod(index)
    }

    Label {
        Layout.fillWidth: true
        text: qsTr("Optional note")
        font: Theme.labelLarge
        color: Theme.onSurfaceVariant
        wrapMode: Text.Wrap
        Accessible.ignored: true
    }
    ScrollView {
        objectName: "problemReviewNoteScroll"
        Layout.fillWidth: true
        // Grows with the note up to three lines, then scrolls.
        Layout.preferredHeight: Math.min(note.implicitHeight, noteMetrics.lineSpacing * 3 + note.topPadding + note.bottomPadding)

        OutlinedTextArea {
            id: note

            objectName: "problemReviewNote"
            minimumLines: 1
            placeholderText: qsTr("Optional note")
            Accessible.name: qsTr("Optional note")
        }
    }
    FontMetrics {
        id: noteMetrics
        font: note.font
    }

    actions: [
        TextButton {
            objectName: "problemReviewDialogCancel"
            text: qsTr("Cancel")
            onClicked: {
                dialog.result = null
                dialog.close()
            }
        },
        FilledButton {
            objectName: "problemReviewDialogSubmit"
            text: qsTr("Submit")
            onClicked: {
                dialog.result = choice.submit(note.text)
                dialog.close()
            }
        }
    ]
}
