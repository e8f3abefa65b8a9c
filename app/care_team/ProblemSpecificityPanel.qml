pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui

// The deterministic specificity suggestions of a queue item: advice only,
// changing nothing in the chart. Loaded with the item; "Load suggestions"
// asks again when nothing has come.
Rectangle {
    id: panel

    // "unavailable", "loading", "notLoaded" or "loaded".
    property string mode: "notLoaded"
    property string fallbackText: ""
    // Maps with "title", "recommendation" and "lines".
    property var suggestions: []
    property string noSuggestionText: ""

    signal loadRequested()

    implicitHeight: column.implicitHeight + 2 * Theme.spacingMedium
    radius: Theme.cornerExtraSmall
    color: Theme.cardColor
    border.width: Theme.outlineWidth
    border.color: Theme.highContrast ? Theme.outline : Theme.outlineVariant

    ColumnLayout {
        id: column

        anchors.fill: parent
        anchors.margins: Theme.spacingMedium
        spacing: Theme.spacingSmall

        RowLayout {
            Layout.fillWidth: true
            spacing: Theme.spacingSmall

            AppIcon {
                name: "lightbulb"
                color: Theme.primary
            }
            Label {
                objectName: "specificityTitle"
                Layout.fillWidth: true
                text: qsTr("Specificity Suggestions")
                font: Qt.font({
                    family: Theme.titleMedium.family,
                    pixelSize: Theme.titleMedium.pixelSize,
                    weight: Font.Bold
                })
                color: Theme.onSurface
                wrapMode: Text.Wrap
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
        }
        Label {
            objectName: "specificityNotice"
            Layout.fillWidth: true
            text: qsTr("Recommendation only. Apply chart changes using explicit review actions.")
            font: Theme.bodySmall
            color: Theme.onSurfaceVariant
            wrapMode: Text.Wrap
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        Label {
            objectName: "specificityUnavailable"
            Layout.fillWidth: true
            visible: panel.mode === "unavailable"
            text: qsTr("Specificity suggestions are unavailable in this environment.")
            font: Theme.bodyMedium
            color: Theme.onSurface
            wrapMode: Text.Wrap
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        ProgressBar {
            objectName: "specificityProgress"
            Layout.fillWidth: true
            visible: panel.mode === "loading"
            indeterminate: true
            Accessible.name: qsTr("Loading specificity suggestions")
        }
        TextButton {
            objectName: "specificityLoad"
            visible: panel.mode === "notLoaded"
            text: qsTr("Load suggestions")
            iconName: "refresh"
            onClicked: panel.loadRequested()
        }

        Label {
            objectName: "specificityFallback"
            Layout.fillWidth: true
            visible: panel.mode === "loaded" && panel.fallbackText.length > 0
            text: panel.fallbackText
            textFormat: Text.PlainText
            font: Theme.bodySmall
            color: Theme.onSurfaceVariant
            wrapMode: Text.Wrap
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Repeater {
            model: panel.mode === "loaded" ? panel.suggestions : []

            // A suggestion: a tinted box with its title, advice and details.
            Rectangle {
                id: tile

                required property int index
                required property var modelData

                objectName: "specificitySuggestion-" + tile.index
                Layout.fillWidth: true
                implicitHeight: tileColumn.implicitHeight + 2 * Theme.spacingSmall
                radius: Theme.cornerExtraSmall * 2
                color: Theme.primaryContainer
                border.width: Theme.highContrast ? Theme.outlineWidth : 0
                border.color: Theme.onPrimaryContainer
                Accessible.role: Accessible.StaticText
                Accessible.name: [tile.modelData.title, tile.modelData.recommendation].concat(
                                     tile.modelData.lines).join(", ")

                ColumnLayout {
                    id: tileColumn

                    anchors.fill: parent
                    anchors.margins: Theme.spacingSmall
                    spacing: Theme.spacingXXSmall

                    Label {
                        objectName: tile.objectName + "Title"
                        Layout.fillWidth: true
                        text: tile.modelData.title
                        textFormat: Text.PlainText
                        font: Theme.bodyMediumEmphasized
                        color: Theme.onPrimaryContainer
                        wrapMode: Text.Wrap
                        Accessible.ignored: true
                    }
                    Label {
                        objectName: tile.objectName + "Recommendation"
                        Layout.fillWidth: true
                        text: tile.modelData.recommendation
                        textFormat: Text.PlainText
                        font: Theme.bodyMedium
                        color: Theme.onPrimaryContainer
                        wrapMode: Text.Wrap
                        Accessible.ignored: true
                    }
                    Repeater {
                        model: tile.modelData.lines

                        Label {
                            required property int index
                            required property string modelData

                            objectName: tile.objectName + "Line" + index
                            Layout.fillWidth: true
                            text: modelData
                            textFormat: Text.PlainText
                            font: Theme.bodySmall
                            color: Theme.onPrimaryContainer
                            wrapMode: Text.Wrap
                            Accessible.ignored: true
                        }
                    }
                }
            }
        }
        Label {
            objectName: "specificityNone"
            Layout.fillWidth: true
            visible: panel.mode === "loaded" && panel.suggestions.length === 0
            text: panel.noSuggestionText
            textFormat: Text.PlainText
            font: Theme.bodyMedium
            color: Theme.onSurface
            wrapMode: Text.Wrap
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }
}
