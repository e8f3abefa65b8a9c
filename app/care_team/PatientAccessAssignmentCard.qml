import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui

// One access assignment of the patient: who, in which role and mode, since
// when, and what support may do to it. Texts from the server are plain text.
Rectangle {
    id: card

    required property string assignmentId
    required property string practitionerName
    required property string nuccDisplay
    required property string practitionerRoleId
    required property string accessMode
    required property string cutoffText
    required property string assignedText
    required property string reasonText
    required property bool restricted
    // An action of this assignment runs: its actions wait.
    property bool busy: false

    // The action button the keyboard was on when the card went busy: the
    // keyboard goes back to it (or to the action that took its place) when
    // the work ends, rather than to nowhere.
    property Item keyboardBeforeBusy: null

    function noteFocusLoss(button) {
        if (!button.activeFocus && !button.enabled && card.busy)
            card.keyboardBeforeBusy = button
    }

    onBusyChanged: {
        if (card.busy || card.keyboardBeforeBusy === null)
            return
        const target = card.keyboardBeforeBusy.visible ? card.keyboardBeforeBusy
                                                       : (card.restricted ? unrestrictButton : restrictButton)
        card.keyboardBeforeBusy = null
        target.forceActiveFocus(Qt.OtherFocusReason)
    }

    signal restrictRequested()
    signal unrestrictRequested()
    signal reassignRequested()

    implicitHeight: column.implicitHeight + 2 * Theme.spacingLarge
    radius: Theme.cornerExtraSmall
    color: Theme.cardColor
    border.width: Theme.outlineWidth
    border.color: Theme.highContrast ? Theme.outline : Theme.outlineVariant
    Accessible.role: Accessible.Grouping
    Accessible.name: card.practitionerName

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: Theme.spacingLarge
        spacing: Theme.spacingXSmall

        Label {
            objectName: card.objectName + "-name"
            Layout.fillWidth: true
            text: card.practitionerName
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: Theme.titleMedium
            color: Theme.onSurface
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        Label {
            objectName: card.objectName + "-nucc"
            Layout.fillWidth: true
            text: card.nuccDisplay
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: Theme.bodySmall
            color: Theme.onSurfaceVariant
        }
        Label {
            objectName: card.objectName + "-id"
            Layout.fillWidth: true
            text: qsTr("Assignment ID: %1").arg(card.assignmentId)
            textFormat: Text.PlainText
            wrapMode: Text.WrapAnywhere
            font: Theme.bodyMedium
            color: Theme.onSurface
        }
        Label {
            objectName: card.objectName + "-role"
            Layout.fillWidth: true
            text: qsTr("Role ID: %1").arg(card.practitionerRoleId)
            textFormat: Text.PlainText
            wrapMode: Text.WrapAnywhere
            font: Theme.bodyMedium
            color: Theme.onSurface
        }
        Label {
            objectName: card.objectName + "-mode"
            Layout.fillWidth: true
            text: qsTr("Access mode: %1").arg(card.accessMode)
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: Theme.bodyMedium
            color: Theme.onSurface
        }
        Label {
            objectName: card.objectName + "-cutoff"
            Layout.fillWidth: true
            visible: card.cutoffText.length > 0
            text: qsTr("Cutoff: %1").arg(card.cutoffText)
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: Theme.bodyMedium
            color: Theme.onSurface
        }
        Label {
            objectName: card.objectName + "-assigned"
            Layout.fillWidth: true
            visible: card.assignedText.length > 0
            text: qsTr("Assigned: %1").arg(card.assignedText)
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: Theme.bodyMedium
            color: Theme.onSurface
        }
        Label {
            objectName: card.objectName + "-reason"
            Layout.fillWidth: true
            visible: card.reasonText.length > 0
            text: qsTr("Reason: %1").arg(card.reasonText)
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: Theme.bodyMedium
            color: Theme.onSurface
        }
        Flow {
            Layout.fillWidth: true
            Layout.topMargin: Theme.spacingSmall
            spacing: Theme.spacingSmall

            ProgressIndicator {
                objectName: card.objectName + "-unrestrictProgress"
                visible: card.busy && card.restricted
                size: 24
                name: qsTr("Restoring full access")
            }
            OutlinedButton {
                id: unrestrictButton
                objectName: card.objectName + "-unrestrict"
                visible: card.restricted
                enabled: !card.busy
                // The ring beside it stands for the icon while it runs.
                iconName: card.busy ? "" : "lock_open"
                text: qsTr("Unrestrict")
                onClicked: card.unrestrictRequested()
                onActiveFocusChanged: card.noteFocusLoss(unrestrictButton)
            }
            OutlinedButton {
                id: restrictButton
                objectName: card.objectName + "-restrict"
                visible: !card.restricted
                enabled: !card.busy
                iconName: "lock"
                text: qsTr("Restrict")
                onClicked: card.restrictRequested()
                onActiveFocusChanged: card.noteFocusLoss(restrictButton)
            }
            OutlinedButton {
                id: reassignButton
                objectName: card.objectName + "-reassign"
                enabled: !card.busy
                iconName: "swap_horiz"
                text: qsTr("Reassign")
                onClicked: card.reassignRequested()
                onActiveFocusChanged: card.noteFocusLoss(reassignButton)
            }
        }
    }
}
