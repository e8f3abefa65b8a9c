import QtQuick
import QtQuick.Layouts
import NolderParvex.Ui
import NolderParvex.CareTeam

// Restricting an assignment to historical-only access: an optional
// backdated cutoff and an optional reason code, written into the form of
// this one action. Shown through the navigator, which hands `result` to
// whoever waits: true for "Apply".
ModalDialog {
    id: dialog

    // Released by the screen when its action ends; null from then on.
    required property PatientAccessRestrictForm form
    property bool result: false

    function answer(apply) {
        dialog.result = apply
        dialog.close()
    }

    objectName: "restrictAssignmentDialog"
    title: qsTr("Restrict assignment")
    startsOnBody: true
    onCancelRequested: dialog.answer(false)

    AppCheckBox {
        objectName: "useBackdatedCutoff"
        Layout.fillWidth: true
        text: qsTr("Use backdated cutoff")
        on: dialog.form !== null && dialog.form.useBackdatedCutoff
        onToggled: {
            if (dialog.form !== null)
                dialog.form.useBackdatedCutoff = checked
        }
    }
    LabelledTextField {
        objectName: "cutoff"
        Layout.fillWidth: true
        // Hidden, not emptied: ticking the box again brings the text back.
        visible: dialog.form !== null && dialog.form.useBackdatedCutoff
        label: qsTr("Cutoff (ISO-8601)")
        text: dialog.form !== null ? dialog.form.cutoff : ""
        Component.onCompleted: field.placeholderText = "2026-01-15T09:30:00.000Z"
        onTextEdited: value => {
            if (dialog.form !== null)
                dialog.form.cutoff = value
        }
    }
    LabelledTextField {
        objectName: "reasonCode"
        Layout.fillWidth: true
        label: qsTr("Reason code (optional)")
        text: dialog.form !== null ? dialog.form.reasonCode : ""
        onTextEdited: value => {
            if (dialog.form !== null)
                dialog.form.reasonCode = value
        }
    }

    actions: [
        TextButton {
            objectName: "restrictCancelButton"
            text: qsTr("Cancel")
            onClicked: dialog.answer(false)
        },
        FilledButton {
            objectName: "restrictApplyButton"
            text: qsTr("Apply")
            onClicked: dialog.answer(true)
        }
    ]
}
