import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui

// One line of a chart list (an encounter, a note): its title, what
// identifies it and its status, read out as one name and reachable with Tab
// so a keyboard user can go through the list. A plain item, not a control:
// a control puts its own accessible role back once a screen reader
// connects, and this row is a list item, not a pane.
Item {
    id: row

    // A map with "title", "detail", "status" and "accessibleName".
    required property var modelData

    implicitWidth: content.implicitWidth + 2 * Theme.spacingMedium
    implicitHeight: content.implicitHeight + 2 * Theme.spacingMedium
    activeFocusOnTab: true

    Accessible.role: Accessible.ListItem
    Accessible.name: row.modelData.accessibleName
    Accessible.focusable: true
    Accessible.focused: row.activeFocus

    Rectangle {
        anchors.fill: parent
        color: Theme.surfaceVariant
        radius: Theme.cornerExtraSmall

        FocusRing {
            target: parent
            shown: row.activeFocus
            controlRadius: Theme.cornerExtraSmall
        }
    }

    RowLayout {
        id: content

        anchors.fill: parent
        anchors.margins: Theme.spacingMedium
        spacing: Theme.spacingMedium

        ColumnLayout {
            Layout.fillWidth: true
            spacing: Theme.spacingXXSmall

            Label {
                objectName: "chartRowTitle"
                Layout.fillWidth: true
                text: row.modelData.title
                font: Theme.titleSmall
                color: Theme.onSurfaceVariant
                wrapMode: Text.Wrap
                Accessible.ignored: true
            }
            Label {
                objectName: "chartRowDetail"
                Layout.fillWidth: true
                visible: text.length > 0
                text: row.modelData.detail
                font: Theme.bodyMedium
                color: Theme.onSurfaceVariant
                wrapMode: Text.Wrap
                Accessible.ignored: true
            }
        }

        Label {
            objectName: "chartRowStatus"
            Layout.alignment: Qt.AlignTop
            visible: text.length > 0
            text: row.modelData.status
            font: Theme.labelLarge
            color: Theme.onSurfaceVariant
            Accessible.ignored: true
        }
    }
}
