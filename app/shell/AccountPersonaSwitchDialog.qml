pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import NolderParvex.Shell
import NolderParvex.Ui

// Moves the session to another of the account's account modes. A click
// outside never dismisses it, and nothing in it can be changed while the
// switch runs.
ModalDialog {
    id: switchDialog

    objectName: "accountPersonaSwitchDialog"
    title: viewModel.hasPersonaState ? qsTr("Switch account mode") : qsTr("Account mode unavailable")
    // The content at most 480 wide.
    width: Math.max(Math.min(480 + leftPadding + rightPadding,
                             (parent ? parent.width : 560) - 2 * Theme.spacingLarge), 240)
    closePolicy: Popup.NoAutoClose
    dismissible: viewModel.cancelEnabled
    // A switch clears the device's clinical caches: the keyboard starts on
    // Cancel (on Close when there is nothing to switch).
    initialFocusItem: viewModel.hasPersonaState ? cancelButton : closeButton
    onCancelRequested: switchDialog.close()

    AccountPersonaSwitchDialogViewModel {
        id: viewModel
        objectName: "accountPersonaSwitchDialogViewModel"
        dialog: switchDialog
    }

    Label {
        objectName: "accountPersonaSignInAgain"
        Layout.fillWidth: true
        visible: !viewModel.hasPersonaState
        text: qsTr("Close this window and sign in again.")
        wrapMode: Text.Wrap
        font: Theme.bodyMedium
        color: Theme.onSurfaceVariant
    }

    Label {
        objectName: "accountPersonaCurrentMode"
        Layout.fillWidth: true
        visible: viewModel.hasPersonaState
        text: viewModel.currentModeText
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: Theme.bodyMedium
        color: Theme.onSurfaceVariant
    }

    // The choices form one group of radio buttons: the arrow keys move
    // between them. The list changes only with the modes on offer, so a
    // choice never rebuilds the entries (and the keyboard stays where it is).
    Repeater {
        model: viewModel.choices

        delegate: AppRadioButton {
            id: entry

            required property var modelData

            objectName: "accountPersonaChoice-" + entry.modelData.persona
            Layout.fillWidth: true
            enabled: !viewModel.switching
            text: entry.modelData.label
            description: entry.modelData.description
            selected: viewModel.selectedPersona === entry.modelData.persona
            onChosen: viewModel.choose(entry.modelData.persona)
        }
    }

    Label {
        objectName: "accountPersonaClinicalWarning"
        Layout.fillWidth: true
        visible: viewModel.clinicalWarningShown
        text: qsTr("Finish and save clinical work first. Switching clears local clinical caches and opens the read-only patient portal; it does not alter your physician role or practitioner record.")
        wrapMode: Text.Wrap
        font: Theme.bodyMedium
        color: Theme.onSurface
    }

    Label {
        objectName: "accountPersonaSwitchError"
        Layout.fillWidth: true
        visible: viewModel.errorText.length > 0
        text: viewModel.errorText
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: Theme.bodyMedium
        color: Theme.error
        Accessible.role: Accessible.AlertMessage
        Accessible.name: text
    }

    actions: [
        TextButton {
            id: closeButton
            objectName: "accountPersonaCloseButton"
            visible: !viewModel.hasPersonaState
            text: qsTr("Close")
            onClicked: switchDialog.close()
        },
        TextButton {
            id: cancelButton
            objectName: "accountPersonaCancelButton"
            visible: viewModel.hasPersonaState
            enabled: viewModel.cancelEnabled
            text: qsTr("Cancel")
            onClicked: switchDialog.close()
        },
        FilledButton {
            id: switchButton

            objectName: "accountPersonaSwitchModeButton"
            visible: viewModel.hasPersonaState
            enabled: viewModel.switchEnabled
            text: qsTr("Switch mode")
            onClicked: viewModel.startSwitch()
            // While the switch runs, the ring stands where the text was; the
            // button keeps its name for screen readers.
            // The text's size either way, so the button keeps its width.
            contentItem: Item {
                implicitWidth: children[0].implicitWidth
                implicitHeight: children[0].implicitHeight

                Text {
                    anchors.centerIn: parent
                    visible: !viewModel.switching
                    text: switchButton.text
                    font: switchButton.labelFont
                    color: switchButton.shownContentColor
                    Accessible.ignored: true
                }
                ProgressIndicator {
                    objectName: "accountPersonaSwitchProgress"
                    anchors.centerIn: parent
                    visible: viewModel.switching
                    size: 18
                    name: qsTr("Changing mode…")
                    Material.accent: switchButton.shownContentColor
                }
            }
        }
    ]
}
