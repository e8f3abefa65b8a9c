pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui
import NolderParvex.CareTeam

// One queue item under review: its summary, the review actions open to the
// reviewer, the specificity suggestions, the pipeline run and the history.
// Reloading keeps the item on screen; an action's outcome shows once in a
// snack bar.
AppScaffold {
    id: page

    // The route's argument.
    required property string queueItemId

    readonly property bool pilotOpen: detail.gate === "open"
    readonly property bool loaded: page.pilotOpen && detail.phase === "loaded"
    readonly property font headingFont: Qt.font({
        family: Theme.titleMedium.family,
        pixelSize: Theme.titleMedium.pixelSize,
        weight: Font.Bold
    })

    objectName: "ProblemReviewQueueDetailScreen"
    title: qsTr("Problem Review Detail")

    ProblemReviewQueueDetailViewModel {
        id: detail
        objectName: "problemReviewDetailViewModel"
        queueItemId: page.queueItemId
    }

    // A titled card of the page.
    component DetailCard: Rectangle {
        id: detailCard

        property string heading: ""
        default property alias content: cardColumn.data

        Layout.fillWidth: true
        implicitHeight: cardColumn.implicitHeight + 2 * Theme.spacingMedium
        radius: Theme.cornerExtraSmall
        color: Theme.cardColor
        border.width: Theme.outlineWidth
        border.color: Theme.highContrast ? Theme.outline : Theme.outlineVariant

        ColumnLayout {
            id: cardColumn

            anchors.fill: parent
            anchors.margins: Theme.spacingMedium
            spacing: Theme.spacingXSmall

            Label {
                objectName: detailCard.objectName + "Heading"
                Layout.fillWidth: true
                visible: detailCard.heading.length > 0
                text: detailCard.heading
                font: page.headingFont
                color: Theme.onSurface
                wrapMode: Text.Wrap
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
        }
    }

    // Lines of plain text, read one by one.
    component DetailLines: Repeater {
        id: detailLines

        property string namePrefix: ""

        Label {
            required property int index
            required property string modelData

            objectName: detailLines.namePrefix + index
            Layout.fillWidth: true
            text: modelData
            textFormat: Text.PlainText
            font: Theme.bodyMedium
            color: Theme.onSurface
            wrapMode: Text.Wrap
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }

    appBar: NolderAppBar {
        leading: IconButton {
            objectName: "problemReviewDetailBack"
            iconName: "arrow_back"
            name: qsTr("Back")
            onActivated: detail.back()
        }
        title: Label {
            objectName: "problemReviewDetailTitle"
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
                objectName: "problemReviewDetailRefresh"
                visible: page.loaded
                iconName: "refresh"
                name: qsTr("Refresh")
                onActivated: detail.refresh()
            }
        ]
    }

    ProblemReviewInfoState {
        objectName: "problemReviewDetailInfo"
        anchors.centerIn: parent
        width: Math.min(480, parent.width - 2 * Theme.spacingLarge)
        visible: !page.pilotOpen || detail.phase === "failed"
        iconName: detail.gate === "pilotDisabled" ? "visibility_off"
                : detail.gate === "accessRestricted" ? "lock" : "error_outline"
        title: detail.gate === "pilotDisabled" ? qsTr("Pilot disabled")
             : detail.gate === "accessRestricted" ? qsTr("Access restricted")
             : qsTr("Unable to load review item")
        message: detail.gate === "pilotDisabled"
                 ? qsTr("Problem Review Queue frontend pilot is not enabled for this account.")
                 : detail.gate === "accessRestricted" ? qsTr("This pilot is available to clinician roles only.")
                                                      : detail.failureText
        actionText: page.pilotOpen && page.queueItemId.trim().length > 0 ? qsTr("Retry") : ""
        onActionTriggered: detail.refresh()
    }

    ProgressIndicator {
        objectName: "problemReviewDetailLoading"
        anchors.centerIn: parent
        visible: page.pilotOpen && detail.phase === "loading"
        name: qsTr("Loading review item")
    }

    PageScrollView {
        id: scroll

        objectName: "problemReviewDetailScroll"
        anchors.fill: parent
        visible: page.loaded
        implicitWidth: 480
        implicitHeight: 400
        contentHeight: body.implicitHeight + 2 * Theme.spacingLarge

        // Pulled down past its top and let go: the item loads again.
        // "Refresh" in the app bar does the same from the keyboard.
        Connections {
            target: scroll.flickable
            function onDragEnded() {
                if (scroll.flickable.contentY < -Theme.spacingXXLarge)
                    detail.refresh()
            }
        }

        ColumnLayout {
            id: body

            x: Math.max(Theme.spacingLarge, (scroll.availableWidth - width) / 2)
            y: Theme.spacingLarge
            width: Math.min(960, Math.max(0, scroll.availableWidth - 2 * Theme.spacingLarge))
            spacing: Theme.spacingMedium

            DetailCard {
                objectName: "problemReviewSummary"

                RowLayout {
                    Layout.fillWidth: true
                    spacing: Theme.spacingSmall

                    Label {
                        objectName: "problemReviewSummaryLabel"
                        Layout.fillWidth: true
                        text: detail.displayLabel
                        textFormat: Text.PlainText
                        font: page.headingFont
                        color: Theme.onSurface
                        wrapMode: Text.Wrap
                        Accessible.role: Accessible.Heading
                        Accessible.name: text
                    }
                    ProblemReviewStatusPill {
                        objectName: "problemReviewStatusBadge"
                        Layout.alignment: Qt.AlignTop
                        tone: detail.statusTone
                        text: detail.statusUpper
                    }
                }
                DetailLines {
                    namePrefix: "problemReviewSummaryLine"
                    model: detail.summaryLines
                }
                Flow {
                    objectName: "problemReviewReasonChips"
                    Layout.fillWidth: true
                    Layout.topMargin: Theme.spacingXSmall
                    visible: detail.reasonLabels.length > 0
                    spacing: Theme.spacingXSmall

                    Repeater {
                        model: detail.reasonLabels

                        Rectangle {
                            id: chip

                            required property int index
                            required property string modelData

                            objectName: "problemReviewReasonChip-" + chip.index
                            implicitWidth: Math.min(chipLabel.implicitWidth + 2 * Theme.spacingSmall, body.width)
                            implicitHeight: chipLabel.implicitHeight + Theme.spacingXSmall * 2
                            width: implicitWidth
                            height: implicitHeight
                            radius: Theme.cornerExtraSmall
                            color: Theme.secondaryContainer
                            border.width: Theme.highContrast ? Theme.outlineWidth : 0
                            border.color: Theme.onSecondaryContainer
                            Accessible.role: Accessible.StaticText
                            Accessible.name: chip.modelData

                            Label {
                                id: chipLabel

                                anchors.centerIn: parent
                                width: Math.min(implicitWidth, chip.width - 2 * Theme.spacingSmall)
                                text: chip.modelData
                                textFormat: Text.PlainText
                                font: Theme.labelLarge
                                color: Theme.onSecondaryContainer
                                elide: Text.ElideRight
                                Accessible.ignored: true
                            }
                        }
                    }
                }
            }

            DetailCard {
                objectName: "problemReviewActions"
                heading: qsTr("Actions")

                Label {
                    objectName: "problemReviewActionsUnavailable"
                    Layout.fillWidth: true
                    visible: detail.actionsMode === "unavailable"
                    text: qsTr("Review actions are currently unavailable. Item is read-only.")
                    font: Theme.bodyMedium
                    color: Theme.onSurface
                    wrapMode: Text.Wrap
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
                RowLayout {
                    visible: detail.actionsMode === "actionable"
                    spacing: Theme.spacingSmall

                    FilledButton {
                        objectName: "problemReviewOpenActions"
                        text: qsTr("Open Review Actions")
                        iconName: detail.submitting ? "" : "checklist"
                        enabled: !detail.submitting
                        onClicked: detail.openActions()
                    }
                    ProgressIndicator {
                        objectName: "problemReviewSubmitting"
                        visible: detail.submitting
                        size: 16
                        name: qsTr("Submitting review action")
                    }
                }
                Label {
                    objectName: "problemReviewAudited"
                    Layout.fillWidth: true
                    visible: detail.actionsMode === "actionable"
                    text: qsTr("All actions are audited by backend state-machine rules.")
                    font: Theme.bodySmall
                    color: Theme.onSurfaceVariant
                    wrapMode: Text.Wrap
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
                Label {
                    objectName: "problemReviewClosed"
                    Layout.fillWidth: true
                    visible: detail.actionsMode === "closed"
                    text: detail.closedText
                    textFormat: Text.PlainText
                    font: Theme.bodyMedium
                    color: Theme.onSurface
                    wrapMode: Text.Wrap
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }

            ProblemSpecificityPanel {
                objectName: "problemSpecificityPanel"
                Layout.fillWidth: true
                mode: detail.specificityMode
                fallbackText: detail.fallbackText
                suggestions: detail.suggestions
                noSuggestionText: detail.noSuggestionText
                onLoadRequested: detail.loadSpecificity()
            }

            DetailCard {
                objectName: "problemReviewRunContext"
                visible: detail.runContextShown
                heading: qsTr("Run Context")

                DetailLines {
                    namePrefix: "problemReviewRunLine"
                    model: detail.runContextLines
                }
            }

            DetailCard {
                objectName: "problemReviewHistory"
                heading: qsTr("Action History")

                Label {
                    objectName: "problemReviewHistoryEmpty"
                    Layout.fillWidth: true
                    visible: detail.historyEntries.length === 0
                    text: qsTr("No action history available.")
                    font: Theme.bodyMedium
                    color: Theme.onSurface
                    wrapMode: Text.Wrap
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
                Repeater {
                    model: detail.historyEntries

                    ColumnLayout {
                        id: entry

                        required property int index
                        required property var modelData

                        objectName: "problemReviewHistory-" + entry.index
                        Layout.fillWidth: true
                        Layout.topMargin: Theme.spacingXSmall
                        spacing: 0
                        Accessible.role: Accessible.StaticText
                        Accessible.name: entry.modelData.title + ", " + entry.modelData.subtitle

                        Label {
                            objectName: entry.objectName + "Title"
                            Layout.fillWidth: true
                            text: entry.modelData.title
                            textFormat: Text.PlainText
                            font: Theme.bodyMediumEmphasized
                            color: Theme.onSurface
                            wrapMode: Text.Wrap
                            Accessible.ignored: true
                        }
                        Label {
                            objectName: entry.objectName + "Subtitle"
                            Layout.fillWidth: true
                            text: entry.modelData.subtitle
                            textFormat: Text.PlainText
                            font: Theme.bodySmall
                            color: Theme.onSurfaceVariant
                            wrapMode: Text.Wrap
                            Accessible.ignored: true
                        }
                    }
                }
            }

            Item {
                Layout.preferredHeight: Theme.spacingXXLarge
            }
        }
    }
}
