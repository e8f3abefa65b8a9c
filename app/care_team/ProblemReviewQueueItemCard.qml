pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui
import NolderParvex.CareTeam

// One queue item of the list: pressing it opens the item. Its texts come
// from the list model's row.
Rectangle {
    id: card

    required property string displayLabel
    required property string conditionCode
    required property string severity
    required property string createdText
    required property string deferredUntilText
    required property string statusUpper
    required property string statusTone
    required property string firstReasonCode

    readonly property var lines: {
        const shown = []
        if (card.conditionCode.length > 0)
            shown.push(qsTr("Code: %1").arg(card.conditionCode))
        shown.push(qsTr("Severity: %1").arg(card.severity))
        shown.push(qsTr("Created: %1").arg(card.createdText))
        if (card.deferredUntilText.length > 0)
            shown.push(qsTr("Deferred until: %1").arg(card.deferredUntilText))
        return shown
    }

    signal clicked()

    function spokenName() {
        const parts = [card.displayLabel]
        for (let i = 0; i < card.lines.length; ++i)
            parts.push(card.lines[i])
        parts.push(qsTr("Status: %1").arg(card.statusUpper))
        if (card.firstReasonCode.length > 0)
            parts.push(card.firstReasonCode)
        return parts.join(", ")
    }

    implicitHeight: press.implicitHeight
    radius: Theme.cornerExtraSmall
    color: Theme.cardColor
    border.width: Theme.outlineWidth
    border.color: Theme.highContrast ? Theme.outline : Theme.outlineVariant

    // The state layer of the card.
    Rectangle {
        anchors.fill: parent
        radius: parent.radius
        color: Theme.onSurface
        opacity: press.down ? 0.12 : press.hovered ? 0.08 : 0
    }

    AbstractButton {
        id: press

        function activate() {
            if (press.enabled)
                card.clicked()
        }

        objectName: card.objectName + "Button"
        anchors.left: parent.left
        anchors.right: parent.right
        focusPolicy: Qt.StrongFocus
        hoverEnabled: true
        padding: Theme.spacingMedium
        Accessible.role: Accessible.Button
        Accessible.name: card.spokenName()
        Accessible.onPressAction: press.activate()
        Keys.onReturnPressed: press.activate()
        Keys.onEnterPressed: press.activate()
        onClicked: card.clicked()

        contentItem: RowLayout {
            spacing: Theme.spacingMedium

            AppIcon {
                objectName: card.objectName + "Icon"
                Layout.alignment: Qt.AlignTop
                name: "medical_information"
                color: ProblemReviewTones.color(card.statusTone)
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: Theme.spacingXXSmall

                Label {
                    objectName: card.objectName + "Title"
                    Layout.fillWidth: true
                    text: card.displayLabel
                    textFormat: Text.PlainText
                    font: Theme.bodyMediumEmphasized
                    color: Theme.onSurface
                    wrapMode: Text.Wrap
                }
                Repeater {
                    model: card.lines

                    Label {
                        required property int index
                        required property string modelData

                        objectName: card.objectName + "Line" + index
                        Layout.fillWidth: true
                        text: modelData
                        textFormat: Text.PlainText
                        font: Theme.bodySmall
                        color: Theme.onSurfaceVariant
                        wrapMode: Text.Wrap
                    }
                }
            }
            ColumnLayout {
                Layout.alignment: Qt.AlignTop | Qt.AlignRight
                spacing: Theme.spacingXSmall

                ProblemReviewStatusPill {
                    objectName: card.objectName + "Status"
                    Layout.alignment: Qt.AlignRight
                    tone: card.statusTone
                    text: card.statusUpper
                }
                Label {
                    objectName: card.objectName + "Reason"
                    Layout.alignment: Qt.AlignRight
                    Layout.maximumWidth: Math.max(80, card.width / 3)
                    visible: card.firstReasonCode.length > 0
                    text: card.firstReasonCode
                    textFormat: Text.PlainText
                    horizontalAlignment: Text.AlignRight
                    font: Theme.bodySmall
                    color: Theme.onSurfaceVariant
                    // A code has no spaces: on a narrow card it breaks anywhere rather than being cut.
                    wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                }
            }
        }
    }

    FocusRing {
        target: card
        shown: press.visualFocus
        controlRadius: card.radius
    }
}
