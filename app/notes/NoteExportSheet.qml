pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui

// The note's export formats, its secure link and, for a note that may go to
// an EHR, one row per active destination. Shown through the navigator,
// which hands its `result` to whoever waits: the chosen menu value, "push:"
// followed by a destination id, or empty when dismissed.
ModalDialog {
    id: sheet

    // Maps with "value", "label" and "icon"; an empty value is a divider.
    required property var menuItems
    property bool pushShown: false
    // "loading", "failed" or "ready".
    property string pushStatus: "loading"
    property string pushErrorText: ""
    // Maps with "destinationId", "name", "subtitle", "icon", "colorRole",
    // "actionShown" and "actionLabel".
    property var pushRows: []
    property bool pushStatusLoading: false
    property string result: ""

    function choose(value) {
        sheet.result = value
        sheet.close()
    }

    objectName: "noteExportSheet"
    title: qsTr("Export / Share")
    onCancelRequested: sheet.choose("")

    ColumnLayout {
        Layout.fillWidth: true
        spacing: 0

        Repeater {
            model: sheet.menuItems

            Item {
                id: entry

                required property var modelData

                Layout.fillWidth: true
                implicitHeight: entry.modelData.value.length === 0 ? divider.implicitHeight + 2 * Theme.spacingSmall
                                                                   : entryButton.implicitHeight

                Rectangle {
                    id: divider

                    visible: entry.modelData.value.length === 0
                    anchors.verticalCenter: parent.verticalCenter
                    width: parent.width
                    implicitHeight: 1
                    color: Theme.outlineVariant
                }
                TextButton {
                    id: entryButton

                    objectName: "exportEntry-" + entry.modelData.value
                    visible: entry.modelData.value.length > 0
                    width: parent.width
                    iconName: entry.modelData.icon
                    text: entry.modelData.label
                    contentColor: Theme.onSurface
                    onClicked: sheet.choose(entry.modelData.value)
                }
            }
        }

        Rectangle {
            visible: sheet.pushShown
            Layout.fillWidth: true
            Layout.topMargin: Theme.spacingSmall
            Layout.bottomMargin: Theme.spacingSmall
            implicitHeight: 1
            color: Theme.outlineVariant
        }
        Label {
            objectName: "pushToEhrHeading"
            visible: sheet.pushShown
            Layout.fillWidth: true
            text: qsTr("Push to EHR")
            font: Theme.titleSmall
            color: Theme.onSurface
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        ProgressBar {
            objectName: "pushDestinationsProgress"
            visible: sheet.pushShown && sheet.pushStatus === "loading"
            Layout.fillWidth: true
            indeterminate: true
            Accessible.name: qsTr("Loading EHR destinations")
        }
        Label {
            objectName: "pushDestinationsError"
            visible: sheet.pushShown && sheet.pushStatus === "failed"
            Layout.fillWidth: true
            text: sheet.pushErrorText
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: Theme.bodySmall
            color: Theme.error
            Accessible.name: text
        }
        Repeater {
            model: sheet.pushShown && sheet.pushStatus === "ready" ? sheet.pushRows : []

            RowLayout {
                id: pushRow

                required property var modelData

                objectName: "pushRow-" + pushRow.modelData.destinationId
                Layout.fillWidth: true
                spacing: Theme.spacingMedium

                AppIcon {
                    name: pushRow.modelData.icon
                    color: pushRow.modelData.colorRole === "positive" ? Theme.positive
                         : pushRow.modelData.colorRole === "error" ? Theme.error
                         : pushRow.modelData.colorRole === "warning" ? Theme.tertiary
                         : pushRow.modelData.colorRole === "primary" ? Theme.primary
                         : Theme.onSurfaceVariant
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 0
                    Accessible.role: Accessible.StaticText
                    Accessible.name: pushRow.modelData.name + ": " + pushRow.modelData.subtitle

                    Label {
                        Layout.fillWidth: true
                        text: pushRow.modelData.name
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        font: Theme.bodyMedium
                        color: Theme.onSurface
                        Accessible.ignored: true
                    }
                    Label {
                        objectName: "pushRowSubtitle"
                        Layout.fillWidth: true
                        text: pushRow.modelData.subtitle
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font: Theme.bodySmall
                        color: Theme.onSurfaceVariant
                        Accessible.ignored: true
                    }
                }
                TextButton {
                    objectName: "pushRowAction"
                    visible: pushRow.modelData.actionShown
                    text: pushRow.modelData.actionLabel
                    Accessible.name: pushRow.modelData.actionLabel + " " + pushRow.modelData.name
                    onClicked: sheet.choose("push:" + pushRow.modelData.destinationId)
                }
            }
        }
        ProgressBar {
            objectName: "pushStatusProgress"
            visible: sheet.pushShown && sheet.pushStatus === "ready" && sheet.pushStatusLoading
            Layout.fillWidth: true
            indeterminate: true
            Accessible.name: qsTr("Loading push status")
        }
    }

    actions: [
        TextButton {
            objectName: "exportSheetClose"
            text: qsTr("Close")
            onClicked: sheet.choose("")
        }
    ]
}
