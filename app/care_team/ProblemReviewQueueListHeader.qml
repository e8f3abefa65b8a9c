pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui
import NolderParvex.CareTeam

// What the queue list shows above its items: the banners of a failed load
// and of a missing workflow, the patient scope, and the empty states.
ColumnLayout {
    id: header

    property ProblemReviewQueueListViewModel viewModel: null

    spacing: Theme.spacingMedium

    // Error: the last load failed; the items shown are the last good ones.
    Rectangle {
        objectName: "problemReviewErrorBanner"
        Layout.fillWidth: true
        visible: header.viewModel?.errorShown ?? false
        implicitHeight: errorRow.implicitHeight + 2 * Theme.spacingMedium
        radius: Theme.cornerExtraSmall
        color: Theme.errorContainer
        border.width: Theme.highContrast ? Theme.outlineWidth : 0
        border.color: Theme.onErrorContainer

        RowLayout {
            id: errorRow

            anchors.fill: parent
            anchors.margins: Theme.spacingMedium
            spacing: Theme.spacingSmall

            AppIcon {
                name: "error_outline"
                color: Theme.onErrorContainer
            }
            Label {
                objectName: "problemReviewErrorText"
                Layout.fillWidth: true
                text: header.viewModel?.errorText ?? ""
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: Theme.bodyMedium
                color: Theme.onErrorContainer
                Accessible.role: Accessible.AlertMessage
                Accessible.name: text
            }
            TextButton {
                objectName: "problemReviewErrorRetry"
                text: qsTr("Retry")
                contentColor: Theme.onErrorContainer
                onClicked: header.viewModel.refreshQueue()
            }
        }
    }

    // The backend has no review workflow here.
    Rectangle {
        objectName: "problemReviewCapabilityBanner"
        Layout.fillWidth: true
        visible: header.viewModel?.capabilityShown ?? false
        implicitHeight: capabilityRow.implicitHeight + 2 * Theme.spacingMedium
        radius: Theme.cornerExtraSmall
        color: Theme.warningContainer
        border.width: Theme.outlineWidth
        border.color: Theme.onWarningContainer

        RowLayout {
            id: capabilityRow

            anchors.fill: parent
            anchors.margins: Theme.spacingMedium
            spacing: Theme.spacingSmall

            AppIcon {
                name: "info"
                color: Theme.onWarningContainer
            }
            Label {
                objectName: "problemReviewCapabilityText"
                Layout.fillWidth: true
                text: qsTr("Review workflow is currently unavailable in this environment.")
                wrapMode: Text.Wrap
                font: Theme.bodyMedium
                color: Theme.onWarningContainer
                Accessible.role: Accessible.AlertMessage
                Accessible.name: text
            }
            TextButton {
                objectName: "problemReviewCapabilityRetry"
                text: qsTr("Retry")
                contentColor: Theme.onWarningContainer
                onClicked: header.viewModel.refreshQueue()
            }
        }
    }

    ProblemReviewScopeCard {
        objectName: "problemReviewScopeCard"
        Layout.fillWidth: true
        visible: header.viewModel?.scopeShown ?? false
        queue: header.viewModel
    }

    ProblemReviewInfoState {
        objectName: "problemReviewEmpty"
        Layout.fillWidth: true
        Layout.topMargin: Theme.spacingLarge
        visible: header.viewModel?.emptyShown ?? false
        iconName: "inbox"
        title: qsTr("No review items")
        message: header.viewModel?.emptyText ?? ""
    }

    ProblemReviewInfoState {
        objectName: "problemReviewNoPatients"
        Layout.fillWidth: true
        Layout.topMargin: Theme.spacingLarge
        visible: header.viewModel?.noPatientsShown ?? false
        iconName: "people"
        title: qsTr("No assigned patients")
        message: qsTr("This pilot is patient-scoped. Assignments are required to continue.")
        actionText: qsTr("Refresh assignments")
        onActionTriggered: header.viewModel.refreshAssignments()
    }

    // Room between the cards above and the first item.
    Item {
        Layout.preferredHeight: 1
    }
}
