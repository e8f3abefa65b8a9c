pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui
import NolderParvex.Ambient

// The page of one ambient encounter: one card for where the encounter
// stands (preparing, choosing the profile, recording, uploading, the
// server's processing, attention, closed), the reference panels under it.
// Back (the button, Alt+Left or the drawer) leaves only when no recording
// would be lost.
AppScaffold {
    id: screen

    // The AmbientEncounterController.
    property QtObject controller: null
    // The route around the screen (an AmbientEncounterHost).
    property QtObject host: null
    property string patientName: ""
    // Placed under the card.
    property Item referencePanels: null

    readonly property AmbientEncounterScreenModel viewModel: encounter

    objectName: "AmbientEncounterWorkspaceScreen"
    implicitWidth: 480
    implicitHeight: 400
    title: qsTr("Ambient note")
    dashboardExitCallback: () => encounter.leave()

    onReferencePanelsChanged: placePanels()
    Component.onCompleted: placePanels()

    // A view that replaces the one holding the keyboard (Start recording
    // becoming the recording view) hands the keyboard to its first action,
    // so that it is not left on nothing.
    function keepKeyboardInView() {
        // A hidden control gives its focus up to the scroll view around it.
        const focused = screen.Window.activeFocusItem
        const lost = focused === null || !focused.visible || focused === scroll || focused === screen
        if (!screen.visible || !lost)
            return
        const actions = [startRecording, mainAction, pauseButton, openDraftButton, recoverButton,
                         reconnectButton, continueButton, tryAgainButton, discardButton, returnButton]
        for (const action of actions) {
            if (action.visible && action.enabled) {
                action.forceActiveFocus(Qt.TabFocusReason)
                return
            }
        }
    }

    // Once the new view's bindings have settled.
    Timer {
        id: keyboardHandOver

        interval: 0
        onTriggered: screen.keepKeyboardInView()
    }

    Connections {
        target: encounter

        function onViewChanged() {
            keyboardHandOver.restart()
        }
    }

    function placePanels() {
        if (screen.referencePanels === null)
            return
        screen.referencePanels.parent = panelsSlot
        screen.referencePanels.x = 0
        screen.referencePanels.y = 0
        screen.referencePanels.width = Qt.binding(() => panelsSlot.width)
    }

    AmbientEncounterScreenModel {
        id: encounter

        objectName: "ambientEncounterScreenModel"
        controller: screen.controller
        host: screen.host
    }

    Shortcut {
        objectName: "ambientBackShortcut"
        // The platform's Back key (StandardKey.Back): Alt+Left.
        sequences: ["Alt+Left"]
        enabled: screen.visible && !encounter.discardConfirming
        onActivated: encounter.leave()
    }

    appBar: NolderAppBar {
        titleText: screen.title
        leading: IconButton {
            objectName: "ambientBack"
            iconName: "arrow_back"
            name: qsTr("Back")
            onActivated: encounter.leave()
        }
    }

    component Heading: Label {
        Layout.fillWidth: true
        font: Theme.titleLarge
        color: Theme.onSurface
        wrapMode: Text.Wrap
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }
    component Body: Label {
        Layout.fillWidth: true
        font: Theme.bodyMedium
        color: Theme.onSurfaceVariant
        wrapMode: Text.Wrap
        textFormat: Text.PlainText
        Accessible.name: text
    }
    component StatusView: ColumnLayout {
        id: status

        property string title
        property string text

        spacing: Theme.spacingMedium

        ProgressBar {
            objectName: "ambientStatusProgress"
            Layout.fillWidth: true
            indeterminate: true
            Accessible.name: status.title
        }
        Heading {
            objectName: "ambientStatusTitle"
            text: status.title
        }
        Body {
            objectName: "ambientStatusText"
            text: status.text
        }
    }

    PageScrollView {
        id: scroll

        objectName: "ambientScroll"
        anchors.fill: parent
        contentWidth: availableWidth
        contentHeight: column.implicitHeight + 2 * Theme.spacingLarge

        ColumnLayout {
            id: column

            objectName: "ambientColumn"
            x: (scroll.availableWidth - width) / 2
            y: Theme.spacingLarge
            width: Math.min(880, scroll.availableWidth - 2 * Theme.spacingLarge)
            spacing: Theme.spacingLarge

            ColumnLayout {
                Layout.fillWidth: true
                visible: encounter.view !== "closed"
                spacing: Theme.spacingXSmall

                Label {
                    objectName: "ambientPatientName"
                    Layout.fillWidth: true
                    text: screen.patientName
                    textFormat: Text.PlainText
                    font: Theme.headlineSmall
                    color: Theme.onSurface
                    wrapMode: Text.Wrap
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
                Body {
                    objectName: "ambientSubtitle"
                    text: qsTr("Encounter workspace")
                }
            }

            // A plain frame, not a control: the keyboard passes through it to
            // the buttons of the view it holds.
            Rectangle {
                objectName: "ambientCard"
                Layout.fillWidth: true
                implicitHeight: cardContent.implicitHeight + 2 * Theme.spacingLarge
                color: Theme.cardColor
                radius: Theme.cornerExtraSmall
                border.color: Theme.outlineVariant
                border.width: Theme.outlineWidth

                ColumnLayout {
                    id: cardContent

                    x: Theme.spacingLarge
                    y: Theme.spacingLarge
                    width: parent.width - 2 * Theme.spacingLarge
                    spacing: Theme.spacingMedium

                    StatusView {
                        objectName: "ambientStatusView"
                        Layout.fillWidth: true
                        visible: encounter.view === "preparing" || encounter.view === "uploading"
                                 || (encounter.view === "processing" && encounter.processingView === "status")
                        title: encounter.statusTitle
                        text: encounter.statusText
                    }

                    // Status views of a running operation carry their own actions.
                    RowLayout {
                        Layout.fillWidth: true
                        visible: encounter.view === "processing" && encounter.processingView === "status"
                        spacing: Theme.spacingSmall

                        FilledButton {
                            id: reconnectButton
                            objectName: "ambientReconnect"
                            visible: encounter.showsReconnect
                            text: qsTr("Reconnect")
                            iconName: "refresh"
                            onClicked: encounter.reconnect()
                        }
                        TextButton {
                            id: continueButton
                            objectName: "ambientContinueInBackground"
                            visible: encounter.showsReturnToChart
                            text: qsTr("Continue in background")
                            onClicked: encounter.leave()
                        }
                    }

                    // Choosing the profile.
                    ColumnLayout {
                        objectName: "ambientSetupView"
                        Layout.fillWidth: true
                        visible: encounter.view === "setup"
                        spacing: Theme.spacingMedium

                        Heading {
                            text: qsTr("Ready to record")
                        }
                        Body {
                            text: qsTr("Capture the conversation. Then review and edit the draft where you read it.")
                        }
                        AppDropdown {
                            objectName: "ambientProfile"
                            Layout.fillWidth: true
                            label: qsTr("Document profile")
                            model: encounter.profileNames
                            currentIndex: encounter.selectedProfile
                            enabled: encounter.setupEnabled
                            onActivated: index => encounter.selectProfile(index)
                        }
                        FilledButton {
                            id: startRecording
                            objectName: "ambientStartRecording"
                            text: qsTr("Start recording")
                            iconName: "mic"
                            enabled: encounter.setupEnabled
                            onClicked: encounter.startRecording()
                        }
                    }

                    // The capture.
                    ColumnLayout {
                        objectName: "ambientRecordingView"
                        Layout.fillWidth: true
                        visible: encounter.view === "recording"
                        spacing: Theme.spacingMedium

                        RowLayout {
                            spacing: Theme.spacingSmall

                            AppIcon {
                                objectName: "ambientRecordingIcon"
                                name: encounter.recordingIcon
                                color: encounter.recordingLive ? Theme.error : Theme.primary
                            }
                            Heading {
                                objectName: "ambientRecordingHeading"
                                text: encounter.recordingHeading
                                Accessible.role: Accessible.Heading
                            }
                        }
                        Label {
                            objectName: "ambientCaptureTime"
                            text: encounter.captureTime
                            font: Theme.displayMedium
                            color: Theme.onSurface
                            Accessible.name: qsTr("Active capture time %1").arg(text)
                        }
                        Body {
                            text: qsTr("Active capture time · pauses excluded")
                        }
                        Body {
                            objectName: "ambientRecordingNote"
                            visible: text.length > 0
                            text: encounter.recordingNote
                            color: Theme.onSurface
                            Accessible.role: Accessible.AlertMessage
                        }
                        Flow {
                            Layout.fillWidth: true
                            spacing: Theme.spacingSmall

                            OutlinedButton {
                                id: pauseButton
                                objectName: "ambientPause"
                                visible: encounter.showsPause
                                text: encounter.paused ? qsTr("Resume") : qsTr("Pause")
                                iconName: encounter.paused ? "play_arrow" : "pause"
                                enabled: encounter.pauseEnabled
                                onClicked: encounter.togglePause()
                            }
                            FilledButton {
                                id: mainAction
                                objectName: "ambientMainAction"
                                text: encounter.mainActionText
                                iconName: encounter.mainActionIcon
                                enabled: encounter.mainActionEnabled
                                onClicked: encounter.mainAction()
                            }
                        }
                    }

                    // The generated draft.
                    ColumnLayout {
                        objectName: "ambientDraftReadyView"
                        Layout.fillWidth: true
                        visible: encounter.view === "processing" && encounter.processingView === "ready"
                        spacing: Theme.spacingMedium

                        Heading {
                            text: qsTr("Your draft is ready")
                        }
                        Body {
                            text: qsTr("Review, edit and sign in the shared note workspace.")
                        }
                        FilledButton {
                            id: openDraftButton
                            objectName: "ambientOpenDraft"
                            text: encounter.openDraftText
                            iconName: "open_in_new"
                            enabled: encounter.openDraftEnabled
                            onClicked: encounter.openDraft()
                        }
                    }

                    // The server stopped the operation for a person to act.
                    ColumnLayout {
                        objectName: "ambientDraftAttentionView"
                        Layout.fillWidth: true
                        visible: encounter.view === "processing" && encounter.processingView === "attention"
                        spacing: Theme.spacingMedium

                        Heading {
                            text: qsTr("Draft needs attention")
                        }
                        Body {
                            objectName: "ambientProcessingMessage"
                            text: encounter.processingMessage
                            color: Theme.onSurface
                            Accessible.role: Accessible.AlertMessage
                        }
                        TextEdit {
                            id: supportReference

                            objectName: "ambientSupportReference"
                            Layout.fillWidth: true
                            visible: encounter.supportReference.length > 0
                            readOnly: true
                            selectByMouse: true
                            selectByKeyboard: true
                            activeFocusOnTab: true
                            wrapMode: TextEdit.Wrap
                            textFormat: TextEdit.PlainText
                            text: qsTr("Support reference: %1").arg(encounter.supportReference)
                            font: Theme.bodyMedium
                            color: Theme.onSurfaceVariant
                            selectionColor: Theme.primary
                            selectedTextColor: Theme.onPrimary
                            Accessible.role: Accessible.StaticText
                            Accessible.name: text

                            FocusRing {
                                target: supportReference
                                shown: supportReference.activeFocus
                            }
                        }
                        Flow {
                            Layout.fillWidth: true
                            spacing: Theme.spacingSmall

                            FilledButton {
                                id: recoverButton
                                objectName: "ambientRecover"
                                visible: encounter.recoverText.length > 0
                                text: encounter.recoverText
                                iconName: "refresh"
                                onClicked: encounter.recover()
                            }
                            OutlinedButton {
                                objectName: "ambientCheckSavedWork"
                                visible: encounter.showsCheckSavedWork
                                text: qsTr("Check saved work")
                                onClicked: encounter.checkSavedWork()
                            }
                            TextButton {
                                objectName: "ambientReturnToChart"
                                visible: encounter.showsReturnToChart
                                text: qsTr("Return to chart")
                                onClicked: encounter.leave()
                            }
                        }
                    }

                    // The encounter itself needs attention.
                    ColumnLayout {
                        objectName: "ambientAttentionView"
                        Layout.fillWidth: true
                        visible: encounter.view === "attention"
                        spacing: Theme.spacingMedium

                        Heading {
                            text: qsTr("Encounter needs attention")
                        }
                        Body {
                            objectName: "ambientAttentionText"
                            text: encounter.attentionText
                            color: Theme.onSurface
                            Accessible.role: Accessible.AlertMessage
                        }
                        Flow {
                            Layout.fillWidth: true
                            spacing: Theme.spacingSmall

                            FilledButton {
                                id: tryAgainButton
                                objectName: "ambientTryAgain"
                                visible: encounter.showsTryAgain
                                text: qsTr("Try again")
                                iconName: "refresh"
                                enabled: encounter.tryAgainEnabled
                                onClicked: encounter.retry()
                            }
                            OutlinedButton {
                                id: discardButton
                                objectName: "ambientDiscard"
                                visible: encounter.showsDiscard
                                text: qsTr("Discard recording")
                                contentColor: Theme.error
                                onClicked: encounter.askDiscard()
                            }
                        }
                    }

                    // Identity or access changed: nothing more happens here.
                    ColumnLayout {
                        objectName: "ambientClosedView"
                        Layout.fillWidth: true
                        visible: encounter.view === "closed"
                        spacing: Theme.spacingMedium

                        Heading {
                            text: encounter.statusTitle
                        }
                        Body {
                            text: encounter.statusText
                            color: Theme.onSurface
                        }
                        FilledButton {
                            id: returnButton
                            objectName: "ambientReturn"
                            text: qsTr("Return")
                            onClicked: encounter.leave()
                        }
                    }
                }
            }

            Item {
                id: panelsSlot

                objectName: "ambientPanelsSlot"
                Layout.fillWidth: true
                visible: encounter.view !== "closed" && screen.referencePanels !== null
                implicitHeight: screen.referencePanels !== null ? screen.referencePanels.implicitHeight : 0
            }

            Body {
                objectName: "ambientFootnote"
                visible: encounter.view !== "closed"
                text: qsTr("Review and sign the completed draft before it becomes part of signed clinical history.")
            }
        }
    }

    ModalDialog {
        id: discardDialog

        objectName: "ambientDiscardDialog"
        title: qsTr("Discard this recording?")
        width: Math.max(Math.min(480, (parent ? parent.width : 480) - 2 * Theme.spacingLarge), 240)
        visible: encounter.discardConfirming
        initialFocusItem: discardCancel
        onCancelRequested: encounter.cancelDiscard()

        Label {
            objectName: "ambientDiscardMessage"
            Layout.fillWidth: true
            text: qsTr("It will be deleted from this device and cannot be recovered.")
            wrapMode: Text.Wrap
            color: Theme.onSurfaceVariant
            font: Theme.bodyMedium
            Accessible.name: text
        }

        actions: [
            TextButton {
                id: discardCancel
                objectName: "ambientDiscardCancel"
                text: qsTr("Cancel")
                onClicked: encounter.cancelDiscard()
            },
            FilledButton {
                objectName: "ambientDiscardConfirm"
                text: qsTr("Discard")
                fillColor: Theme.error
                contentColor: Theme.onError
                onClicked: encounter.confirmDiscard()
            }
        ]
    }
}
