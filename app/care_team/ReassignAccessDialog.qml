import QtQuick
import QtQuick.Layouts
import NolderParvex.Ui
import NolderParvex.CareTeam

// Moving an assignment's access to another practitioner role, written into
// the form of this one action. Shown through the navigator, which hands
// `result` to whoever waits: true for "Create assignment".
ModalDialog {
    id: dialog

    // Released by the screen when its action ends; null from then on.
    required property PatientAccessReassignForm form
    property bool result: false

    function answer(create) {
        dialog.result = create
        dialog.close()
    }

    objectName: "reassignAccessDialog"
    title: qsTr("Reassign access")
    startsOnBody: true
    onCancelRequested: dialog.answer(false)

    LabelledTextField {
        objectName: "targetRoleId"
        Layout.fillWidth: true
        label: qsTr("Target practitioner role ID")
        text: dialog.form !== null ? dialog.form.targetRoleId : ""
        onTextEdited: value => {
            if (dialog.form !== null)
                dialog.form.targetRoleId = value
        }
    }
    LabelledTextField {
        objectName: "relationshipCode"
        Layout.fillWidth: true
        label: qsTr("Relationship code")
        text: dialog.form !== null ? dialog.form.relationshipCode : ""
        onTextEdited: value => {
            if (dialog.form !== null)
                dialog.form.relationshipCode = value
        }
    }

    actions: [
        TextButton {
            objectName: "reassignCancelButton"
            text: qsTr("Cancel")
            onClicked: dialog.answer(false)
        },
        FilledButton {
            objectName: "reassignCreateButton"
            text: qsTr("Create assignment")
            onClicked: dialog.answer(true)
        }
    ]
}
