import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui

// One line of a chart list (an encounter, a note): its title, what
// identifies it and its status, read out as one name and reachable with Tab
// so a keyboard user can go through the list.
Control {
    id: row

    // A map with "title", "detail", "status" and "accessibleName".
    required property var modelData

    focusPolicy: Qt.TabFocus
    padding: Theme.spacingMedium

    Accessible.role: Accessible.ListItem
    Accessible.name: row.modelData.accessibleName
    Accessible.focusable: true

    background: Rectangle {
        color: Theme.surfaceVariant
        radius: Theme.cornerExtraSmall

        FocusRing {
            target: parent
            shown: row.visualFocus
            controlRadius: Theme.cornerExtraSmall
        }
    }

    contentItem: RowLayout {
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
