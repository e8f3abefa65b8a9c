pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui
import NolderParvex.Clinician

// The audit trail in five tabs: totals and the latest rows, the system's
// activity, deleted records (which can be restored), the user's own
// activity and the export audit log. Long lists make their cards as they
// scroll into view.
AppScaffold {
    id: screen

    // The theme colour of a tone the view-model names.
    function toneColor(tone) {
        switch (tone) {
        case "success":
            return Theme.positive
        case "alert":
            return Theme.error
        case "info":
            return Theme.primary
        case "warning":
            return Theme.caution
        default:
            return Theme.onSurfaceVariant
        }
    }

    objectName: "AuditDashboardScreen"
    title: qsTr("Audit Dashboard")

    AuditDashboardViewModel {
        id: audit
        objectName: "auditViewModel"
    }

    // One row of a list as a card: pressing the card (its icon, title and
    // the lines under it) opens the row; a button at its end, when it has
    // one, acts on the row. The two sit side by side rather than one inside
    // the other, so each is a control of its own to the keyboard and to
    // screen readers, and the card's focus ring does not cover the button's.
    component AuditCard: Rectangle {
        id: card

        property string text: ""
        property string glyph: ""
        property color iconColor: Theme.onSurfaceVariant
        property var lines: []
        // A button at the card's end, with this text; none when empty.
        property string actionText: ""
        property string actionName: actionText
        // The objectName of the card's pressable part; its texts and button
        // are named after it.
        property string name: ""

        signal clicked
        signal actionClicked

        function spokenName() {
            const parts = [card.text]
            for (let i = 0; i < card.lines.length; ++i)
                parts.push(card.lines[i])
            return parts.join(", ")
        }

        width: ListView.view ? ListView.view.width - ListView.view.leftMargin - ListView.view.rightMargin : implicitWidth
        implicitWidth: cardRow.implicitWidth
        implicitHeight: cardRow.implicitHeight
        radius: Theme.cornerExtraSmall
        color: Theme.cardColor
        border.width: Theme.outlineWidth
        border.color: Theme.highContrast ? Theme.outline : Theme.outlineVariant

        // The state layer of the pressable part, laid over the whole card.
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: Theme.onSurface
            opacity: details.down ? 0.12 : details.hovered ? 0.08 : 0
        }

        RowLayout {
            id: cardRow

            anchors.fill: parent
            spacing: 0

            AbstractButton {
                id: details

                function press() {
                    if (details.enabled)
                        card.clicked()
                }

                objectName: card.name
                Layout.fillWidth: true
                Layout.fillHeight: true
                focusPolicy: Qt.StrongFocus
                hoverEnabled: true
                padding: Theme.spacingMedium
                Accessible.role: Accessible.Button
                Accessible.name: card.spokenName()
                Accessible.onPressAction: details.press()
                Keys.onReturnPressed: details.press()
                Keys.onEnterPressed: details.press()
                onClicked: card.clicked()

                contentItem: RowLayout {
                    spacing: Theme.spacingMedium

                    AppIcon {
                        Layout.alignment: Qt.AlignTop
                        name: card.glyph
                        color: card.iconColor
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: Theme.spacingXXSmall

                        Label {
                            objectName: card.name + "Title"
                            Layout.fillWidth: true
                            text: card.text
                            font: Theme.bodyMediumEmphasized
                            color: Theme.onSurface
                            wrapMode: Text.Wrap
                        }
                        Repeater {
                            model: card.lines

                            Label {
                                required property int index
                                required property string modelData

                                objectName: card.name + "Line" + index
                                Layout.fillWidth: true
                                text: modelData
                                font: Theme.bodySmall
                                color: Theme.onSurfaceVariant
                                wrapMode: Text.Wrap
                            }
                        }
                    }
                }
            }
            OutlinedButton {
                objectName: card.name + "Action"
                Layout.alignment: Qt.AlignVCenter
                Layout.rightMargin: Theme.spacingMedium
                visible: card.actionText.length > 0
                iconName: "replay"
                text: card.actionText
                Accessible.name: card.actionName
                onClicked: card.actionClicked()
            }
        }

        // Round the whole card, button and all: the card is what opens.
        FocusRing {
            target: card
            shown: details.visualFocus
            controlRadius: card.radius
        }
    }

    // A lazy list of cards with the tabs' common spacing.
    component AuditList: ListView {
        clip: true
        spacing: Theme.spacingSmall
        leftMargin: Theme.spacingLarge
        rightMargin: Theme.spacingLarge
        topMargin: Theme.spacingMedium
        bottomMargin: Theme.spacingLarge
        // A card out of view is made before the keyboard gets to it.
        cacheBuffer: Math.max(0, height)
        keyNavigationEnabled: true
        ScrollBar.vertical: ScrollBar {}
    }

    // A total of the overview.
    component TotalCard: Rectangle {
        id: total

        property string iconName: ""
        property color iconColor: Theme.primary
        property int value: 0
        property string label: ""

        Layout.fillWidth: true
        implicitHeight: totalColumn.implicitHeight + 2 * Theme.spacingMedium
        radius: Theme.cornerExtraSmall
        color: Theme.cardColor
        border.width: Theme.outlineWidth
        border.color: Theme.highContrast ? Theme.outline : Theme.outlineVariant
        Accessible.role: Accessible.StaticText
        Accessible.name: total.label + ": " + total.value

        ColumnLayout {
            id: totalColumn

            anchors.fill: parent
            anchors.margins: Theme.spacingMedium
            spacing: Theme.spacingXSmall

            AppIcon {
                name: total.iconName
                color: total.iconColor
                size: Theme.iconSizeLarge
            }
            Label {
                objectName: total.objectName + "Value"
                text: total.value
                font: Theme.headlineSmall
                color: Theme.onSurface
            }
            Label {
                objectName: total.objectName + "Label"
                Layout.fillWidth: true
                text: total.label
                font: Theme.bodyMedium
                color: Theme.onSurfaceVariant
                wrapMode: Text.Wrap
            }
        }
    }

    // A titled card of the overview holding the latest rows.
    component RecentCard: Rectangle {
        id: recent

        property string heading: ""
        default property alias rows: recentColumn.data

        Layout.fillWidth: true
        implicitHeight: recentColumn.implicitHeight + 2 * Theme.spacingMedium
        radius: Theme.cornerExtraSmall
        color: Theme.cardColor
        border.width: Theme.outlineWidth
        border.color: Theme.highContrast ? Theme.outline : Theme.outlineVariant

        ColumnLayout {
            id: recentColumn

            anchors.fill: parent
            anchors.margins: Theme.spacingMedium
            spacing: Theme.spacingSmall

            Label {
                objectName: recent.objectName + "Heading"
                Layout.fillWidth: true
                text: recent.heading
                font: Theme.titleMedium
                color: Theme.onSurface
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
        }
    }

    appBar: NolderAppBar {
        title: Label {
            objectName: "auditTitle"
            text: screen.title
            font: Theme.titleLarge
            color: Theme.onSurface
            elide: Text.ElideRight
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        leading: IconButton {
            objectName: "auditBackButton"
            iconName: "arrow_back"
            name: qsTr("Back")
            onActivated: audit.goBack()
        }
        actions: [
            IconButton {
                objectName: "auditRefreshButton"
                iconName: "refresh"
                name: qsTr("Refresh")
                onActivated: audit.refresh()
            }
        ]
        bottomItem: TabBar {
            id: tabs

            objectName: "auditTabs"
            // Room for the focus ring of the first and the last tab.
            leftPadding: Theme.spacingXSmall
            rightPadding: Theme.spacingXSmall
            Accessible.name: qsTr("Audit sections")

            Repeater {
                model: [qsTr("Overview"), qsTr("System Activity"), qsTr("Deleted Records"), qsTr("My Activity"),
                    qsTr("Export Audit")]

                AppTabButton {
                    required property int index
                    required property string modelData

                    objectName: "auditTab" + index
                    text: modelData
                }
            }
        }
    }

    ProgressIndicator {
        objectName: "auditLoading"
        anchors.centerIn: parent
        visible: audit.loading
        name: qsTr("Loading audit data")
    }

    ColumnLayout {
        objectName: "auditError"
        anchors.centerIn: parent
        width: Math.min(480, parent.width - 2 * Theme.spacingLarge)
        visible: !audit.loading && audit.errorShown
        spacing: Theme.spacingMedium

        AppIcon {
            Layout.alignment: Qt.AlignHCenter
            name: "error_outline"
            color: Theme.error
            size: Theme.iconSizeLarge
        }
        Label {
            objectName: "auditErrorHeading"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: qsTr("Error loading audit data")
            font: Theme.titleMedium
            color: Theme.onSurface
            wrapMode: Text.Wrap
        }
        Label {
            objectName: "auditErrorText"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: audit.errorText
            font: Theme.bodyMedium
            color: Theme.error
            wrapMode: Text.Wrap
            Accessible.role: Accessible.AlertMessage
            Accessible.name: text
        }
        FilledButton {
            objectName: "auditRetryButton"
            Layout.alignment: Qt.AlignHCenter
            text: qsTr("Retry")
            onClicked: audit.refresh()
        }
    }

    StackLayout {
        objectName: "auditTabPages"
        anchors.fill: parent
        visible: !audit.loading && !audit.errorShown
        currentIndex: tabs.currentIndex

        PageScrollView {
            id: overview

            objectName: "overviewTab"
            contentHeight: overviewColumn.implicitHeight + 2 * Theme.spacingLarge
            implicitWidth: 0
            implicitHeight: 0

            ColumnLayout {
                id: overviewColumn

                x: Theme.spacingLarge
                y: Theme.spacingLarge
                width: Math.max(0, Math.min(960, overview.availableWidth - 2 * Theme.spacingLarge))
                visible: audit.hasData
                spacing: Theme.spacingMedium

                GridLayout {
                    Layout.fillWidth: true
                    columns: 2
                    columnSpacing: Theme.spacingMedium
                    rowSpacing: Theme.spacingMedium

                    TotalCard {
                        objectName: "totalSystemActivities"
                        iconName: "history"
                        iconColor: Theme.primary
                        value: audit.totalSystemActivities
                        label: qsTr("System Activities")
                    }
                    TotalCard {
                        objectName: "totalDeletedRecords"
                        iconName: "delete"
                        iconColor: Theme.error
                        value: audit.totalDeletedRecords
                        label: qsTr("Deleted Records")
                    }
                    TotalCard {
                        objectName: "totalUserActivities"
                        iconName: "person_search"
                        iconColor: Theme.positive
                        value: audit.totalUserActivities
                        label: qsTr("My Activities")
                    }
                    TotalCard {
                        objectName: "activeUsers"
                        iconName: "people"
                        iconColor: Theme.caution
                        value: audit.activeUsersCount
                        label: qsTr("Active Users")
                    }
                }

                RecentCard {
                    objectName: "recentActivity"
                    heading: qsTr("Recent Activity")

                    Label {
                        objectName: "noRecentActivity"
                        Layout.fillWidth: true
                        visible: audit.recentActivity.length === 0
                        text: qsTr("No recent activity")
                        font: Theme.bodyMedium
                        color: Theme.onSurfaceVariant
                    }
                    Repeater {
                        model: audit.recentActivity

                        RowLayout {
                            id: recentRow

                            required property int index
                            required property var modelData

                            objectName: "recentRow" + index
                            Layout.fillWidth: true
                            spacing: Theme.spacingMedium

                            AppIcon {
                                name: recentRow.modelData.iconName
                                color: screen.toneColor(recentRow.modelData.tone)
                            }
                            ColumnLayout {
                                Layout.fillWidth: true
                                spacing: 0

                                Label {
                                    Layout.fillWidth: true
                                    text: recentRow.modelData.title
                                    font: Theme.bodyMedium
                                    color: Theme.onSurface
                                    wrapMode: Text.Wrap
                                }
                                Label {
                                    Layout.fillWidth: true
                                    text: qsTr("User: %1").arg(recentRow.modelData.userName)
                                    font: Theme.bodySmall
                                    color: Theme.onSurfaceVariant
                                    wrapMode: Text.Wrap
                                }
                            }
                        }
                    }
                }

                RecentCard {
                    objectName: "recentSystemActivity"
                    heading: qsTr("Recent System Activity")

                    Repeater {
                        model: audit.recentActivity

                        RowLayout {
                            id: dense

                            required property int index
                            required property var modelData

                            objectName: "recentSystemRow" + index
                            Layout.fillWidth: true
                            spacing: Theme.spacingSmall

                            AppIcon {
                                name: dense.modelData.iconName
                                color: screen.toneColor(dense.modelData.tone)
                                size: Theme.iconSizeSmall
                            }
                            Label {
                                Layout.fillWidth: true
                                text: dense.modelData.title
                                font: Theme.bodySmall
                                color: Theme.onSurface
                                elide: Text.ElideRight
                            }
                            Label {
                                text: dense.modelData.userName + " • " + dense.modelData.time
                                font: Theme.bodySmall
                                color: Theme.onSurfaceVariant
                            }
                        }
                    }
                }
            }
        }

        AuditList {
            objectName: "systemActivityList"
            model: audit.systemActivity
            Accessible.role: Accessible.List
            Accessible.name: qsTr("System Activity")

            delegate: AuditCard {
                required property int index
                required property string title
                required property string userName
                required property string time
                required property string resource
                required property string iconName
                required property string tone

                name: "systemActivity" + index
                text: title
                glyph: iconName
                iconColor: screen.toneColor(tone)
                lines: {
                    const result = [qsTr("User: %1").arg(userName), qsTr("Time: %1").arg(time)]
                    if (resource.length > 0)
                        result.push(qsTr("Resource: %1").arg(resource))
                    return result
                }
                onClicked: audit.openActivityDetails(false, index)
            }
        }

        AuditList {
            objectName: "deletedRecordsList"
            model: audit.deletedRecords
            Accessible.role: Accessible.List
            Accessible.name: qsTr("Deleted Records")

            delegate: AuditCard {
                id: recordCard

                required property int index
                required property string title
                required property string deletedBy
                required property string time
                required property string reason

                name: "deletedRecord" + index
                text: title
                glyph: "delete"
                iconColor: Theme.error
                lines: {
                    const result = [qsTr("Deleted by: %1").arg(deletedBy), qsTr("Time: %1").arg(time)]
                    if (reason.length > 0)
                        result.push(qsTr("Reason: %1").arg(reason))
                    return result
                }
                actionText: qsTr("Restore")
                actionName: qsTr("Restore %1").arg(recordCard.title)
                onClicked: audit.openDeletedRecord(index)
                onActionClicked: audit.confirmRestore(recordCard.index)
            }
        }

        AuditList {
            objectName: "myActivityList"
            model: audit.userActivity
            Accessible.role: Accessible.List
            Accessible.name: qsTr("My Activity")

            delegate: AuditCard {
                required property int index
                required property string title
                required property string time
                required property string iconName
                required property string tone

                name: "myActivity" + index
                text: title
                glyph: iconName
                iconColor: screen.toneColor(tone)
                lines: [qsTr("Time: %1").arg(time)]
                onClicked: audit.openActivityDetails(true, index)
            }
        }

        AuditList {
            objectName: "exportAuditList"
            model: audit.exportLogs
            Accessible.role: Accessible.List
            Accessible.name: qsTr("Export Audit")

            delegate: AuditCard {
                required property int index
                required property string title
                required property string noteId
                required property string time
                required property string userId
                required property string ipAddress
                required property bool clinical
                required property string iconName
                required property string tone

                name: "exportLog" + index
                text: title
                glyph: iconName
                iconColor: screen.toneColor(tone)
                lines: {
                    const result = [qsTr("Note ID: %1").arg(noteId), qsTr("Time: %1").arg(time)]
                    if (userId.length > 0)
                        result.push(qsTr("User ID: %1").arg(userId))
                    if (ipAddress.length > 0)
                        result.push(qsTr("IP: %1").arg(ipAddress))
                    if (clinical)
                        result.push(qsTr("Clinical Data: Included"))
                    return result
                }
                onClicked: audit.openExportLog(index)
            }
        }
    }
}
