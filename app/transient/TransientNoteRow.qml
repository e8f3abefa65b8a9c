pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui

// One note of the list: its template, its live countdown to deletion and
// when it was made. Pressing it (click, Return, Enter or Space) opens the
// note; the arrow keys move to the note above or below.
Rectangle {
    id: row

    required property int index
    required property string title
    required property string countdownText
    required property bool countdownExpired
    required property bool countdownWarning
    required property string createdText

    readonly property string expiresLine: qsTr("Expires in %1").arg(row.countdownText)
    readonly property string createdLine: qsTr("Created %1").arg(row.createdText)

    signal clicked()
    // The arrow keys: -1 for the note above, 1 for the one below.
    signal moveRequested(int step)

    implicitHeight: press.implicitHeight
    // Focus given to the row (the arrow keys) goes to its button.
    onActiveFocusChanged: {
        if (row.activeFocus)
            press.forceActiveFocus(Qt.TabFocusReason)
    }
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
                row.clicked()
        }

        objectName: row.objectName + "Button"
        anchors.left: parent.left
        anchors.right: parent.right
        focusPolicy: Qt.StrongFocus
        hoverEnabled: true
        padding: Theme.spacingMedium
        Accessible.role: Accessible.Button
        Accessible.name: row.title + ", " + row.expiresLine + ", " + row.createdLine
        Accessible.onPressAction: press.activate()
        Keys.onReturnPressed: press.activate()
        Keys.onEnterPressed: press.activate()
        Keys.onUpPressed: row.moveRequested(-1)
        Keys.onDownPressed: row.moveRequested(1)
        onClicked: row.clicked()

        contentItem: RowLayout {
            spacing: Theme.spacingMedium

            AppIcon {
                Layout.alignment: Qt.AlignVCenter
                name: "note"
                color: Theme.primary
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: Theme.spacingXXSmall

                Label {
                    objectName: row.objectName + "Title"
                    Layout.fillWidth: true
                    text: row.title
                    textFormat: Text.PlainText
                    font: Theme.bodyMediumEmphasized
                    color: Theme.onSurface
                    wrapMode: Text.Wrap
                }
                Label {
                    objectName: row.objectName + "Expires"
                    readonly property bool emphasised: row.countdownExpired || row.countdownWarning
                    Layout.fillWidth: true
                    text: row.expiresLine
                    textFormat: Text.PlainText
                    font: Qt.font({
                        family: Theme.bodySmall.family,
                        pixelSize: Theme.bodySmall.pixelSize,
                        weight: emphasised ? Font.DemiBold : Theme.bodySmall.weight
                    })
                    color: row.countdownExpired ? Theme.error
                                                : row.countdownWarning ? Theme.cautionForeground
                                                                       : Theme.onSurfaceVariant
                    wrapMode: Text.Wrap
                }
                Label {
                    objectName: row.objectName + "Created"
                    Layout.fillWidth: true
                    text: row.createdLine
                    textFormat: Text.PlainText
                    font: Theme.bodySmall
                    color: Theme.onSurfaceVariant
                    wrapMode: Text.Wrap
                }
            }
            AppIcon {
                Layout.alignment: Qt.AlignVCenter
                name: "chevron_right"
                color: Theme.onSurfaceVariant
            }
        }
    }

    FocusRing {
        target: row
        shown: press.visualFocus
        controlRadius: row.radius
    }
}
