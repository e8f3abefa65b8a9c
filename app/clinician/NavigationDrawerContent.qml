pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui
import NolderParvex.Clinician

// What the navigation drawer of every page lists: the brand that leads back
// to the dashboard, the destinations for whoever is signed in, and the
// version. The logic is the controller's; this is its view.
FocusScope {
    id: content

    required property AppDrawer drawer

    readonly property AppDrawerController controller: controller
    readonly property string brandName: "Nolder Parvex"
    readonly property string badge: qsTr("BETA")

    AppDrawerController {
        id: controller
        objectName: "appDrawerController"
        dashboardExit: content.drawer.dashboardExitCallback
        onCloseRequested: content.drawer.close()
    }

    PageScrollView {
        id: scroll
        anchors.fill: parent
        contentHeight: column.implicitHeight

        ColumnLayout {
            id: column
            width: scroll.availableWidth
            spacing: 0

            DrawerButton {
                id: brand
                objectName: "drawer-brand-dashboard-action"
                Layout.fillWidth: true
                Layout.margins: Theme.spacingMedium
                focus: true
                topPadding: Theme.spacingMedium
                bottomPadding: Theme.spacingMedium
                leftPadding: Theme.spacingLarge
                rightPadding: Theme.spacingLarge
                cornerRadius: Theme.spacingMedium
                text: qsTr("Return to dashboard")
                Accessible.description: content.brandName + " " + content.badge + ", " + content.controller.subtitle
                onClicked: content.controller.returnToDashboard()

                contentItem: ColumnLayout {
                    spacing: Theme.spacingXSmall

                    RowLayout {
                        spacing: Theme.spacingSmall

                        Text {
                            objectName: "drawerBrandName"
                            text: content.brandName
                            textFormat: Text.PlainText
                            font: Theme.titleLargeEmphasized
                            color: Theme.onSurface
                            Accessible.ignored: true
                        }
                        Label {
                            objectName: "drawerBrandBadge"
                            Layout.alignment: Qt.AlignVCenter
                            leftPadding: Theme.spacingSmall
                            rightPadding: Theme.spacingSmall
                            topPadding: Theme.spacingXXSmall
                            bottomPadding: Theme.spacingXXSmall
                            text: content.badge
                            font: Theme.labelSmall
                            color: Theme.onPrimaryContainer
                            Accessible.ignored: true

                            background: Rectangle {
                                radius: Theme.cornerExtraSmall
                                color: Theme.primaryContainer
                                border.width: Theme.highContrast ? 1 : 0
                                border.color: Theme.onPrimaryContainer
                            }
                        }
                    }
                    Text {
                        objectName: "drawerSubtitle"
                        Layout.fillWidth: true
                        text: content.controller.subtitle
                        font: Theme.bodyMedium
                        color: Theme.onSurfaceVariant
                        wrapMode: Text.Wrap
                        Accessible.ignored: true
                    }
                }
            }

            Repeater {
                model: content.controller.entries

                delegate: ColumnLayout {
                    id: row

                    required property var modelData

                    Layout.fillWidth: true
                    spacing: 0

                    Rectangle {
                        Layout.fillWidth: true
                        Layout.topMargin: Theme.spacingSmall
                        Layout.bottomMargin: Theme.spacingSmall
                        implicitHeight: Theme.outlineWidth
                        color: Theme.dividerColor
                        visible: row.modelData.dividerBefore
                    }
                    DrawerEntry {
                        objectName: "drawer-" + row.modelData.key
                        Layout.fillWidth: true
                        Layout.leftMargin: Theme.spacingMedium
                        Layout.rightMargin: Theme.spacingMedium
                        text: row.modelData.text
                        iconName: row.modelData.icon
                        onClicked: content.controller.activate(row.modelData.key)
                    }
                }
            }

            Rectangle {
                Layout.fillWidth: true
                Layout.topMargin: Theme.spacingSmall
                implicitHeight: Theme.outlineWidth
                color: Theme.dividerColor
            }

            Label {
                objectName: "drawer-version"
                Layout.fillWidth: true
                // In line with the brand and the entries' icons.
                Layout.leftMargin: Theme.spacingMedium + Theme.spacingLarge
                Layout.rightMargin: Theme.spacingMedium + Theme.spacingLarge
                Layout.topMargin: Theme.spacingLarge
                Layout.bottomMargin: Theme.spacingLarge
                text: content.controller.versionText
                font: Theme.bodySmall
                color: Theme.onSurfaceVariant
                wrapMode: Text.Wrap
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }
    }
}
