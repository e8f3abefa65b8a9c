pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui
import NolderParvex.Notes
import NolderParvex.Ehr

// One note of the older structured form: read it, edit and save it before
// it is signed, see its versions, export or share it, and for a final note
// follow its post-sign work and its delivery to the EHR.
AppScaffold {
    id: page

    // The opener's entries: a Note and a Patient.
    required property var note
    required property var patient

    objectName: "NoteViewEditScreen"
    title: screenModel.title

    NoteViewEditScreenModel {
        id: screenModel
        objectName: "noteViewEditScreenModel"
        note: page.note
        patient: page.patient
    }

    appBar: NolderAppBar {
        leading: IconButton {
            objectName: "noteScreenBack"
            iconName: "arrow_back"
            name: qsTr("Back")
            onActivated: screenModel.back()
        }
        title: Label {
            objectName: "pageTitle"
            text: page.title
            textFormat: Text.PlainText
            Accessible.role: Accessible.Heading
            Accessible.name: text
            font: Theme.titleLarge
            color: Theme.onSurface
            elide: Text.ElideRight
        }
        actions: [
            Item {
                width: wakeLock.implicitWidth + Theme.spacingSmall
                height: wakeLock.implicitHeight

                WakeLockToggle {
                    id: wakeLock
                    objectName: "noteScreenWakeLock"
                    releaseWhenGone: true
                }
            },
            IconButton {
                objectName: "noteHistoryButton"
                visible: !screenModel.editorLoading
                enabled: screenModel.exportStatus === NoteViewEditScreenModel.Ready
                iconName: "history"
                name: qsTr("View Note Version History")
                onActivated: screenModel.showHistory()
            },
            IconButton {
                objectName: "noteEditSaveButton"
                visible: !screenModel.editorLoading && !screenModel.finalized
                enabled: !screenModel.isSaving
                iconName: screenModel.isEditing ? "save" : "edit"
                name: screenModel.isEditing ? qsTr("Save Changes") : qsTr("Edit Note")
                onActivated: screenModel.editOrSave()
            }
        ]
        bottomItem: ProgressBar {
            objectName: "noteSavingProgress"
            visible: screenModel.isSaving
            implicitHeight: visible ? 4 : 0
            indeterminate: true
            Accessible.name: qsTr("Saving note")
        }
    }

    bottomNavigationBar: Pane {
        visible: screenModel.exportStatus === NoteViewEditScreenModel.Ready
        padding: Theme.spacingMedium
        background: Rectangle {
            color: Theme.surface
        }

        FilledButton {
            objectName: "exportShareButton"
            anchors.horizontalCenter: parent.horizontalCenter
            iconName: "download"
            text: qsTr("Export / Share")
            onClicked: screenModel.openExportMenu()
        }
    }

    ProgressIndicator {
        objectName: "exportServiceLoading"
        anchors.centerIn: parent
        visible: screenModel.exportStatus === NoteViewEditScreenModel.Loading
        name: qsTr("Loading note")
    }

    ColumnLayout {
        objectName: "exportInitializationError"
        anchors.centerIn: parent
        width: Math.min(480, parent.width - 2 * Theme.spacingLarge)
        visible: screenModel.exportStatus === NoteViewEditScreenModel.Failed
        spacing: Theme.spacingMedium

        AppIcon {
            Layout.alignment: Qt.AlignHCenter
            name: "error_outline"
            color: Theme.error
            size: Theme.iconSizeLarge
        }
        Label {
            objectName: "exportInitializationErrorText"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: screenModel.exportErrorText
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: Theme.bodyMedium
            color: Theme.onSurface
            Accessible.role: Accessible.AlertMessage
            Accessible.name: text
        }
        FilledButton {
            objectName: "exportInitializationRetry"
            Layout.alignment: Qt.AlignHCenter
            iconName: "refresh"
            text: qsTr("Retry")
            onClicked: screenModel.retryExport()
        }
    }

    ColumnLayout {
        anchors.fill: parent
        visible: screenModel.exportStatus === NoteViewEditScreenModel.Ready
        spacing: 0

        Loader {
            objectName: "noteProcessingSlot"
            Layout.fillWidth: true
            Layout.leftMargin: Theme.spacingLarge
            Layout.rightMargin: Theme.spacingLarge
            Layout.topMargin: active ? Theme.spacingMedium : 0
            active: screenModel.processingShown
            visible: active

            sourceComponent: NoteProcessingStatusCard {
                noteId: screenModel.processingNoteId
                encounterId: screenModel.processingEncounterId
                dictated: screenModel.processingDictated
            }
        }
        Loader {
            objectName: "notePushSlot"
            Layout.fillWidth: true
            Layout.leftMargin: Theme.spacingLarge
            Layout.rightMargin: Theme.spacingLarge
            Layout.topMargin: active ? Theme.spacingMedium : 0
            active: screenModel.pushEligible
            visible: active

            sourceComponent: EhrPushStatusSection {
                destinations: screenModel.ehrDestinations
                deliveries: screenModel.ehrDeliveries
                loading: screenModel.pushStatusLoading
                onRefreshRequested: screenModel.refreshPushStatus()
                onPushRequested: destinationId => screenModel.pushTo(destinationId)
            }
        }

        StructuredNoteEditor {
            Layout.fillWidth: true
            Layout.fillHeight: true
            note: page.note
            patient: page.patient
        }
    }
}
