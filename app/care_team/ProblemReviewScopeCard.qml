pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui
import NolderParvex.CareTeam

// Whose queue and which part of it: the assigned patient, the status and
// the deferral filters.
Rectangle {
    id: card

    // Null until the list hands it over.
    property ProblemReviewQueueListViewModel queue: null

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

        Label {
            objectName: "problemReviewScopeTitle"
            Layout.fillWidth: true
            text: qsTr("Patient Scope")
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

        AppDropdown {
            objectName: "problemReviewPatient"
            Layout.fillWidth: true
            label: qsTr("Assigned patient")
            model: card.queue?.patientNames ?? []
            currentIndex: card.queue?.selectedPatientIndex ?? -1
            onActivated: index => card.queue.choosePatient(index)
        }

        Flow {
            objectName: "problemReviewStatuses"
            Layout.fillWidth: true
            spacing: Theme.spacingSmall

            Repeater {
                model: card.queue?.statuses ?? []

                ChoiceChip {
                    id: chip

                    required property string modelData

                    objectName: "problemReviewStatus-" + chip.modelData
                    text: chip.modelData.toUpperCase()
                    selected: (card.queue?.selectedStatus ?? "") === chip.modelData
                    onClicked: card.queue.chooseStatus(chip.modelData)
                }
            }
        }

        AppSwitch {
            objectName: "problemReviewIncludeDeferred"
            Layout.fillWidth: true
            text: qsTr("Show deferred items")
            on: card.queue?.includeDeferred ?? false
            onToggled: card.queue.setIncludeDeferred(checked)
        }

        AppCheckBox {
            objectName: "problemReviewDeferredOnly"
            Layout.fillWidth: true
            text: qsTr("Deferred only")
            on: card.queue?.deferredOnly ?? false
            enabled: card.queue?.includeDeferred ?? false
            onToggled: card.queue.setDeferredOnly(checked)
        }

        Label {
            objectName: "problemReviewDefaults"
            Layout.fillWidth: true
            text: qsTr("Defaults: pending status, newest first, 25 items per page.")
            font: Theme.bodySmall
            color: Theme.onSurfaceVariant
            wrapMode: Text.Wrap
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }
}
