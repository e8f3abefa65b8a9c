import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui

// One unfinished ambient encounter as a row that is a button: the patient,
// the encounter, and where its note stands. Pressing it reopens the encounter.
Button {
    id: row

    required property string patientLine
    required property string encounterLine
    required property string stateText
    required property string stateIcon
    required property bool needsAttention
    required property string accessibleName

    readonly property color stateColor: needsAttention ? Theme.error : Theme.primary

    function press() {
        if (row.enabled)
            row.clicked()
    }

    text: patientLine
    padding: Theme.spacingMedium
    topInset: 0
    bottomInset: 0
    focusPolicy: Qt.StrongFocus
    hoverEnabled: true

    Accessible.role: Accessible.Button
    Accessible.name: accessibleName
    Accessible.onPressAction: row.press()
    Keys.onReturnPressed: row.press()
    Keys.onEnterPressed: row.press()

    background: Rectangle {
        radius: Theme.cornerExtraSmall * 3
        color: Theme.cardColor
        border.width: 1
        border.color: row.needsAttention ? Theme.error : Theme.outline

        // The state layer: the accent laid thinly over the row.
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: Theme.primary
            opacity: !row.enabled ? 0 : row.down ? 0.12 : row.hovered ? 0.06 : 0
        }
    }

    contentItem: RowLayout {
        spacing: Theme.spacingMedium

        ColumnLayout {
            Layout.fillWidth: true
            spacing: Theme.spacingXSmall

            Label {
                objectName: "attemptPatient"
                Layout.fillWidth: true
                elide: Text.ElideRight
                textFormat: Text.PlainText
                font.family: Theme.titleMedium.family
                font.pixelSize: Theme.titleMedium.pixelSize
                font.weight: Font.Bold
                color: Theme.onSurface
                text: row.patientLine
                Accessible.ignored: true
            }
            Label {
                objectName: "attemptEncounter"
                Layout.fillWidth: true
                visible: text.length > 0
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
                font: Theme.bodyMedium
                color: Theme.onSurfaceVariant
                text: row.encounterLine
                Accessible.ignored: true
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: Theme.spacingSmall

                AppIcon {
                    objectName: "attemptStateIcon"
                    Layout.alignment: Qt.AlignTop
                    name: row.stateIcon
                    size: Theme.iconSizeSmall
                    color: row.stateColor
                }
                Label {
                    objectName: "attemptState"
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    textFormat: Text.PlainText
                    font: Theme.labelLarge
                    color: row.stateColor
                    text: row.stateText
                    Accessible.ignored: true
                }
            }
        }
        AppIcon {
            Layout.alignment: Qt.AlignVCenter
            name: "arrow_forward"
            size: Theme.iconSize
            color: Theme.onSurfaceVariant
        }
    }

    FocusRing {
        target: row
        shown: row.visualFocus
        controlRadius: Theme.cornerExtraSmall * 3
    }
}
