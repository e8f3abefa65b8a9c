pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui
import NolderParvex.Transient

// "My Transient Notes": the clinician's notes that have not expired, each
// counting down to its deletion, and the way to start a new one. Nothing is
// read from the backend while Transient Note Mode is off.
AppScaffold {
    id: page

    objectName: "TransientNoteListScreen"
    title: qsTr("My Transient Notes")

    TransientNoteListViewModel {
        id: viewModel
        objectName: "transientNoteListViewModel"
    }

    appBar: NolderAppBar {
        leading: IconButton {
            objectName: "transientNotesBack"
            iconName: "arrow_back"
            name: qsTr("Back")
            onActivated: viewModel.goBack()
        }
        title: Label {
            objectName: "transientNotesTitle"
            text: page.title
            textFormat: Text.PlainText
            font: Theme.titleLarge
            color: Theme.onSurface
            elide: Text.ElideRight
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        actions: [
            IconButton {
                objectName: "transientNotesRefresh"
                visible: viewModel.available
                iconName: "refresh"
                name: qsTr("Refresh")
                onActivated: viewModel.refresh()
            }
        ]
    }

    // Transient Note Mode is off, or this platform cannot run it.
    ColumnLayout {
        objectName: "transientNotesUnavailable"
        anchors.centerIn: parent
        width: Math.min(480, parent.width - 2 * Theme.spacingLarge)
        visible: !viewModel.available
        spacing: Theme.spacingMedium

        AppIcon {
            Layout.alignment: Qt.AlignHCenter
            name: "visibility_off"
            size: 48
            color: Theme.onSurfaceVariant
        }
        Label {
            objectName: "transientNotesUnavailableText"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            text: viewModel.unavailableText
            font: Theme.bodyLarge
            color: Theme.onSurface
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: Theme.spacingLarge
        visible: viewModel.available
        spacing: Theme.spacingMedium

        Rectangle {
            objectName: "transientNotesWarning"
            Layout.fillWidth: true
            implicitHeight: warningRow.implicitHeight + 2 * Theme.spacingMedium
            radius: Theme.spacingSmall
            color: Theme.warningContainer
            border.width: Theme.highContrast ? Theme.outlineWidth : 0
            border.color: Theme.onWarningContainer

            RowLayout {
                id: warningRow
                anchors.fill: parent
                anchors.margins: Theme.spacingMedium
                spacing: Theme.spacingMedium

                AppIcon {
                    Layout.alignment: Qt.AlignTop
                    name: "warning"
                    color: Theme.onWarningContainer
                }
                Label {
                    objectName: "transientNotesWarningText"
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    textFormat: Text.PlainText
                    text: qsTr("Transient notes are temporary and are not included in backups. If the database stops unexpectedly, an in-progress note may be lost before its 12-hour deletion time. Select and copy the draft or convert the note if you need to keep its content.")
                    font: Theme.bodyMedium
                    color: Theme.onWarningContainer
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }
        }

        FilledButton {
            objectName: "transientNotesNew"
            Layout.fillWidth: true
            iconName: "add_circle"
            text: qsTr("New Transient Note")
            onClicked: viewModel.createNote()
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            ProgressIndicator {
                objectName: "transientNotesLoading"
                anchors.centerIn: parent
                visible: viewModel.view === "loading"
                name: qsTr("Loading transient notes")
            }

            ColumnLayout {
                objectName: "transientNotesError"
                anchors.centerIn: parent
                width: Math.min(480, parent.width)
                visible: viewModel.view === "error"
                spacing: Theme.spacingMedium

                AppIcon {
                    Layout.alignment: Qt.AlignHCenter
                    name: "error"
                    size: 48
                    color: Theme.error
                }
                Label {
                    objectName: "transientNotesErrorText"
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    textFormat: Text.PlainText
                    text: viewModel.errorText
                    font: Theme.bodyMedium
                    color: Theme.onSurface
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
                FilledButton {
                    objectName: "transientNotesRetry"
                    Layout.alignment: Qt.AlignHCenter
                    iconName: "refresh"
                    text: qsTr("Retry")
                    onClicked: viewModel.refresh()
                }
            }

            ColumnLayout {
                objectName: "transientNotesEmpty"
                anchors.centerIn: parent
                width: Math.min(480, parent.width)
                visible: viewModel.view === "empty"
                spacing: Theme.spacingSmall

                AppIcon {
                    Layout.alignment: Qt.AlignHCenter
                    name: "note"
                    size: 48
                    color: Theme.onSurfaceVariant
                }
                Label {
                    objectName: "transientNotesEmptyTitle"
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    textFormat: Text.PlainText
                    text: qsTr("No active transient notes")
                    font: Theme.titleMedium
                    color: Theme.onSurface
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
                Label {
                    objectName: "transientNotesEmptyText"
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    textFormat: Text.PlainText
                    text: qsTr("Create a temporary note that auto-expires within 12 hours.")
                    font: Theme.bodyMedium
                    color: Theme.onSurfaceVariant
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }

            ListView {
                id: list

                function focusRow(target) {
                    if (target < 0 || target >= list.count)
                        return
                    list.positionViewAtIndex(target, ListView.Contain)
                    const item = list.itemAtIndex(target)
                    if (item)
                        item.forceActiveFocus(Qt.TabFocusReason)
                }

                objectName: "transientNotesList"
                anchors.fill: parent
                visible: viewModel.view === "list"
                clip: true
                spacing: Theme.spacingSmall
                model: viewModel.notes
                Accessible.role: Accessible.List
                Accessible.name: qsTr("Transient notes")

                ScrollBar.vertical: ScrollBar {}

                // Pulled down past its top and let go: the list is read
                // again. "Refresh" in the app bar does the same from the
                // keyboard.
                onDragEnded: {
                    if (list.verticalOvershoot < -Theme.spacingXXLarge)
                        viewModel.refresh()
                }

                delegate: TransientNoteRow {
                    id: noteRow

                    objectName: "transientNote-" + index
                    width: ListView.view.width
                    onClicked: viewModel.openNote(noteRow.index)
                    onMoveRequested: step => list.focusRow(noteRow.index + step)
                }
            }
        }
    }
}
