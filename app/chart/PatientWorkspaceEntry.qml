import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui

// An entry of the chart that opens the patient's notes workspace on one of
// its tabs: icon, title, what it offers and a forward arrow, read out as one
// button and pressed with a click, Return, Enter, Space or the screen
// reader's press.
Item {
    id: entry

    required property string iconName
    required property string title
    required property string subtitle

    signal activated()

    implicitWidth: content.implicitWidth + 2 * Theme.spacingMedium
    implicitHeight: content.implicitHeight + 2 * Theme.spacingMedium
    activeFocusOnTab: true

    Accessible.role: Accessible.Button
    Accessible.name: entry.title
    Accessible.description: entry.subtitle
    Accessible.focusable: true
    Accessible.focused: entry.activeFocus
    Accessible.onPressAction: entry.activated()

    Keys.onPressed: event => {
        if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space) {
            event.accepted = true
            entry.activated()
        }
    }

    TapHandler {
        onTapped: entry.activated()
    }

    HoverHandler {
        cursorShape: Qt.PointingHandCursor
    }

    Rectangle {
        anchors.fill: parent
        color: Theme.surfaceVariant
        radius: Theme.cornerExtraSmall

        FocusRing {
            target: parent
            shown: entry.activeFocus
            controlRadius: Theme.cornerExtraSmall
        }
    }

    RowLayout {
        id: content

        anchors.fill: parent
        anchors.margins: Theme.spacingMedium
        spacing: Theme.spacingMedium

        AppIcon {
            name: entry.iconName
            color: Theme.onSurfaceVariant
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: Theme.spacingXXSmall

            Label {
                Layout.fillWidth: true
                text: entry.title
                font: Theme.titleSmall
                color: Theme.onSurfaceVariant
                wrapMode: Text.Wrap
                Accessible.ignored: true
            }
            Label {
                Layout.fillWidth: true
                text: entry.subtitle
                font: Theme.bodyMedium
                color: Theme.onSurfaceVariant
                wrapMode: Text.Wrap
                Accessible.ignored: true
            }
        }

        AppIcon {
            name: "arrow_forward"
            color: Theme.onSurfaceVariant
        }
    }
}
