pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui
import NolderParvex.Ehr

// The EHR delivery status of one note: a row per destination with its latest
// delivery, "Push Now" or "Retry" where a push is allowed, and a refresh
// that waits while the deliveries load.
Pane {
    id: section

    // Lists made by ehrDestinationsForQml / ehrDeliveriesForQml.
    property var destinations: []
    property var deliveries: []
    property bool loading: false

    signal refreshRequested()
    signal pushRequested(string destinationId)

    readonly property EhrPushStatusSectionModel model: sectionModel

    function colorFor(role: string): color {
        switch (role) {
        case "positive": return Theme.positive
        case "error": return Theme.error
        case "primary": return Theme.primary
        case "warning": return Theme.tertiary
        default: return Theme.onSurfaceVariant
        }
    }

    padding: Theme.spacingLarge
    background: Rectangle {
        color: Theme.cardColor
        radius: Theme.cornerExtraSmall
        border.color: Theme.outlineVariant
        border.width: 1
    }

    EhrPushStatusSectionModel {
        id: sectionModel
        destinations: section.destinations
        deliveries: section.deliveries
        loading: section.loading
    }

    ColumnLayout {
        width: section.availableWidth
        spacing: Theme.spacingSmall

        RowLayout {
            Layout.fillWidth: true
            spacing: Theme.spacingMedium
            AppIcon {
                name: "sync"
                color: Theme.primary
            }
            Label {
                objectName: "ehrPushTitle"
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
                font.family: Theme.titleMedium.family
                font.pixelSize: Theme.titleMedium.pixelSize
                font.weight: Font.Bold
                color: Theme.onSurface
                text: qsTr("EHR push status")
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            IconButton {
                objectName: "ehrPushRefresh"
                iconName: "refresh"
                name: qsTr("Refresh push status")
                enabled: !sectionModel.loading
                onActivated: section.refreshRequested()
            }
        }

        ProgressBar {
            objectName: "ehrPushLoading"
            Layout.fillWidth: true
            indeterminate: true
            visible: sectionModel.loading
            Accessible.name: qsTr("Loading push status")
        }

        Label {
            objectName: "ehrPushEmpty"
            Layout.fillWidth: true
            visible: sectionModel.rows.length === 0
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            font: Theme.bodyMedium
            color: Theme.onSurfaceVariant
            text: qsTr("No EHR destinations are set up.")
        }

        Repeater {
            model: sectionModel.rows

            delegate: RowLayout {
                id: row

                required property var modelData
                required property int index

                objectName: "ehrPushRow_" + row.modelData.destinationId
                Layout.fillWidth: true
                spacing: Theme.spacingMedium

                AppIcon {
                    name: row.modelData.icon
                    color: section.colorFor(row.modelData.colorRole)
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: Theme.spacingXXSmall
                    Label {
                        objectName: "ehrPushRowName_" + row.modelData.destinationId
                        Layout.fillWidth: true
                        wrapMode: Text.Wrap
                        textFormat: Text.PlainText
                        font: Theme.bodyLarge
                        color: Theme.onSurface
                        text: row.modelData.name
                    }
                    Label {
                        objectName: "ehrPushRowSubtitle_" + row.modelData.destinationId
                        Layout.fillWidth: true
                        wrapMode: Text.Wrap
                        textFormat: Text.PlainText
                        font: Theme.bodySmall
                        color: Theme.onSurfaceVariant
                        text: row.modelData.subtitle
                    }
                }
                TextButton {
                    objectName: "ehrPushRowAction_" + row.modelData.destinationId
                    visible: row.modelData.actionShown
                    text: row.modelData.actionLabel
                    Accessible.name: row.modelData.actionLabel + " " + row.modelData.name
                    onClicked: {
                        if (sectionModel.canPush(row.modelData.destinationId))
                            section.pushRequested(row.modelData.destinationId)
                    }
                }
            }
        }
    }
}
