import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui
import NolderParvex.Chart

// Adds a problem to the patient's problem list or edits one: the name (fixed
// once the problem exists), its clinical and verification status, the day
// of onset and notes. Its model hands the payload to whoever saves it and
// says when the save went through; until then the dialog stays, keeping what
// was typed. "Cancel" and Escape close it while no save runs. Shown through
// the navigator; it closes without a value.
ModalDialog {
    id: dialog

    property ConditionFormModel model: null
    // The model goes as the dialog closes, a moment before the dialog does.
    readonly property bool submitting: dialog.model !== null && dialog.model.submitting
    readonly property bool fieldsEnabled: !dialog.submitting

    readonly property Item nameInput: nameField.field
    readonly property Item clinicalStatusInput: clinicalStatus.box

    // A message that appears while the body is scrolled away from it:
    // once laid out, it comes into view.
    function revealMessages() {
        for (const item of [errorBox, nameError]) {
            if (item.visible)
                dialog.bodyScrollView.ensureVisible(item)
        }
    }

    objectName: "conditionFormDialog"
    title: dialog.model ? dialog.model.title : ""
    dismissible: !dialog.submitting
    initialFocusItem: dialog.model && dialog.model.editMode ? dialog.clinicalStatusInput : dialog.nameInput
    onCancelRequested: dialog.close()
    // The body is laid out once at no width before the dialog has its own,
    // and a label of a nested layout that wrapped word by word then would
    // keep that height: each field starts at least as wide as its label.
    readonly property real fieldMinimumWidth: 180

    Connections {
        target: dialog.model
        function onFinished() {
            dialog.close()
        }
        // Stacked over this dialog, the picker hands the keyboard back to
        // this dialog's first control, not to where it came from.
        function onOnsetPickerClosed() {
            KeyboardFocus.moveTo(onsetRow)
        }
    }

    Rectangle {
        id: errorBox

        objectName: "conditionFormErrorBox"
        Layout.fillWidth: true
        Layout.bottomMargin: Theme.spacingSmall
        visible: dialog.model !== null && dialog.model.errorText.length > 0
        implicitHeight: errorRow.implicitHeight + 2 * Theme.spacingSmall
        onVisibleChanged: {
            if (errorBox.visible)
                KeyboardFocus.later(dialog, "revealMessages")
        }
        radius: Theme.cornerExtraSmall
        color: Theme.errorContainer

        RowLayout {
            id: errorRow
            anchors.fill: parent
            anchors.margins: Theme.spacingSmall
            spacing: Theme.spacingSmall

            AppIcon {
                Layout.alignment: Qt.AlignTop
                name: "error"
                size: Theme.iconSizeSmall
                color: Theme.onErrorContainer
            }
            Label {
                objectName: "conditionFormError"
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                font: Theme.bodyMedium
                color: Theme.onErrorContainer
                text: dialog.model ? dialog.model.errorText : ""
                Accessible.role: Accessible.AlertMessage
                Accessible.name: text
            }
        }
    }

    LabelledTextField {
        id: nameField

        objectName: "conditionName"
        Layout.fillWidth: true
        Layout.minimumWidth: dialog.fieldMinimumWidth
        label: qsTr("Condition / Diagnosis")
        text: dialog.model ? dialog.model.name : ""
        enabled: dialog.fieldsEnabled
        onTextEdited: value => dialog.model.setName(value)
        Component.onCompleted: {
            nameField.field.placeholderText = qsTr("e.g., Type 2 Diabetes")
            nameField.field.readOnly = dialog.model.editMode
            // A long name reads from its start.
            nameField.field.cursorPosition = 0
        }
    }
    Label {
        id: nameError

        objectName: "conditionNameError"
        Layout.fillWidth: true
        visible: text.length > 0
        onVisibleChanged: {
            if (nameError.visible)
                KeyboardFocus.later(dialog, "revealMessages")
        }
        text: dialog.model ? dialog.model.nameError : ""
        font: Theme.bodySmall
        color: Theme.error
        wrapMode: Text.Wrap
        Accessible.role: Accessible.AlertMessage
        Accessible.name: text
    }

    AppDropdown {
        id: clinicalStatus

        objectName: "conditionClinicalStatus"
        Layout.fillWidth: true
        Layout.minimumWidth: dialog.fieldMinimumWidth
        Layout.topMargin: Theme.spacingSmall
        label: qsTr("Clinical Status")
        model: dialog.model ? dialog.model.clinicalStatusLabels : []
        currentIndex: dialog.model ? dialog.model.clinicalStatusIndex : -1
        enabled: dialog.fieldsEnabled
        onActivated: index => dialog.model.chooseClinicalStatus(index)
    }

    AppDropdown {
        objectName: "conditionVerificationStatus"
        Layout.fillWidth: true
        Layout.minimumWidth: dialog.fieldMinimumWidth
        Layout.topMargin: Theme.spacingSmall
        label: qsTr("Verification Status")
        model: dialog.model ? dialog.model.verificationStatusLabels : []
        currentIndex: dialog.model ? dialog.model.verificationStatusIndex : -1
        enabled: dialog.fieldsEnabled
        onActivated: index => dialog.model.chooseVerificationStatus(index)
    }

    RowLayout {
        Layout.fillWidth: true
        Layout.minimumWidth: dialog.fieldMinimumWidth
        Layout.topMargin: Theme.spacingSmall
        spacing: Theme.spacingXSmall

        // The row opens the calendar, as a button to the keyboard and to
        // screen readers, which read the day set as its description.
        AbstractButton {
            id: onsetRow

            function press() {
                if (onsetRow.enabled)
                    onsetRow.clicked()
            }

            objectName: "conditionOnset"
            Layout.fillWidth: true
            text: qsTr("Onset Date")
            enabled: dialog.fieldsEnabled
            focusPolicy: Qt.StrongFocus
            hoverEnabled: true
            leftPadding: Theme.spacingMedium
            rightPadding: Theme.spacingMedium
            topPadding: Theme.spacingSmall
            bottomPadding: Theme.spacingSmall
            implicitHeight: Math.max(56, implicitContentHeight + topPadding + bottomPadding)

            Accessible.role: Accessible.Button
            Accessible.name: text
            Accessible.description: dialog.model ? dialog.model.onsetText : ""
            Accessible.onPressAction: onsetRow.press()
            Keys.onReturnPressed: onsetRow.press()
            Keys.onEnterPressed: onsetRow.press()
            onClicked: dialog.model.pickOnset()

            background: Rectangle {
                radius: Theme.cornerExtraSmall
                color: Theme.onSurface
                opacity: onsetRow.down ? 0.12 : onsetRow.hovered ? 0.08 : 0
            }

            contentItem: RowLayout {
                spacing: Theme.spacingMedium

                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: Theme.spacingXXSmall

                    Text {
                        Layout.fillWidth: true
                        textFormat: Text.PlainText
                        text: onsetRow.text
                        font: Theme.bodyLarge
                        color: onsetRow.enabled ? Theme.onSurface : Theme.disabledContent
                        wrapMode: Text.Wrap
                        Accessible.ignored: true
                    }
                    Text {
                        objectName: "conditionOnsetText"
                        Layout.fillWidth: true
                        textFormat: Text.PlainText
                        text: dialog.model ? dialog.model.onsetText : ""
                        font: Theme.bodyMedium
                        color: onsetRow.enabled ? Theme.onSurfaceVariant : Theme.disabledContent
                        wrapMode: Text.Wrap
                        Accessible.ignored: true
                    }
                }
                AppIcon {
                    Layout.alignment: Qt.AlignVCenter
                    name: "calendar_today"
                    size: Theme.iconSize
                    color: onsetRow.enabled ? Theme.onSurfaceVariant : Theme.disabledContent
                }
            }

            FocusRing {
                target: onsetRow
                shown: onsetRow.visualFocus
                controlRadius: Theme.cornerExtraSmall
            }
        }
        IconButton {
            objectName: "conditionOnsetClear"
            Layout.alignment: Qt.AlignVCenter
            visible: dialog.model !== null && dialog.model.hasOnset
            enabled: dialog.fieldsEnabled
            iconName: "close"
            name: qsTr("Clear onset date")
            // The button goes with the day: the keyboard stays on the row.
            onActivated: {
                dialog.model.clearOnset()
                KeyboardFocus.moveTo(onsetRow)
            }
        }
    }

    Label {
        id: notesLabel

        Layout.fillWidth: true
        Layout.topMargin: Theme.spacingSmall
        text: qsTr("Notes")
        font: Theme.labelLarge
        color: Theme.onSurfaceVariant
        Accessible.ignored: true
    }
    OutlinedTextArea {
        objectName: "conditionNotes"
        Layout.fillWidth: true
        minimumLines: 3
        text: dialog.model ? dialog.model.notes : ""
        enabled: dialog.fieldsEnabled
        Accessible.name: notesLabel.text
        onTextChanged: {
            if (dialog.model)
                dialog.model.setNotes(text)
        }
    }

    actions: [
        TextButton {
            objectName: "conditionFormCancel"
            text: qsTr("Cancel")
            enabled: !dialog.submitting
            onClicked: dialog.close()
        },
        FilledButton {
            id: submitButton

            objectName: "conditionFormSubmit"
            // The label stays for screen readers while the spinner shows.
            text: dialog.model ? dialog.model.submitText : ""
            enabled: !dialog.submitting
            onClicked: dialog.model.submit()

            ProgressIndicator {
                objectName: "conditionFormProgress"
                anchors.centerIn: parent
                size: 20
                visible: dialog.submitting
                name: qsTr("Saving")
            }
            Binding {
                target: submitButton.contentItem
                property: "visible"
                value: !dialog.submitting
            }
        }
    ]
}
