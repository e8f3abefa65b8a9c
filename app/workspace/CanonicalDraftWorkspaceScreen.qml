pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui
import NolderParvex.Workspace

// The editor page of one clinical note: the note's fields as directly
// editable text, its statements, sign-off requirements and signature, and
// the undo and Review & sign actions, with the save state always in the app
// bar. Back (the button or Alt+Left) leaves only once the draft is saved.
AppScaffold {
    id: screen

    // The CanonicalDraftController of the note.
    property QtObject controller: null
    // The page around the screen (a DraftWorkspaceHost).
    property QtObject host: null
    property string patientName: ""
    property bool signaturePending: false
    // Placed below the note.
    property Item codingSection: null
    // Beside the note on a wide page, else ending the list. The sections are
    // the host's items, moved rather than made again, so what is expanded in
    // them stays so when the window crosses the threshold.
    property Item referencePanels: null

    readonly property CanonicalDraftWorkspaceScreenModel viewModel: draft
    readonly property bool sideBySide: screen.referencePanels !== null && screen.width >= 1180

    objectName: "CanonicalDraftWorkspaceScreen"
    title: qsTr("Clinical note")
    // The drawer's way home leaves the note as Back does: never with unsaved text.
    dashboardExitCallback: () => draft.leave()

    function place(section: Item, slot: Item) {
        if (section === null)
            return
        section.parent = slot
        section.x = 0
        section.y = 0
        section.width = Qt.binding(() => slot.width)
    }
    function placeSections() {
        screen.place(screen.codingSection, codingSlot)
        screen.place(screen.referencePanels, screen.sideBySide ? besideSlot : belowSlot)
    }

    onCodingSectionChanged: placeSections()
    onReferencePanelsChanged: placeSections()
    onSideBySideChanged: placeSections()
    Component.onCompleted: placeSections()

    CanonicalDraftWorkspaceScreenModel {
        id: draft

        objectName: "draftWorkspaceViewModel"
        controller: screen.controller
        host: screen.host
        signaturePending: screen.signaturePending
    }

    Shortcut {
        objectName: "draftBackShortcut"
        // The platform's Back key (StandardKey.Back): Alt+Left.
        sequences: ["Alt+Left"]
        enabled: screen.visible && !draft.comparisonOpen
        onActivated: draft.leave()
    }

    component Caption: Label {
        Layout.fillWidth: true
        font: Theme.labelLarge
        color: Theme.onSurfaceVariant
        wrapMode: Text.Wrap
    }

    appBar: NolderAppBar {
        titleText: qsTr("Clinical note")
        leading: IconButton {
            objectName: "draftBack"
            iconName: "arrow_back"
            name: qsTr("Back")
            onActivated: draft.leave()
        }
        actions: [
            Label {
                objectName: "draftSaveLabel"
                rightPadding: Theme.spacingLarge
                text: draft.saveLabel
                font: Theme.labelLarge
                color: Theme.onSurfaceVariant
                // A live region: the new state is announced without focus.
                Accessible.role: Accessible.Notification
                Accessible.name: text
            }
        ]
    }

    bottomNavigationBar: Pane {
        objectName: "draftBanner"
        visible: draft.banner !== "none"
        padding: Theme.spacingMedium
        background: Rectangle {
            color: draft.banner === "recovery" ? Theme.errorContainer : Theme.cardColor
            border.color: Theme.outlineVariant
        }

        RowLayout {
            anchors.left: parent.left
            anchors.right: parent.right
            spacing: Theme.spacingMedium

            Label {
                objectName: "draftBannerText"
                Layout.fillWidth: true
                text: draft.banner === "pending"
                      ? qsTr("The signature could not be confirmed. This saved draft is temporarily read only while its status is checked.")
                      : draft.recoveryText
                textFormat: Text.PlainText
                font: Theme.bodyMedium
                color: draft.banner === "recovery" ? Theme.onErrorContainer : Theme.onSurface
                wrapMode: Text.Wrap
                Accessible.role: Accessible.AlertMessage
                Accessible.name: text
            }
            TextButton {
                objectName: "draftRecoveryAction"
                visible: draft.banner === "recovery"
                text: draft.recoveryActionText
                contentColor: Theme.onErrorContainer
                onClicked: draft.recover()
            }
            FilledButton {
                objectName: "resumePendingSignature"
                visible: draft.banner === "pending"
                text: qsTr("Review signature status")
                onClicked: draft.resumePendingSignature()
            }
        }
    }

    // Without a document: loading, or why there is none.
    ColumnLayout {
        objectName: "draftUnavailable"
        anchors.centerIn: parent
        width: Math.min(480, parent.width - 2 * Theme.spacingLarge)
        visible: !draft.hasDocument
        spacing: Theme.spacingMedium

        ProgressIndicator {
            objectName: "draftLoading"
            Layout.alignment: Qt.AlignHCenter
            visible: draft.loadingShown
            running: visible
            name: qsTr("Loading draft…")
        }
        Label {
            objectName: "draftUnavailableText"
            Layout.fillWidth: true
            visible: !draft.loadingShown
            text: draft.unavailableText
            textFormat: Text.PlainText
            font: Theme.bodyLarge
            color: Theme.onSurface
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }
        FilledButton {
            objectName: "draftUnavailableAction"
            Layout.alignment: Qt.AlignHCenter
            visible: !draft.loadingShown
            text: draft.unavailableActionText
            onClicked: draft.unavailableAction()
        }
    }

    RowLayout {
        objectName: "draftLayout"
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.horizontalCenter: parent.horizontalCenter
        width: screen.sideBySide ? Math.min(1440, parent.width) : parent.width
        visible: draft.hasDocument
        spacing: 0

        PageScrollView {
            id: noteScroll

            objectName: "draftNoteScroll"
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentWidth: availableWidth
            contentHeight: noteList.implicitHeight + 40

            ColumnLayout {
                id: noteList

                objectName: "draftNoteList"
                x: Math.max(20, (noteScroll.availableWidth - width) / 2)
                y: 20
                width: Math.min(1000, noteScroll.availableWidth - 40)
                spacing: Theme.spacingMedium

                Label {
                    objectName: "draftPatientName"
                    Layout.fillWidth: true
                    text: screen.patientName
                    textFormat: Text.PlainText
                    font: Theme.headlineSmall
                    color: Theme.onSurface
                    wrapMode: Text.Wrap
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
                Label {
                    objectName: "draftConversionLine"
                    Layout.fillWidth: true
                    visible: draft.showsConversionLine
                    text: qsTr("Converted Transient Note · Continue reviewing this permanent draft.")
                    font: Theme.bodyMedium
                    color: Theme.onSurfaceVariant
                    wrapMode: Text.Wrap
                }

                Pane {
                    objectName: "draftNoteCard"
                    Layout.fillWidth: true
                    padding: Theme.spacingLarge
                    background: Rectangle {
                        color: Theme.cardColor
                        border.color: Theme.outlineVariant
                        radius: Theme.cornerExtraSmall
                    }

                    ColumnLayout {
                        anchors.left: parent.left
                        anchors.right: parent.right
                        spacing: Theme.spacingMedium

                        RowLayout {
                            Layout.fillWidth: true
                            spacing: Theme.spacingMedium

                            ColumnLayout {
                                Layout.fillWidth: true
                                Layout.alignment: Qt.AlignTop
                                spacing: Theme.spacingXXSmall

                                Label {
                                    objectName: "draftCardKind"
                                    Layout.fillWidth: true
                                    text: draft.cardKind
                                    font: Theme.labelMedium
                                    color: Theme.onSurfaceVariant
                                }
                                Label {
                                    objectName: "draftProfileName"
                                    Layout.fillWidth: true
                                    text: draft.profileName
                                    textFormat: Text.PlainText
                                    font: Theme.titleLarge
                                    color: Theme.onSurface
                                    wrapMode: Text.Wrap
                                    Accessible.role: Accessible.Heading
                                    Accessible.name: text
                                }
                            }
                            AppDropdown {
                                id: profileChoice

                                objectName: "profile-" + draft.profileKey
                                Layout.preferredWidth: Math.min(280, noteList.width / 2)
                                visible: draft.showsProfileChoice
                                label: qsTr("Document profile")
                                model: draft.profileChoices
                                currentIndex: draft.profileIndex
                                onActivated: index => draft.chooseProfile(index)
                            }
                        }

                        Binding {
                            // The current profile as the hint when none of the choices is it.
                            target: profileChoice.box
                            property: "displayText"
                            value: profileChoice.box.currentIndex < 0 ? draft.profileName : profileChoice.box.currentText
                        }

                        Label {
                            objectName: "history-conflict-warning"
                            Layout.fillWidth: true
                            visible: text.length > 0
                            padding: Theme.spacingSmall
                            text: draft.historyWarning
                            font: Theme.bodyMedium
                            color: Theme.onSecondaryContainer
                            wrapMode: Text.Wrap
                            background: Rectangle {
                                color: Theme.secondaryContainer
                                radius: Theme.cornerExtraSmall
                            }
                            Accessible.role: Accessible.Notification
                            Accessible.name: text
                        }

                        ExpandableTile {
                            objectName: "draftNoteDetails"
                            Layout.fillWidth: true
                            title: qsTr("Note details")

                            ReadOnlyText {
                                objectName: "draftNoteDetailsText"
                                Layout.fillWidth: true
                                text: draft.detailsText
                                color: Theme.onSurfaceVariant
                            }
                        }

                        // Made again for each revision: the choices belong to the passages it kept.
                        Repeater {
                            model: draft.showsImportReview ? [draft.importReviewKey] : []

                            ColumnLayout {
                                required property string modelData

                                objectName: "import-review-" + modelData
                                Layout.fillWidth: true

                                ImportedPassageReview {
                                    Layout.fillWidth: true
                                    model: screen.viewModel.importReview
                                }
                            }
                        }

                        Repeater {
                            model: draft.fields

                            ColumnLayout {
                                id: field

                                required property int index
                                required property string path
                                required property string heading
                                required property bool edited
                                required property bool writable
                                required property string placeholder
                                required property int textGeneration

                                // The draft replaced the text: the cursor goes to its end.
                                function takeText() {
                                    editor.text = screen.viewModel.fields.editorText(field.path)
                                    editor.cursorPosition = editor.length
                                }

                                objectName: "field-" + path
                                Layout.fillWidth: true
                                spacing: Theme.spacingXSmall
                                onTextGenerationChanged: field.takeText()
                                Component.onCompleted: editor.text = screen.viewModel.fields.editorText(field.path)

                                RowLayout {
                                    Layout.fillWidth: true
                                    spacing: Theme.spacingSmall

                                    Label {
                                        objectName: field.objectName + "-heading"
                                        Layout.fillWidth: true
                                        text: field.heading
                                        textFormat: Text.PlainText
                                        font: Theme.titleSmall
                                        color: Theme.onSurface
                                        wrapMode: Text.Wrap
                                        Accessible.role: Accessible.Heading
                                        Accessible.name: text
                                    }
                                    Label {
                                        objectName: field.objectName + "-edited"
                                        visible: field.edited
                                        text: qsTr("Edited")
                                        font: Theme.labelMedium
                                        color: Theme.onSurfaceVariant
                                    }
                                }
                                TextArea {
                                    id: editor

                                    objectName: "fieldEditor-" + field.path
                                    cursorDelegate: TextCursor {}
                                    Layout.fillWidth: true
                                    textFormat: TextEdit.PlainText
                                    wrapMode: TextEdit.Wrap
                                    readOnly: !field.writable
                                    font: Theme.bodyLarge
                                    color: Theme.onSurface
                                    // Screen readers hear the hint as the box's description
                                    // (the box sets it from its hint too): "Not documented"
                                    // is said of an empty section only.
                                    placeholderText: editor.length === 0 ? field.placeholder : ""
                                    placeholderTextColor: Theme.onSurfaceVariant
                                    selectByMouse: true
                                    leftPadding: field.writable ? Theme.spacingMedium : 0
                                    rightPadding: field.writable ? Theme.spacingMedium : 0
                                    topPadding: field.writable ? Theme.spacingSmall : 0
                                    bottomPadding: field.writable ? Theme.spacingSmall : 0
                                    Accessible.name: field.heading
                                    Accessible.description: editor.placeholderText
                                    Accessible.readOnly: !field.writable
                                    onTextChanged: screen.viewModel.fields.edit(field.index, editor.text)
                                    // Tab moves on, as everywhere else: a clinical note has no tab stops.
                                    Keys.onTabPressed: event => {
                                        event.accepted = true
                                        editor.nextItemInFocusChain(true).forceActiveFocus(Qt.TabFocusReason)
                                    }
                                    Keys.onBacktabPressed: event => {
                                        event.accepted = true
                                        editor.nextItemInFocusChain(false).forceActiveFocus(Qt.BacktabFocusReason)
                                    }

                                    background: Rectangle {
                                        implicitHeight: field.writable ? 48 : 0
                                        radius: Theme.cornerExtraSmall
                                        color: field.writable ? Theme.surfaceVariant : "transparent"
                                        border.width: field.writable ? (editor.activeFocus ? 2 : Theme.outlineWidth) : 0
                                        border.color: editor.activeFocus ? Theme.primary : Theme.outline
                                    }

                                    // A signed note's sections have no frame of their own to light up.
                                    FocusRing {
                                        target: editor
                                        shown: editor.activeFocus && !field.writable
                                    }
                                }
                            }
                        }

                        ColumnLayout {
                            objectName: "draftTimeStatement"
                            Layout.fillWidth: true
                            visible: draft.timeStatement.length > 0
                            spacing: Theme.spacingXSmall

                            Label {
                                text: qsTr("E/M time statement")
                                font: Theme.titleSmall
                                color: Theme.onSurface
                                Accessible.role: Accessible.Heading
                                Accessible.name: text
                            }
                            ReadOnlyText {
                                objectName: "draftTimeStatementText"
                                Layout.fillWidth: true
                                text: draft.timeStatement
                            }
                        }
                        ColumnLayout {
                            objectName: "draftMdmStatement"
                            Layout.fillWidth: true
                            visible: draft.mdmStatement.length > 0
                            spacing: Theme.spacingXSmall

                            Label {
                                text: qsTr("E/M medical decision making")
                                font: Theme.titleSmall
                                color: Theme.onSurface
                                Accessible.role: Accessible.Heading
                                Accessible.name: text
                            }
                            Caption {
                                text: qsTr("Billing basis: Medical decision making")
                            }
                            ReadOnlyText {
                                objectName: "draftMdmStatementText"
                                Layout.fillWidth: true
                                text: draft.mdmStatement
                            }
                            ReadOnlyText {
                                objectName: "draftMdmCode"
                                Layout.fillWidth: true
                                text: qsTr("E/M code: ") + draft.mdmCode
                            }
                        }

                        TextButton {
                            objectName: "draftSectionsToggle"
                            visible: draft.showsSectionsToggle
                            text: draft.showAllSections ? qsTr("Hide unused sections") : qsTr("Other clinical sections")
                            iconName: draft.showAllSections ? "unfold_less" : "add_circle"
                            onClicked: draft.toggleSections()
                        }

                        Label {
                            objectName: "draftMissingItems"
                            Layout.fillWidth: true
                            visible: text.length > 0
                            text: draft.missingItemsText
                            textFormat: Text.PlainText
                            font: Theme.bodyMedium
                            color: Theme.error
                            wrapMode: Text.Wrap
                        }

                        SignaturePreview {
                            objectName: "draftSignature"
                            Layout.fillWidth: true
                            visible: draft.showsSignature
                            model: draft.signature
                        }

                        Rectangle {
                            Layout.fillWidth: true
                            implicitHeight: 1
                            visible: draft.editable
                            color: Theme.dividerColor
                        }
                        RowLayout {
                            Layout.fillWidth: true
                            visible: draft.editable
                            spacing: Theme.spacingSmall

                            OutlinedButton {
                                objectName: "draftUndo"
                                text: qsTr("Undo")
                                enabled: draft.canUndo
                                onClicked: draft.undo()
                            }
                            Item {
                                Layout.fillWidth: true
                            }
                            FilledButton {
                                objectName: "draftReviewAndSign"
                                text: qsTr("Review & sign")
                                enabled: draft.canReviewAndSign
                                onClicked: draft.reviewAndSign()
                            }
                        }
                    }
                }

                Pane {
                    objectName: "draftExports"
                    Layout.fillWidth: true
                    visible: draft.showsExports
                    padding: Theme.spacingSmall
                    background: Rectangle {
                        color: Theme.cardColor
                        border.color: Theme.outlineVariant
                        radius: Theme.cornerExtraSmall
                    }

                    ExpandableTile {
                        objectName: "draftExportsTile"
                        anchors.left: parent.left
                        anchors.right: parent.right
                        expanded: true
                        title: draft.isSigned ? qsTr("Exports") : qsTr("Draft download")
                        titleFont: Theme.titleMedium

                        OutlinedButton {
                            objectName: "draftPreview"
                            text: draft.isSigned ? qsTr("Preview signed note") : qsTr("Preview draft")
                            enabled: draft.previewEnabled
                            onClicked: draft.preview()
                        }
                        Label {
                            objectName: "draftExchangeLine"
                            Layout.fillWidth: true
                            visible: !draft.isSigned
                            text: qsTr("FHIR and C-CDA become available after signing.")
                            font: Theme.bodyMedium
                            color: Theme.onSurfaceVariant
                            wrapMode: Text.Wrap
                        }

                        // Made again for each note version: its controller
                        // belongs to the version it was made for.
                        Repeater {
                            model: draft.showsExchange ? [draft.exchangeKey] : []

                            CanonicalExchangePanel {
                                required property string modelData

                                Layout.fillWidth: true
                                Layout.topMargin: Theme.spacingSmall
                                draftController: screen.controller
                                host: screen.host
                            }
                        }
                    }
                }

                Item {
                    id: codingSlot

                    objectName: "draftCodingSection"
                    Layout.fillWidth: true
                    visible: screen.codingSection !== null
                    implicitHeight: screen.codingSection !== null ? screen.codingSection.implicitHeight : 0
                }
                Item {
                    id: belowSlot

                    objectName: "referencePanelsBelow"
                    Layout.fillWidth: true
                    visible: screen.referencePanels !== null && !screen.sideBySide
                    implicitHeight: visible ? screen.referencePanels.implicitHeight : 0
                }
            }
        }

        PageScrollView {
            id: panelScroll

            objectName: "referencePanelsBeside"
            Layout.preferredWidth: 330
            Layout.fillHeight: true
            visible: screen.sideBySide
            contentWidth: availableWidth
            contentHeight: besideSlot.implicitHeight + 40

            Item {
                id: besideSlot

                x: 0
                y: 20
                width: panelScroll.availableWidth - 20
                implicitHeight: screen.sideBySide ? screen.referencePanels.implicitHeight : 0
            }
        }
    }

    ModalDialog {
        id: comparison

        objectName: "draftComparisonDialog"
        title: qsTr("Review draft changes")
        width: Math.max(Math.min(640, (parent ? parent.width : 640) - 2 * Theme.spacingLarge), 240)
        visible: draft.comparisonOpen
        // Its answer may discard unsaved text: the keyboard starts on the safe one.
        initialFocusItem: keepReviewing
        onCancelRequested: draft.cancelComparison()

        Label {
            objectName: "draftComparisonIntro"
            Layout.fillWidth: true
            text: draft.comparisonEditable
                  ? qsTr("Choose the text to keep. Saving will use the latest draft version.")
                  : qsTr("This note is now read only. Unsaved text cannot change the signed record.")
            font: Theme.bodyMedium
            color: Theme.onSurfaceVariant
            wrapMode: Text.Wrap
        }

        Repeater {
            model: draft.comparisonRows

            ColumnLayout {
                id: row

                required property int index
                required property var modelData
                readonly property int choice: screen.viewModel.comparisonChoices.length > row.index
                                              ? screen.viewModel.comparisonChoices[row.index] : -1

                objectName: "comparison-" + modelData.path
                Layout.fillWidth: true
                Layout.topMargin: Theme.spacingSmall
                spacing: Theme.spacingXSmall

                Label {
                    Layout.fillWidth: true
                    text: row.modelData.label
                    textFormat: Text.PlainText
                    font: Theme.titleSmall
                    color: Theme.onSurface
                    wrapMode: Text.Wrap
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
                Caption {
                    text: qsTr("Latest saved text")
                }
                ReadOnlyText {
                    objectName: row.objectName + "-latest"
                    Layout.fillWidth: true
                    text: row.modelData.latestText
                }
                Caption {
                    text: qsTr("Your unsaved text")
                }
                ReadOnlyText {
                    objectName: row.objectName + "-unsaved"
                    Layout.fillWidth: true
                    text: row.modelData.unsavedText
                }
                Label {
                    Layout.fillWidth: true
                    visible: !row.modelData.known
                    text: qsTr("This section is not in the latest version, so this text cannot be kept.")
                    font: Theme.bodyMedium
                    color: Theme.error
                    wrapMode: Text.Wrap
                }
                RowLayout {
                    visible: screen.viewModel.comparisonEditable && row.modelData.known
                    spacing: Theme.spacingSmall

                    ChoiceChip {
                        objectName: row.objectName + "-useLatest"
                        text: qsTr("Use latest saved")
                        selected: row.choice === 0
                        onClicked: screen.viewModel.chooseComparison(row.index, false)
                    }
                    ChoiceChip {
                        objectName: row.objectName + "-useMine"
                        text: qsTr("Use my text")
                        selected: row.choice === 1
                        onClicked: screen.viewModel.chooseComparison(row.index, true)
                    }
                }
            }
        }

        actions: [
            TextButton {
                id: keepReviewing
                objectName: "draftComparisonKeepReviewing"
                text: qsTr("Keep reviewing")
                onClicked: draft.cancelComparison()
            },
            FilledButton {
                objectName: "draftComparisonConfirm"
                text: draft.comparisonEditable ? qsTr("Continue with selected text")
                                               : qsTr("Discard unsaved changes and open signed note")
                enabled: draft.comparisonCanConfirm
                onClicked: draft.confirmComparison()
            }
        ]
    }
}
