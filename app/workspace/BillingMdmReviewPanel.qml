pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui
import NolderParvex.Workspace

// Choosing and confirming the medical decision making level of the note.
// Empty when the draft offers no MDM statement.
ColumnLayout {
    id: panel

    // The CanonicalSignOffController.
    property QtObject signOff: null
    // The section's CanonicalBillingReviewController.
    property QtObject billing: null
    property bool canDraft: false
    property bool referenceAvailable: false

    // The level was saved and nothing unsaved is left.
    signal confirmed()

    objectName: "billing-mdm-panel"
    visible: mdm.shown
    spacing: Theme.spacingSmall

    BillingMdmReviewModel {
        id: mdm

        signOff: panel.signOff
        billing: panel.billing
        canDraft: panel.canDraft
        referenceAvailable: panel.referenceAvailable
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
        objectName: "billing-mdm-warning"
        visible: text.length > 0
        text: mdm.warning
        color: Theme.error
    }
    Line {
        text: qsTr("MDM complexity level")
        font: Theme.titleSmall
        Accessible.role: Accessible.Heading
    }
    Line {
        objectName: "billing-mdm-unavailable"
        visible: !panel.referenceAvailable
        text: qsTr("MDM confirmation is unavailable for this date of service because the required CPT reference is unavailable.")
        font.bold: true
        // A live region: announced as it appears.
        Accessible.role: Accessible.Notification
    }
    Flow {
        Layout.fillWidth: true
        spacing: Theme.spacingSmall

        Repeater {
            model: mdm.options

            ChoiceChip {
                id: chip

                required property var modelData

                objectName: "billing-mdm-level-" + chip.modelData.level
                text: chip.modelData.label
                selected: chip.modelData.selected
                enabled: mdm.editable && panel.referenceAvailable
                // Choosing the chosen level again leaves it chosen.
                onClicked: {
                    if (!chip.selected)
                        mdm.select(chip.modelData.level)
                }
            }
        }
    }
    Line {
        visible: mdm.selectedLevel.length > 0
        text: qsTr("Statement for the note")
        font: Theme.labelLarge
        color: Theme.onSurfaceVariant
    }
    Line {
        objectName: "billing-mdm-statement"
        visible: mdm.selectedLevel.length > 0
        text: mdm.statement
    }
    Line {
        objectName: "billing-mdm-code"
        visible: text.length > 0
        text: mdm.code
    }
    Line {
        objectName: "billing-mdm-status"
        text: mdm.status
        color: Theme.onSurfaceVariant
        Accessible.role: Accessible.Notification
    }
    Flow {
        Layout.fillWidth: true
        spacing: Theme.spacingSmall

        FilledButton {
            objectName: "billing-mdm-confirm"
            text: mdm.confirmLabel
            enabled: mdm.confirmEnabled
            onClicked: mdm.confirm()
        }
        OutlinedButton {
            objectName: "billing-mdm-discard"
            visible: mdm.showsDiscard
            text: qsTr("Discard unsaved selection")
            enabled: mdm.editable
            onClicked: mdm.discard()
        }
        TextButton {
            objectName: "billing-mdm-omit"
            visible: mdm.showsOmit
            text: qsTr("Omit MDM statement")
            enabled: mdm.omitEnabled
            onClicked: mdm.omit()
        }
    }
}
