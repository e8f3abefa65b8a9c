pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Layouts
import NolderParvex.Ui
import NolderParvex.Roster

// The roster's sort settings. A choice takes effect on the roster's settings
// at once; "Apply" also redraws the list with them, while "Cancel" (and
// Escape) only closes, so the list keeps its order until its next redraw.
// Shown through the navigator, which hands its `result` to whoever waits:
// true for "Apply".
ModalDialog {
    id: dialog

    // The screen's view-model; it may go before the dialog does.
    required property MyPatientsScreenViewModel roster
    property bool result: false

    function answer(apply) {
        dialog.result = apply
        dialog.close()
    }

    objectName: "sortPatientsDialog"
    title: qsTr("Sort Patients")
    onCancelRequested: dialog.answer(false)

    ColumnLayout {
        objectName: "sortFieldGroup"
        Layout.fillWidth: true
        spacing: Theme.spacingSmall
        Accessible.role: Accessible.Grouping
        Accessible.name: qsTr("Sort by")

        Repeater {
            model: [
                {"field": "name", "label": qsTr("Name")},
                {"field": "dob", "label": qsTr("Date of Birth")},
                {"field": "mrn", "label": qsTr("MRN")}
            ]

            delegate: ChoiceChip {
                required property var modelData

                objectName: "sortBy-" + modelData.field
                Layout.fillWidth: true
                text: modelData.label
                selected: dialog.roster !== null && dialog.roster.sortField === modelData.field
                Accessible.role: Accessible.RadioButton
                onClicked: {
                    if (dialog.roster !== null)
                        dialog.roster.sortField = modelData.field
                }
            }
        }
    }

    Rectangle {
        Layout.fillWidth: true
        Layout.topMargin: Theme.spacingSmall
        Layout.bottomMargin: Theme.spacingSmall
        implicitHeight: Theme.outlineWidth
        color: Theme.outlineVariant
        Accessible.ignored: true
    }

    AppSwitch {
        objectName: "sortAscending"
        Layout.fillWidth: true
        text: qsTr("Ascending")
        on: dialog.roster !== null && dialog.roster.ascending
        onToggled: {
            if (dialog.roster !== null)
                dialog.roster.ascending = checked
        }
    }

    actions: [
        TextButton {
            objectName: "sortCancelButton"
            text: qsTr("Cancel")
            onClicked: dialog.answer(false)
        },
        FilledButton {
            objectName: "sortApplyButton"
            text: qsTr("Apply")
            onClicked: dialog.answer(true)
        }
    ]
}
