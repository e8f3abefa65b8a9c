import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui

// One destination of the navigation drawer: an icon and its text on a full
// row. Tab and the arrow keys reach it; Return, Enter and Space press it, as
// does the screen reader's press action.
ItemDelegate {
    id: entry

    // A Material icon name, drawn before the text.
    property string iconName: ""

    function press() {
        if (entry.enabled)
            entry.clicked()
    }

    function moveFocus(forward) {
        const next = entry.nextItemInFocusChain(forward)
        if (next)
            next.forceActiveFocus(forward ? Qt.TabFocusReason : Qt.BacktabFocusReason)
    }

    focusPolicy: Qt.StrongFocus
    implicitHeight: Math.max(48, implicitContentHeight + topPadding + bottomPadding)
    leftPadding: Theme.spacingLarge
    rightPadding: Theme.spacingLarge
    spacing: Theme.spacingMedium

    // A button to a screen reader: it is pressed to go somewhere.
    Accessible.role: Accessible.Button
    Accessible.name: text
    Accessible.onPressAction: entry.press()
    Keys.onReturnPressed: entry.press()
    Keys.onEnterPressed: entry.press()
    Keys.onDownPressed: entry.moveFocus(true)
    Keys.onUpPressed: entry.moveFocus(false)

    background: Rectangle {
        color: Theme.onSurface
        opacity: entry.down ? 0.12 : entry.hovered || entry.visualFocus ? 0.08 : 0

        Rectangle {
            anchors.fill: parent
            color: "transparent"
            border.width: 2
            border.color: Theme.primary
            visible: entry.visualFocus
        }
    }

    contentItem: RowLayout {
        spacing: entry.spacing

        AppIcon {
            Layout.alignment: Qt.AlignVCenter
            name: entry.iconName
            size: Theme.iconSize
            color: Theme.onSurfaceVariant
        }
        Text {
            Layout.fillWidth: true
            verticalAlignment: Text.AlignVCenter
            // Shown as written: "&" is no shortcut marker here.
            textFormat: Text.PlainText
            text: entry.text
            font: Theme.labelLarge
            color: Theme.onSurface
            elide: Text.ElideRight
            // The entry says it.
            Accessible.ignored: true
        }
    }
}
