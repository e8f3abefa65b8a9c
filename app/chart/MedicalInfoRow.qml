import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui

// The one row of a section that has nothing to list: what the section holds
// in small grey type and the sentence beneath it, read out as one.
Item {
    id: row

    required property string label
    required property string message
    // In a long list that makes only the rows in sight, the rows that only
    // say a section is empty are read, not stopped at.
    property bool tabStop: true

    implicitWidth: layout.implicitWidth
    implicitHeight: layout.implicitHeight + 2 * Theme.spacingXSmall
    activeFocusOnTab: row.tabStop

    Accessible.role: Accessible.ListItem
    Accessible.name: row.label + ", " + row.message
    Accessible.focusable: row.tabStop
    Accessible.focused: row.activeFocus

    RowLayout {
        id: layout

        y: Theme.spacingXSmall
        width: row.width
        spacing: Theme.spacingSmall

        AppIcon {
            name: "info"
            Layout.alignment: Qt.AlignTop
            color: Theme.onSurfaceVariant
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 0

            Label {
                Layout.fillWidth: true
                text: row.label
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: Theme.labelMedium
                color: Theme.onSurfaceVariant
            }
            Label {
                objectName: "medicalInfoMessage"
                Layout.fillWidth: true
                text: row.message
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: Theme.bodyMedium
                color: Theme.onSurface
            }
        }
    }

    FocusRing {
        target: row
        shown: row.activeFocus
        controlRadius: Theme.cornerExtraSmall
    }
}
