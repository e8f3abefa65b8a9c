pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui
import NolderParvex.Clinician

// The clinician's latest notifications, newest as the server orders them:
// a tap marks one read, "Mark all read" the rest. Pulling the list down, or
// the failure card's refresh, loads it again.
AppScaffold {
    id: page

    objectName: "ClinicianNotificationsScreen"
    title: notifications.title

    ClinicianNotificationsViewModel {
        id: notifications
        objectName: "clinicianNotificationsViewModel"
    }

    appBar: NolderAppBar {
        title: Label {
            objectName: "notificationsTitle"
            text: notifications.title
            Accessible.role: Accessible.Heading
            Accessible.name: text
            font: Theme.titleLarge
            color: Theme.onSurface
            elide: Text.ElideRight
        }
        leading: IconButton {
            objectName: "notificationsBackButton"
            iconName: "arrow_back"
            name: qsTr("Back")
            onActivated: notifications.goBack()
        }
        actions: [
            TextButton {
                objectName: "markAllReadButton"
                text: qsTr("Mark all read")
                enabled: notifications.unreadCount !== 0
                onClicked: notifications.markAllRead()
            }
        ]
    }

    ProgressIndicator {
        objectName: "notificationsLoading"
        anchors.centerIn: parent
        visible: notifications.loading
        name: qsTr("Loading notifications")
    }

    PageScrollView {
        id: scroll

        objectName: "notificationsScroll"
        anchors.fill: parent
        visible: !notifications.loading
        implicitWidth: 480
        implicitHeight: 400
        contentHeight: content.implicitHeight + 2 * Theme.spacingLarge

        // Pulled down past its top and let go: the list loads again.
        Connections {
            target: scroll.flickable
            function onDragEnded() {
                if (scroll.flickable.contentY < -Theme.spacingXXLarge)
                    notifications.reload()
            }
        }

        ColumnLayout {
            id: content

            width: Math.min(720, Math.max(0, scroll.availableWidth - 2 * Theme.spacingLarge))
            x: Math.max(0, (scroll.availableWidth - width) / 2)
            y: Theme.spacingLarge
            spacing: Theme.spacingSmall

            Rectangle {
                objectName: "notificationsErrorCard"
                Layout.fillWidth: true
                visible: notifications.errorText.length > 0
                implicitHeight: errorRow.implicitHeight + 2 * Theme.spacingMedium
                radius: Theme.cornerExtraSmall * 3
                color: Theme.errorContainer

                RowLayout {
                    id: errorRow

                    anchors.fill: parent
                    anchors.margins: Theme.spacingMedium
                    spacing: Theme.spacingMedium

                    AppIcon {
                        Layout.alignment: Qt.AlignTop
                        name: "error_outline"
                        color: Theme.onErrorContainer
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: Theme.spacingXSmall

                        Label {
                            objectName: "notificationsErrorTitle"
                            Layout.fillWidth: true
                            wrapMode: Text.Wrap
                            font: Theme.titleMedium
                            color: Theme.onErrorContainer
                            text: qsTr("Unable to load notifications")
                            Accessible.name: text
                        }
                        Label {
                            objectName: "notificationsErrorText"
                            Layout.fillWidth: true
                            wrapMode: Text.Wrap
                            textFormat: Text.PlainText
                            font: Theme.bodyMedium
                            color: Theme.onErrorContainer
                            text: notifications.errorText
                            Accessible.name: text
                        }
                    }
                    IconButton {
                        objectName: "notificationsRetryButton"
                        iconName: "refresh"
                        iconColor: Theme.onErrorContainer
                        name: qsTr("Load notifications again")
                        onActivated: notifications.reload()
                    }
                }
            }

            Rectangle {
                objectName: "notificationsEmptyCard"
                Layout.fillWidth: true
                visible: notifications.items.length === 0 && notifications.errorText.length === 0
                implicitHeight: emptyText.implicitHeight + 2 * Theme.spacingLarge
                radius: Theme.cornerExtraSmall * 3
                color: Theme.cardColor
                border.width: 1
                border.color: Theme.outlineVariant

                Label {
                    id: emptyText

                    objectName: "notificationsEmptyText"
                    anchors.fill: parent
                    anchors.margins: Theme.spacingLarge
                    wrapMode: Text.Wrap
                    font: Theme.bodyLarge
                    color: Theme.onSurface
                    text: qsTr("No notifications yet.")
                    Accessible.name: text
                }
            }

            Repeater {
                objectName: "notificationsList"
                model: notifications.items

                delegate: HomeCard {
                    required property var modelData
                    required property int index

                    objectName: "notification-" + index
                    Layout.fillWidth: true
                    iconName: modelData.unread ? "notifications_active" : "notifications_none"
                    iconColor: modelData.unread ? Theme.primary : Theme.onSurfaceVariant
                    titleText: modelData.title
                    titleBold: modelData.unread
                    subtitleText: modelData.detail
                    subtitleLines: 3
                    trailing: modelData.unread ? "mark_email_unread" : "done"
                    cardColor: modelData.unread ? Theme.secondaryContainer : Theme.cardColor
                    titleColor: modelData.unread ? Theme.onSecondaryContainer : Theme.onSurface
                    subtitleColor: modelData.unread ? Theme.onSecondaryContainer : Theme.onSurfaceVariant
                    Accessible.name: modelData.accessibleName
                    onClicked: notifications.markAsRead(index)
                }
            }
        }
    }
}
