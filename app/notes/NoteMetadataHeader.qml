pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui
import NolderParvex.Notes

// Which note this is and whose: its kind and setting, the patient, and chips
// for its times, status and encounter.
Pane {
    id: header

    required property var note
    required property var patient
    property var createdAt
    property var updatedAt

    objectName: "noteMetadataHeader"
    padding: Theme.spacingLarge
    background: Rectangle {
        color: Theme.cardColor
        radius: Theme.cornerExtraSmall
        border.color: Theme.outlineVariant
        border.width: 1
    }

    NoteMetadataHeaderModel {
        id: headerModel
        note: header.note
        patient: header.patient
        createdAt: header.createdAt
        updatedAt: header.updatedAt
    }

    ColumnLayout {
        width: header.availableWidth
        spacing: Theme.spacingSmall

        Label {
            objectName: "noteHeadline"
            Layout.fillWidth: true
            text: headerModel.headline
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: Qt.font({
                family: Theme.titleMedium.family,
                pixelSize: Theme.titleMedium.pixelSize,
                weight: Font.DemiBold
            })
            color: Theme.onSurface
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        Label {
            objectName: "notePatientName"
            Layout.fillWidth: true
            text: headerModel.patientName
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: Theme.titleLarge
            color: Theme.onSurface
            Accessible.name: text
        }
        Flow {
            objectName: "noteMetadataChips"
            Layout.fillWidth: true
            spacing: Theme.spacingMedium

            Repeater {
                model: headerModel.chips

                Rectangle {
                    id: chip

                    required property var modelData

                    objectName: "noteMetadataChip-" + chip.modelData.label
                    implicitWidth: chipRow.implicitWidth + 2 * Theme.spacingMedium
                    implicitHeight: chipRow.implicitHeight + 2 * Theme.spacingSmall
                    radius: Theme.cornerExtraSmall
                    color: Theme.surfaceVariant
                    Accessible.role: Accessible.StaticText
                    Accessible.name: chip.modelData.label + ": " + chip.modelData.value

                    RowLayout {
                        id: chipRow

                        anchors.centerIn: parent
                        spacing: Theme.spacingSmall

                        AppIcon {
                            name: chip.modelData.icon
                            color: Theme.primary
                            size: Theme.iconSizeSmall
                        }
                        ColumnLayout {
                            spacing: 0
                            Label {
                                text: chip.modelData.label
                                font: Theme.labelSmall
                                color: Theme.primary
                                Accessible.ignored: true
                            }
                            Label {
                                objectName: "noteMetadataChipValue"
                                text: chip.modelData.value
                                textFormat: Text.PlainText
                                font: Theme.bodyMedium
                                color: Theme.onSurfaceVariant
                                Accessible.ignored: true
                            }
                        }
                    }
                }
            }
        }
    }
}
