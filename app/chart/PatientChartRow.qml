import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui

// One line of a chart list (an encounter, a note): its title, what
// identifies it and its status, read out as one name and reachable with Tab
// so a keyboard user can go through the list. A row that opens something is
// a button: a click, Return, Enter, Space or the screen reader's press. A plain item, not a control:
// a control puts its own accessible role back once a screen reader
// connects, and this row is a list item, not a pane.
Item {
    id: row

    // A map with "title", "detail", "status" and "accessibleName".
    required property var modelData
    property bool activatable: false

    signal activated()

    implicitWidth: content.implicitWidth + 2 * Theme.spacingMedium
    implicitHeight: content.implicitHeight + 2 * Theme.spacingMedium
    activeFocusOnTab: true

    Accessible.role: row.activatable ? Accessible.Button : Accessible.ListItem
    Accessible.name: row.modelData.accessibleName
    Accessible.focusable: true
    Accessible.focused: row.activeFocus
    Accessible.onPressAction: if (row.activatable) row.activated()

    Keys.onPressed: event => {
        if (row.activatable && (event.key === Qt.Key_Return || event.key === Qt.Key_Enter
                                || event.key === Qt.Key_Space)) {
            event.accepted = true
            row.activated()
        }
    }

    TapHandler {
        enabled: row.activatable
        onTapped: row.activated()
    }

    HoverHandler {
        enabled: row.activatable
        cursorShape: Qt.PointingHandCursor
    }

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
