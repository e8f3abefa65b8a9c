pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui
import NolderParvex.Clinician

// The clinician's unfinished work in three sections: open draft notes and
// addenda, unfinished ambient encounters and, while transient mode is
// available, transient notes in progress. Each card resumes its work; drafts
// and encounters can be deleted after a confirmation.
AppScaffold {
    id: page

    objectName: "BillingReservationsScreen"
    title: qsTr("Open items")

    appBar: NolderAppBar {
        title: Label {
            objectName: "pageTitle"
            text: page.title
            Accessible.role: Accessible.Heading
            Accessible.name: text
            font: Theme.titleLarge
            color: Theme.onSurface
            elide: Text.ElideRight
        }
        actions: [
            IconButton {
                objectName: "refreshOpenItemsButton"
                iconName: "refresh"
                name: qsTr("Refresh")
                onActivated: openItems.refresh()
            }
        ]
    }

    BillingReservationsViewModel {
        id: openItems
        page: page
    }

    component SectionHeading: Label {
        Layout.fillWidth: true
        Layout.topMargin: Theme.spacingLarge
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        font.family: Theme.titleSmall.family
        font.pixelSize: Theme.titleSmall.pixelSize
        font.weight: Font.Bold
        color: Theme.onSurface
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }

    component SectionLoading: Item {
        property string name
        Layout.fillWidth: true
        implicitHeight: 72
        ProgressIndicator {
            anchors.centerIn: parent
            name: parent.name
            size: 32
        }
    }

    component SectionCard: Rectangle {
        Layout.fillWidth: true
        radius: Theme.cornerExtraSmall * 3
        color: Theme.cardColor
        border.width: 1
        border.color: Theme.outline
    }

    component SectionMessage: SectionCard {
        property alias text: messageLabel.text
        implicitHeight: messageLabel.implicitHeight + 2 * Theme.spacingLarge
        Label {
            id: messageLabel
            objectName: parent.objectName + "Text"
            anchors.fill: parent
            anchors.margins: Theme.spacingLarge
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            font: Theme.bodyMedium
            color: Theme.onSurfaceVariant
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }

    component SectionError: SectionCard {
        id: errorCard
        property alias text: errorLabel.text
        signal retry()
        implicitHeight: errorColumn.implicitHeight + 2 * Theme.spacingLarge
        ColumnLayout {
            id: errorColumn
            anchors.fill: parent
            anchors.margins: Theme.spacingLarge
            spacing: Theme.spacingSmall
            AppIcon {
                Layout.alignment: Qt.AlignHCenter
                name: "error_outline"
                size: Theme.iconSize
                color: Theme.error
            }
            Label {
                id: errorLabel
                objectName: errorCard.objectName + "Text"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
                font: Theme.bodyMedium
                color: Theme.onSurface
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            TextButton {
                objectName: errorCard.objectName + "Retry"
                Layout.alignment: Qt.AlignHCenter
                text: qsTr("Retry")
                onClicked: errorCard.retry()
            }
        }
    }

    // A card a click resumes; its buttons do the same by keyboard.
    component WorkCard: SectionCard {
        id: card
        property bool tappable: true
        default property alias content: cardColumn.data
        signal tapped()
        implicitHeight: cardColumn.implicitHeight + 2 * Theme.spacingMedium
        TapHandler {
            enabled: card.tappable
            onTapped: card.tapped()
        }
        HoverHandler {
            id: hover
            enabled: card.tappable
            cursorShape: card.tappable ? Qt.PointingHandCursor : Qt.ArrowCursor
        }
        Rectangle {
            anchors.fill: parent
            radius: card.radius
            color: Theme.primary
            opacity: card.tappable && hover.hovered ? 0.06 : 0
        }
        ColumnLayout {
            id: cardColumn
            anchors.fill: parent
            anchors.margins: Theme.spacingMedium
            spacing: Theme.spacingXSmall
        }
    }

    component CardTitle: Label {
        Layout.fillWidth: true
        elide: Text.ElideRight
        maximumLineCount: 1
        textFormat: Text.PlainText
        font.family: Theme.titleMedium.family
        font.pixelSize: Theme.titleMedium.pixelSize
        font.weight: Font.Bold
        color: Theme.onSurface
        Accessible.ignored: true
    }

    component CardLine: Label {
        Layout.fillWidth: true
        wrapMode: Text.Wrap
        textFormat: Text.PlainText
        font: Theme.bodyMedium
        color: Theme.onSurfaceVariant
        Accessible.ignored: true
    }

    component CardButtons: Flow {
        Layout.fillWidth: true
        Layout.topMargin: Theme.spacingSmall
        spacing: Theme.spacingSmall
    }

    PageScrollView {
        id: scroll

        objectName: "openItemsScroll"
        anchors.fill: parent
        // Fixed so the page's size never follows the content it lays out.
        implicitWidth: 480
        implicitHeight: 400
        contentHeight: Math.max(content.implicitHeight + 2 * Theme.spacingLarge, scroll.availableHeight + 1)

        ColumnLayout {
            id: content

            width: Math.min(720, Math.max(0, scroll.availableWidth - 2 * Theme.spacingLarge))
            x: Math.max(0, (scroll.availableWidth - width) / 2)
            y: Theme.spacingLarge
            spacing: Theme.spacingMedium

            ProgressIndicator {
                objectName: "openItemsRefreshing"
                Layout.alignment: Qt.AlignHCenter
                visible: openItems.refreshing
                name: qsTr("Refreshing open items")
                size: 24
            }

            // --- Permanent-record notes -------------------------------------
            SectionHeading {
                objectName: "draftsHeading"
                Layout.topMargin: 0
                text: qsTr("PERMANENT-RECORD NOTES")
            }
            SectionLoading {
                objectName: "draftsLoading"
                visible: openItems.draftsState === "loading"
                name: qsTr("Loading open notes")
            }
            SectionError {
                objectName: "draftsError"
                visible: openItems.draftsState === "error"
                text: qsTr("Unable to load regular notes and addenda.")
                onRetry: openItems.retryDrafts()
            }
            SectionMessage {
                objectName: "draftsEmpty"
                visible: openItems.draftsState === "ready" && openItems.drafts.length === 0
                text: qsTr("No open notes or addenda right now.")
            }
            Repeater {
                objectName: "draftsList"
                model: openItems.drafts

                delegate: WorkCard {
                    id: draftCard
                    required property var modelData

                    objectName: "draft-" + modelData.noteId
                    tappable: modelData.resumable
                    Accessible.role: Accessible.Grouping
                    Accessible.name: modelData.accessibleName
                    onTapped: openItems.resumeDraft(modelData.noteId)

                    RowLayout {
                        Layout.fillWidth: true
                        spacing: Theme.spacingSmall
                        CardTitle {
                            objectName: "draftTitle"
                            text: draftCard.modelData.title
                        }
                        IconButton {
                            objectName: "copyNoteIdButton"
                            iconName: "content_copy"
                            name: qsTr("Copy note ID")
                            onActivated: openItems.copyNoteId(draftCard.modelData.noteId)
                        }
                    }
                    CardLine {
                        objectName: "draftKind"
                        text: draftCard.modelData.kindLine
                    }
                    CardLine {
                        objectName: "draftId"
                        text: draftCard.modelData.draftLine
                    }
                    CardLine {
                        objectName: "draftStarted"
                        text: draftCard.modelData.startedLine
                    }
                    CardLine {
                        objectName: "draftBlocked"
                        visible: text.length > 0
                        color: Theme.error
                        text: draftCard.modelData.blockedText
                    }
                    CardButtons {
                        FilledButton {
                            objectName: "resumeDraftButton"
                            visible: draftCard.modelData.resumable
                            text: draftCard.modelData.resumeLabel
                            onClicked: openItems.resumeDraft(draftCard.modelData.noteId)
                        }
                        OutlinedButton {
                            objectName: "deleteDraftButton"
                            text: qsTr("Delete")
                            onClicked: openItems.deleteDraft(draftCard.modelData.noteId)
                        }
                    }
                }
            }

            // --- Ambient attempts -------------------------------------------
            SectionHeading {
                objectName: "attemptsHeading"
                text: qsTr("AMBIENT ATTEMPTS")
            }
            SectionLoading {
                objectName: "attemptsLoading"
                visible: openItems.attemptsState === "loading"
                name: qsTr("Loading Ambient attempts")
            }
            SectionMessage {
                objectName: "attemptsError"
                visible: openItems.attemptsState === "error"
                text: qsTr("Ambient attempt results are unavailable. Refresh when the clinical connection is available.")
            }
            SectionMessage {
                objectName: "attemptsEmpty"
                visible: text.length > 0
                text: openItems.attemptsEmptyText
            }
            Repeater {
                objectName: "attemptsList"
                model: openItems.attempts

                delegate: WorkCard {
                    id: attemptCard
                    required property var modelData

                    objectName: "attempt-" + modelData.encounterId
                    tappable: !modelData.deleting
                    Accessible.role: Accessible.Grouping
                    Accessible.name: modelData.accessibleName
                    onTapped: openItems.resumeAttempt(modelData.encounterId)

                    CardTitle {
                        objectName: "attemptTitle"
                        text: qsTr("Ambient encounter")
                    }
                    CardLine {
                        objectName: "attemptStatus"
                        text: attemptCard.modelData.statusLine
                    }
                    CardLine {
                        objectName: "attemptUpdated"
                        text: attemptCard.modelData.updatedLine
                    }
                    CardButtons {
                        FilledButton {
                            objectName: "resumeAttemptButton"
                            enabled: !attemptCard.modelData.deleting
                            text: qsTr("Resume Ambient attempt")
                            onClicked: openItems.resumeAttempt(attemptCard.modelData.encounterId)
                        }
                        OutlinedButton {
                            objectName: "deleteAttemptButton"
                            enabled: !attemptCard.modelData.deleting
                            text: attemptCard.modelData.deleting ? qsTr("Deletion pending…")
                                                                 : qsTr("Delete unfinished encounter")
                            onClicked: openItems.deleteAttempt(attemptCard.modelData.encounterId)
                        }
                    }
                }
            }
            SectionMessage {
                objectName: "attemptsClosing"
                visible: text.length > 0
                text: openItems.attemptsClosingText
            }

            // --- Transient notes --------------------------------------------
            SectionHeading {
                objectName: "transientHeading"
                visible: openItems.transientAvailable
                text: qsTr("TRANSIENT NOTES")
            }
            SectionLoading {
                objectName: "transientLoading"
                visible: openItems.transientAvailable && openItems.transientState === "loading"
                name: qsTr("Loading transient notes")
            }
            SectionError {
                objectName: "transientError"
                visible: openItems.transientAvailable && openItems.transientState === "error"
                text: qsTr("Unable to load transient notes.")
                onRetry: openItems.retryTransientNotes()
            }
            SectionMessage {
                objectName: "transientEmpty"
                visible: openItems.transientAvailable && openItems.transientState === "ready"
                         && openItems.transientNotes.length === 0
                text: qsTr("No transient notes in progress right now.")
            }
            Repeater {
                objectName: "transientList"
                model: openItems.transientAvailable ? openItems.transientNotes : []

                delegate: WorkCard {
                    id: transientCard
                    required property var modelData

                    objectName: "transient-" + modelData.sessionId
                    Accessible.role: Accessible.Grouping
                    Accessible.name: modelData.accessibleName
                    onTapped: openItems.resumeTransientNote(modelData.sessionId)

                    CardTitle {
                        objectName: "transientTitle"
                        text: transientCard.modelData.title
                    }
                    CardLine {
                        objectName: "transientStatus"
                        text: transientCard.modelData.statusLine
                    }
                    CardLine {
                        objectName: "transientCreated"
                        text: transientCard.modelData.createdLine
                    }
                    CardLine {
                        objectName: "transientExpires"
                        text: transientCard.modelData.expiresLine
                    }
                    CardButtons {
                        FilledButton {
                            objectName: "resumeTransientButton"
                            text: qsTr("Resume transient note")
                            onClicked: openItems.resumeTransientNote(transientCard.modelData.sessionId)
                        }
                    }
                }
            }
        }
    }
}
