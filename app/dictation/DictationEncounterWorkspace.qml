pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui
import NolderParvex.Notes
import NolderParvex.Dictation

// The page on which a clinician dictates, reviews and signs the note of one
// encounter. Every way out (the back button, Alt+Left, the drawer's way
// home) goes through the page's leave check, so nothing dictated is lost.
AppScaffold {
    id: page

    // A Patient.
    required property var patient
    required property string encounterId
    // The DictationDraftOpenBinding of a draft to reopen, or undefined.
    property var dictationDraftBinding
    // Called with the server's sign-off reply; answers an empty text when
    // it took it.
    property var dictationSignedCallback

    readonly property DictationEncounterWorkspaceModel model: workspace

    // Kept for the screens that place pages; leaving goes through the model.
    signal backRequested

    objectName: "DictationEncounterWorkspace"
    title: workspace.unavailable ? qsTr("Dictation unavailable") : workspace.patientName
    dashboardExitCallback: () => page.goBack()

    function goBack() {
        if (workspace.unavailable)
            workspace.leaveUnchecked()
        else
            workspace.leave()
    }

    DictationEncounterWorkspaceModel {
        id: workspace

        objectName: "dictationWorkspaceModel"
        patient: page.patient
        encounterId: page.encounterId
        dictationDraftBinding: page.dictationDraftBinding
        signedCallback: page.dictationSignedCallback
        onFocusReleaseRequested: leaveFocusSink.forceActiveFocus()
    }

    Shortcut {
        objectName: "dictationBackShortcut"
        // The platform's Back key (StandardKey.Back): Alt+Left.
        sequences: ["Alt+Left"]
        enabled: page.visible && DialogStack.count === 0
        onActivated: page.goBack()
    }

    appBar: NolderAppBar {
        leading: IconButton {
            objectName: "dictationWorkspaceBack"
            iconName: "arrow_back"
            name: qsTr("Back")
            onActivated: page.goBack()
        }
        title: ColumnLayout {
            spacing: 0

            Label {
                objectName: "patientName"
                Layout.fillWidth: true
                text: page.title
                textFormat: Text.PlainText
                font: Theme.titleLarge
                color: Theme.onSurface
                elide: Text.ElideRight
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            Label {
                objectName: "dictationPageSubtitle"
                Layout.fillWidth: true
                visible: !workspace.unavailable
                text: qsTr("Dictate a note")
                font: Theme.bodySmall
                color: Theme.onSurfaceVariant
                elide: Text.ElideRight
            }
        }
    }

    // Where the keyboard waits while the page saves and leaves.
    Item {
        id: leaveFocusSink
        objectName: "dictationLeaveFocus"
        activeFocusOnTab: false
    }

    Label {
        objectName: "dictationUnavailableText"
        anchors.centerIn: parent
        width: Math.min(560, page.availableWidth - 2 * Theme.spacingLarge)
        visible: workspace.unavailable
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        font: Theme.bodyLarge
        color: Theme.onSurface
        text: qsTr("Open this draft again from your current patient chart.")
        Accessible.role: Accessible.AlertMessage
        Accessible.name: text
    }

    ColumnLayout {
        anchors.fill: parent
        visible: !workspace.unavailable
        spacing: 0

        Label {
            objectName: "dictationLeaveMessage"
            Layout.fillWidth: true
            Layout.margins: Theme.spacingMedium
            visible: workspace.leaveMessage.length > 0
            text: workspace.leaveMessage
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: Theme.bodyMedium
            color: Theme.error
            Accessible.role: Accessible.AlertMessage
            Accessible.name: text
        }

        ProgressBar {
            objectName: "dictationLeaving"
            Layout.fillWidth: true
            visible: workspace.leaving
            indeterminate: true
            Accessible.name: qsTr("Saving the draft")
        }

        Item {
            id: body

            Layout.fillWidth: true
            Layout.fillHeight: true
            // While the draft saves on the way out, nothing below the bar
            // takes input.
            enabled: !workspace.leaving

            ColumnLayout {
                anchors.fill: parent
                spacing: 0

                NoteTypeSelectionCard {
                    objectName: "dictationNoteTypeCard"
                    Layout.fillWidth: true
                    Layout.margins: Theme.spacingMedium
                    encounterId: page.encounterId
                }

                PageScrollView {
                    id: scroll

                    objectName: "dictationWorkspaceScroll"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    contentHeight: column.implicitHeight + 2 * Theme.spacingLarge

                    ColumnLayout {
                        id: column

                        width: Math.min(960, Math.max(0, scroll.availableWidth - 2 * Theme.spacingLarge))
                        x: Math.max(0, (scroll.availableWidth - width) / 2)
                        y: Theme.spacingLarge
                        spacing: Theme.spacingLarge

                        RowLayout {
                            objectName: "dictationBanner"
                            Layout.fillWidth: true
                            spacing: Theme.spacingSmall
                            Accessible.role: Accessible.StaticText
                            Accessible.name: bannerText.text

                            AppIcon {
                                name: "mic"
                                color: Theme.primary
                            }
                            Label {
                                id: bannerText
                                Layout.fillWidth: true
                                text: qsTr("Clinician-authored dictation. You speak and edit the note; no generative AI writes it.")
                                wrapMode: Text.Wrap
                                font: Theme.bodyMedium
                                color: Theme.onSurface
                                Accessible.ignored: true
                            }
                        }

                        Pane {
                            objectName: "dictationPreparing"
                            Layout.fillWidth: true
                            visible: workspace.loading
                            padding: Theme.spacingLarge
                            background: Rectangle {
                                color: Theme.cardColor
                                radius: Theme.cornerExtraSmall
                                border.color: Theme.outlineVariant
                            }

                            ProgressIndicator {
                                anchors.centerIn: parent
                                running: workspace.loading
                                name: qsTr("Preparing dictation")
                            }
                        }

                        Pane {
                            objectName: "dictationInitializationError"
                            Layout.fillWidth: true
                            visible: !workspace.loading && workspace.failed
                            padding: Theme.spacingLarge
                            background: Rectangle {
                                color: Theme.cardColor
                                radius: Theme.cornerExtraSmall
                                border.color: Theme.outlineVariant
                            }

                            ColumnLayout {
                                anchors.left: parent.left
                                anchors.right: parent.right
                                spacing: Theme.spacingMedium

                                RowLayout {
                                    Layout.fillWidth: true
                                    spacing: Theme.spacingSmall

                                    AppIcon {
                                        Layout.alignment: Qt.AlignTop
                                        name: "error"
                                        color: Theme.error
                                    }
                                    Label {
                                        objectName: "dictationInitializationErrorText"
                                        Layout.fillWidth: true
                                        text: qsTr("Dictation could not prepare this encounter. Confirm the note type and try again.")
                                        wrapMode: Text.Wrap
                                        font: Theme.bodyMedium
                                        color: Theme.onSurface
                                        Accessible.role: Accessible.AlertMessage
                                        Accessible.name: text
                                    }
                                }
                                FilledButton {
                                    objectName: "dictationTryAgain"
                                    text: qsTr("Try again")
                                    iconName: "refresh"
                                    onClicked: workspace.retry()
                                }
                            }
                        }

                        DictationWorkspaceCard {
                            objectName: "DictationWorkspaceCard"
                            Layout.fillWidth: true
                            visible: !workspace.loading && !workspace.failed && workspace.controller !== null
                            controller: workspace.controller
                            host: workspace
                        }
                    }
                }
            }
        }
    }
}
