pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui
import NolderParvex.Workspace

// Entering and confirming the clinician's qualifying time for one service
// family. Empty when the draft offers no time statement.
ColumnLayout {
    id: panel

    // The CanonicalSignOffController.
    property QtObject signOff: null
    // The section's CanonicalBillingReviewController.
    property QtObject billing: null
    property string serviceFamily: ""
    property bool canDraft: false

    // The time was saved and nothing unsaved is left.
    signal confirmed()

    objectName: "billing-time-panel"
    visible: time.shown
    spacing: Theme.spacingSmall

    BillingTimeReviewModel {
        id: time

        signOff: panel.signOff
        billing: panel.billing
        serviceFamily: panel.serviceFamily
        canDraft: panel.canDraft
        onConfirmed: panel.confirmed()
    }

    component Line: Label {
        Layout.fillWidth: true
        textFormat: Text.PlainText
        font: Theme.bodyMedium
        color: Theme.onSurface
        wrapMode: Text.Wrap
        Accessible.name: text
    }

    Line {
        objectName: "billing-time-warning"
        visible: text.length > 0
        text: time.warning
        color: Theme.error
    }
    LabelledTextField {
        id: minutes

        objectName: "billing-time-minutes"
        Layout.fillWidth: true
        label: qsTr("Total qualifying time, minutes")
        text: time.minutes
        onTextEdited: value => time.edit(value)
    }
    Binding {
        target: minutes.field
        property: "inputMethodHints"
        value: Qt.ImhDigitsOnly
    }
    Binding {
        target: minutes.field
        property: "readOnly"
        value: !time.editable
    }
    Line {
        objectName: "billing-time-minutes-error"
        visible: text.length > 0
        text: time.minutesError
        font: Theme.bodySmall
        color: Theme.error
        Accessible.role: Accessible.AlertMessage
    }
    Line {
        objectName: "billing-time-estimate"
        text: time.estimate
        color: Theme.onSurfaceVariant
    }
    Line {
        text: qsTr("I confirm this is my actual qualifying E/M time on the encounter date.")
    }
    FilledButton {
        objectName: "billing-time-confirmed"
        text: time.confirmLabel
        enabled: time.confirmEnabled
        onClicked: time.confirm()
    }
    Line {
        visible: time.statement.length > 0
        text: qsTr("Statement for the note")
        font: Theme.labelLarge
        color: Theme.onSurfaceVariant
    }
    Line {
        objectName: "billing-time-statement"
        visible: text.length > 0
        text: time.statement
    }
    Line {
        objectName: "billing-time-status"
        text: time.status
        color: Theme.onSurfaceVariant
        Accessible.role: Accessible.Notification
    }
    Flow {
        Layout.fillWidth: true
        spacing: Theme.spacingSmall

        OutlinedButton {
            objectName: "billing-time-discard"
            visible: time.showsDiscard
            text: qsTr("Discard unsaved time input")
            enabled: time.editable
            onClicked: time.discard()
        }
        TextButton {
            objectName: "billing-time-omit"
            visible: time.showsOmit
            text: qsTr("Omit time statement")
            enabled: time.confirmEnabled
            onClicked: time.omit()
        }
    }
    ExpandableTile {
        objectName: "billing-time-explanation"
        Layout.fillWidth: true
        title: qsTr("Which time counts?")

        Line {
            text: qsTr("Count your qualifying work for this service family on the encounter date, including qualifying work before and after patient contact. Exclude separately reported services and other staff’s time. Audio duration alone does not verify qualifying time.")
        }
    }
}
