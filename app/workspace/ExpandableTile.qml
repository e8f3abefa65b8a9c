import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui

// A titled section that opens and closes under its header. The header is
// one focusable control: Tab reaches it, Return, Enter and Space toggle it,
// and a screen reader hears its title and whether it is expanded. The body's items follow the header in the focus order.
Item {
    id: tile

    property string title
    // Below the title when set; a screen reader hears it after the title.
    property string subtitle: ""
    // A short mark before the title (a step number) when set.
    property string badge: ""
    property bool expanded: false
    property font titleFont: Theme.titleSmall
    default property alias content: body.data

    // The user opened (true) or closed the tile.
    signal toggled(bool expanded)

    function toggle() {
        tile.expanded = !tile.expanded
        tile.toggled(tile.expanded)
    }

    // The keyboard to the header, where it says how the section stands.
    function focusHeader() {
        KeyboardFocus.moveTo(header)
    }

    implicitWidth: column.implicitWidth
    implicitHeight: column.implicitHeight

    // The column sits in a plain item, as does the body's: Qt 6.4 loses the
    // updates of a layout nested straight in another layout, so a tile placed
    // in a layout, or contents that change while it is closed, would stay
    // stacked when it opens.
    ColumnLayout {
        id: column

        width: parent.width
        spacing: 0

        Item {
            id: header

            objectName: tile.objectName.length > 0 ? tile.objectName + "Header" : ""
            Layout.fillWidth: true
            implicitHeight: Math.max(48, headerRow.implicitHeight + 2 * Theme.spacingSmall)
            activeFocusOnTab: true

            Accessible.role: Accessible.Button
            Accessible.name: tile.subtitle.length > 0 ? tile.title + ", " + tile.subtitle : tile.title
            // Qt 6.4 has no expanded state to report: the description says it.
            Accessible.description: tile.expanded ? qsTr("Expanded") : qsTr("Collapsed")
            Accessible.focusable: true
            Accessible.focused: header.activeFocus
            Accessible.onPressAction: tile.toggle()
            Keys.onReturnPressed: tile.toggle()
            Keys.onEnterPressed: tile.toggle()
            Keys.onSpacePressed: tile.toggle()

            TapHandler {
                onTapped: {
                    header.forceActiveFocus(Qt.MouseFocusReason)
                    tile.toggle()
                }
            }
            Rectangle {
                anchors.fill: parent
                radius: Theme.cornerExtraSmall
                color: Theme.onSurface
                opacity: hover.hovered ? 0.08 : 0
                HoverHandler {
                    id: hover
                }
            }
            FocusRing {
                target: header
                shown: header.activeFocus
                controlRadius: Theme.cornerExtraSmall
            }
            RowLayout {
                id: headerRow

                anchors.fill: parent
                anchors.leftMargin: Theme.spacingSmall
                anchors.rightMargin: Theme.spacingSmall
                spacing: Theme.spacingSmall

                Rectangle {
                    visible: tile.badge.length > 0
                    implicitWidth: Math.max(24, badgeText.implicitWidth + Theme.spacingSmall)
                    implicitHeight: 24
                    radius: height / 2
                    color: Theme.primary
                    Accessible.ignored: true

                    Label {
                        id: badgeText

                        anchors.centerIn: parent
                        text: tile.badge
                        textFormat: Text.PlainText
                        font: Theme.labelMedium
                        color: Theme.onPrimary
                        Accessible.ignored: true
                    }
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 0

                    Label {
                        Layout.fillWidth: true
                        text: tile.title
                        textFormat: Text.PlainText
                        font: tile.titleFont
                        color: Theme.onSurface
                        wrapMode: Text.Wrap
                        Accessible.ignored: true
                    }
                    Label {
                        objectName: tile.objectName.length > 0 ? tile.objectName + "Subtitle" : ""
                        Layout.fillWidth: true
                        visible: tile.subtitle.length > 0
                        text: tile.subtitle
                        textFormat: Text.PlainText
                        font: Theme.bodySmall
                        color: Theme.onSurfaceVariant
                        wrapMode: Text.Wrap
                        Accessible.ignored: true
                    }
                }
                // A chevron: right when closed, down when open.
                Label {
                    text: "\u203A"
                    font: Theme.titleLarge
                    color: Theme.onSurfaceVariant
                    rotation: tile.expanded ? 90 : 0
                    Accessible.ignored: true
                }
            }
        }

        Item {
            Layout.fillWidth: true
            Layout.leftMargin: Theme.spacingMedium
            Layout.rightMargin: Theme.spacingSmall
            Layout.bottomMargin: Theme.spacingSmall
            visible: tile.expanded
            implicitWidth: body.implicitWidth
            implicitHeight: body.implicitHeight

            ColumnLayout {
                id: body

                objectName: tile.objectName.length > 0 ? tile.objectName + "Body" : ""
                width: parent.width
                spacing: Theme.spacingSmall
            }
        }
    }
}
