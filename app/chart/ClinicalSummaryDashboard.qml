pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Chart
import NolderParvex.Ui

// The chart's summary card: progress while the summary loads, a plain line
// when there is none, else the four counts, the alerts, the first
// allergies and the way into the full clinical data.
Rectangle {
    id: card

    required property ClinicalSummaryDashboardModel dashboard

    readonly property bool hasSummary: dashboard.mode === "summary"

    implicitWidth: 360
    implicitHeight: column.implicitHeight + 2 * Theme.spacingLarge
    radius: Theme.cornerExtraSmall
    color: Theme.cardColor
    border.color: Theme.outlineVariant
    Accessible.role: Accessible.Grouping
    Accessible.name: qsTr("Clinical Summary")

    ColumnLayout {
        id: column

        x: Theme.spacingLarge
        y: Theme.spacingLarge
        width: Math.max(0, card.width - 2 * Theme.spacingLarge)
        spacing: Theme.spacingMedium

        RowLayout {
            Layout.fillWidth: true
            spacing: Theme.spacingSmall

            AppIcon {
                name: card.dashboard.mode === "empty" ? "info" : "medical_services"
                color: card.dashboard.mode === "empty" ? Theme.onSurfaceVariant : Theme.primary
            }
            Label {
                objectName: "clinicalSummaryHeading"
                Layout.fillWidth: true
                text: qsTr("Clinical Summary")
                font: Theme.titleMedium
                color: card.hasSummary ? Theme.onSurface : Theme.onSurfaceVariant
                elide: Text.ElideRight
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            ProgressIndicator {
                objectName: "clinicalSummaryProgress"
                visible: card.dashboard.mode === "loading"
                size: 24
                name: qsTr("Loading clinical summary")
            }
            IconButton {
                objectName: "clinicalSummaryRefresh"
                visible: card.hasSummary
                iconName: "refresh"
                name: qsTr("Refresh clinical data")
                onActivated: card.dashboard.refresh()
            }
        }

        Label {
            objectName: "clinicalSummaryEmpty"
            Layout.fillWidth: true
            visible: card.dashboard.mode === "empty"
            text: qsTr("No clinical data available")
            font: Theme.bodyMedium
            color: Theme.onSurfaceVariant
            wrapMode: Text.Wrap
            Accessible.name: text
        }

        // Four equal cards in a row, two by two where the row is narrow.
        GridLayout {
            objectName: "clinicalSummaryMetrics"
            Layout.fillWidth: true
            visible: card.hasSummary
            columns: column.width < 360 ? 2 : 4
            columnSpacing: Theme.spacingSmall
            rowSpacing: Theme.spacingSmall

            Repeater {
                model: card.dashboard.metrics

                Rectangle {
                    id: metric

                    required property var modelData

                    objectName: "metric-" + modelData.key
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    implicitHeight: metricColumn.implicitHeight + 2 * Theme.spacingSmall
                    radius: Theme.cornerExtraSmall
                    color: Theme.surfaceVariant
                    Accessible.role: Accessible.StaticText
                    Accessible.name: modelData.label + ": " + modelData.value

                    ColumnLayout {
                        id: metricColumn

                        anchors.centerIn: parent
                        width: parent.width - 2 * Theme.spacingSmall
                        spacing: 2

                        AppIcon {
                            Layout.alignment: Qt.AlignHCenter
                            name: ({ problems: "report", active_meds: "medication", allergies: "warning",
                                     recent_labs: "science" })[metric.modelData.key] || "info"
                            color: ({ problems: Theme.error, active_meds: Theme.primary, allergies: Theme.caution,
                                      recent_labs: Theme.positive })[metric.modelData.key] || Theme.onSurface
                        }
                        Label {
                            objectName: "metricValue-" + metric.modelData.key
                            Layout.fillWidth: true
                            horizontalAlignment: Text.AlignHCenter
                            text: String(metric.modelData.value)
                            font: Theme.headlineSmall
                            color: Theme.onSurface
                            Accessible.ignored: true
                        }
                        Label {
                            Layout.fillWidth: true
                            horizontalAlignment: Text.AlignHCenter
                            text: metric.modelData.label
                            font: Theme.labelMedium
                            color: Theme.onSurfaceVariant
                            elide: Text.ElideRight
                            Accessible.ignored: true
                        }
                    }
                }
            }
        }

        Rectangle {
            objectName: "clinicalSummaryAlerts"
            Layout.fillWidth: true
            visible: card.hasSummary && card.dashboard.alertCount > 0
            implicitHeight: alertColumn.implicitHeight + 2 * Theme.spacingMedium
            radius: Theme.cornerExtraSmall
            color: Theme.warningContainer
            Accessible.role: Accessible.Grouping
            Accessible.name: alertHeading.text

            ColumnLayout {
                id: alertColumn

                x: Theme.spacingMedium
                y: Theme.spacingMedium
                width: parent.width - 2 * Theme.spacingMedium
                spacing: Theme.spacingSmall

                RowLayout {
                    Layout.fillWidth: true
                    spacing: Theme.spacingSmall

                    AppIcon {
                        name: "warning"
                        color: Theme.onWarningContainer
                    }
                    Label {
                        id: alertHeading

                        objectName: "clinicalSummaryAlertsHeading"
                        Layout.fillWidth: true
                        text: qsTr("Clinical Alerts (") + card.dashboard.alertCount + ")"
                        font: Theme.titleSmall
                        color: Theme.onWarningContainer
                        wrapMode: Text.Wrap
                        Accessible.role: Accessible.Heading
                        Accessible.name: text
                    }
                }
                Repeater {
                    model: card.dashboard.alertLines

                    Label {
                        required property string modelData

                        objectName: "clinicalSummaryAlertLine"
                        Layout.fillWidth: true
                        text: modelData
                        textFormat: Text.PlainText
                        font: Theme.bodyMedium
                        color: Theme.onWarningContainer
                        wrapMode: Text.Wrap
                        Accessible.name: text
                    }
                }
            }
        }

        ColumnLayout {
            objectName: "clinicalSummaryOverview"
            Layout.fillWidth: true
            visible: card.hasSummary && card.dashboard.allergyLines.length > 0
            spacing: Theme.spacingSmall

            Label {
                Layout.fillWidth: true
                text: qsTr("Quick Overview")
                font: Theme.titleSmall
                color: Theme.onSurface
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            Label {
                Layout.fillWidth: true
                text: qsTr("Allergies:")
                font: Theme.bodyMediumEmphasized
                color: Theme.onSurface
                Accessible.name: text
            }
            Repeater {
                model: card.dashboard.allergyLines

                Label {
                    required property string modelData

                    objectName: "clinicalSummaryAllergyLine"
                    Layout.fillWidth: true
                    text: modelData
                    textFormat: Text.PlainText
                    font: Theme.bodyMedium
                    color: Theme.onSurfaceVariant
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    Accessible.name: text
                }
            }
        }

        OutlinedButton {
            objectName: "manageClinicalData"
            Layout.fillWidth: true
            visible: card.hasSummary
            iconName: "settings"
            text: qsTr("Manage Clinical Data")
            onClicked: card.dashboard.manage()
        }
    }
}
