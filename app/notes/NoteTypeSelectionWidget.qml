import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui
import NolderParvex.Notes

// The note type of one encounter: a dropdown while it is open, a read-only
// line once it is locked, an error with a retry when the catalogue failed.
ColumnLayout {
    id: widget

    required property string encounterId
    readonly property NoteTypeSelectionViewModel viewModel: vm

    spacing: Theme.spacingSmall

    NoteTypeSelectionViewModel {
        id: vm
        encounterId: widget.encounterId
    }

    ProgressIndicator {
        objectName: "noteTypeProgress"
        Layout.alignment: Qt.AlignHCenter
        name: qsTr("Loading note types")
        visible: vm.status === NoteTypeSelectionViewModel.Loading
    }

    ColumnLayout {
        objectName: "noteTypeError"
        Layout.fillWidth: true
        spacing: Theme.spacingSmall
        visible: vm.status === NoteTypeSelectionViewModel.Error

        RowLayout {
            Layout.fillWidth: true
            spacing: Theme.spacingSmall
            AppIcon {
                name: "error_outline"
                color: Theme.error
            }
            Label {
                objectName: "noteTypeErrorText"
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
                font: Theme.bodyMedium
                color: Theme.onSurface
                text: vm.errorText
            }
        }
        OutlinedButton {
            objectName: "noteTypeRetry"
            text: qsTr("Retry")
            iconName: "refresh"
            onClicked: vm.retry()
        }
    }

    ColumnLayout {
        objectName: "noteTypeSelecting"
        Layout.fillWidth: true
        spacing: Theme.spacingSmall
        visible: vm.status === NoteTypeSelectionViewModel.Selecting

        AppDropdown {
            objectName: "noteTypeDropdown"
            Layout.fillWidth: true
            label: qsTr("Select Note Type")
            model: vm.options
            currentIndex: vm.currentIndex
            onActivated: index => vm.choose(index)
        }
        RowLayout {
            objectName: "note-type-auto-lock-notice"
            Layout.fillWidth: true
            spacing: Theme.spacingSmall
            AppIcon {
                name: "info"
                color: Theme.onSurfaceVariant
                size: Theme.iconSize
            }
            Label {
                objectName: "noteTypeAutoLockNotice"
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
                font: Theme.bodySmall
                color: Theme.onSurfaceVariant
                text: qsTr("Note type locks when dictation or recording starts.")
            }
        }
    }

    ColumnLayout {
        objectName: "noteTypeLocked"
        Layout.fillWidth: true
        spacing: Theme.spacingXSmall
        visible: vm.status === NoteTypeSelectionViewModel.Locked

        RowLayout {
            Layout.fillWidth: true
            spacing: Theme.spacingSmall
            AppIcon {
                name: "lock"
                color: Theme.onSurfaceVariant
            }
            Label {
                objectName: "noteTypeLockedText"
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
                font: Theme.bodyLarge
                color: Theme.onSurface
                text: vm.lockedText
                Accessible.name: qsTr("Note type %1, locked").arg(vm.lockedText)
            }
        }
        Label {
            objectName: "noteTypeLockedHint"
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            font.family: Theme.bodySmall.family
            font.pixelSize: Theme.bodySmall.pixelSize
            font.italic: true
            color: Theme.onSurfaceVariant
            text: qsTr("Note type is locked. To change, start a new note instance.")
        }
    }
}
