import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui

// A collapsible card of the chart: a header that opens and closes it (a
// click, Return, Enter, Space or the screen reader's press) and its rows.
// The expansion it starts from lives in the chart; every change is handed
// back through `toggled` so that the chart keeps it across rebuilds.
Item {
    id: card

    property string title: ""
    // The chart's key of the section ("problemList"); also names the card.
    property string sectionKey: ""
    property bool expanded: false
    // The smaller cards inside another card.
    property bool compact: false
    // Whether the card has rows to show; without, "No data available".
    property bool hasRows: true
    default property alias content: body.data

    signal toggled(bool expanded)

    function toggle() {
        card.expanded = !card.expanded
        card.toggled(card.expanded)
    }

    objectName: sectionKey + "Card"
    implicitWidth: frame.implicitWidth + 2 * horizontalMargin
    implicitHeight: frame.implicitHeight + 2 * verticalMargin

    readonly property int horizontalMargin: compact ? 0 : 8
    readonly property int verticalMargin: compact ? 2 : 4

    Rectangle {
        id: frame

        x: card.horizontalMargin
        y: card.verticalMargin
        width: card.width - 2 * card.horizontalMargin
        implicitWidth: layout.implicitWidth
        implicitHeight: layout.implicitHeight
        height: implicitHeight
        radius: Theme.cornerExtraSmall
        color: card.compact ? Theme.surface : Theme.cardColor
        border.color: Theme.outlineVariant
        border.width: Theme.outlineWidth

        ColumnLayout {
            id: layout

            width: parent.width
            spacing: 0

            Item {
                id: header

                objectName: card.sectionKey + "CardHeader"
                Layout.fillWidth: true
                implicitHeight: Math.max(headerRow.implicitHeight + 2 * Theme.spacingSmall, 48)
                activeFocusOnTab: true

                Accessible.role: Accessible.Button
                Accessible.name: card.title + (card.expanded ? qsTr(" expanded") : qsTr(" collapsed"))
                Accessible.focusable: true
                Accessible.focused: header.activeFocus
                Accessible.onPressAction: card.toggle()

                Keys.onPressed: event => {
                    if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter
                            || event.key === Qt.Key_Space) {
                        event.accepted = true
                        card.toggle()
                    }
                }

                TapHandler {
                    onTapped: card.toggle()
                }

                HoverHandler {
                    cursorShape: Qt.PointingHandCursor
                }

                RowLayout {
                    id: headerRow

                    anchors.verticalCenter: parent.verticalCenter
                    x: Theme.spacingMedium
                    width: parent.width - 2 * Theme.spacingMedium
                    spacing: Theme.spacingSmall

                    Label {
                        objectName: card.sectionKey + "CardTitle"
                        Layout.fillWidth: true
                        text: card.title
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font.pixelSize: Math.round((card.compact ? 14 : 16) * Theme.textScale)
                        font.bold: true
                        color: card.compact ? Theme.onSurfaceVariant : Theme.primary
                        Accessible.ignored: true
                    }

                    AppIcon {
                        name: "expand_more"
                        rotation: card.expanded ? 180 : 0
                    }
                }

                FocusRing {
                    target: header
                    shown: header.activeFocus
                    controlRadius: Theme.cornerExtraSmall
                }
            }

            ColumnLayout {
                id: body

                objectName: card.sectionKey + "CardBody"
                visible: card.expanded
                Layout.fillWidth: true
                Layout.leftMargin: card.compact ? Theme.spacingSmall : Theme.spacingMedium
                Layout.rightMargin: card.compact ? Theme.spacingSmall : Theme.spacingMedium
                Layout.bottomMargin: Theme.spacingSmall
                spacing: Theme.spacingXSmall

                Label {
                    objectName: card.sectionKey + "CardNoData"
                    visible: !card.hasRows
                    Layout.fillWidth: true
                    text: qsTr("No data available")
                    textFormat: Text.PlainText
                    font: Qt.font({
                        family: Theme.bodyMedium.family,
                        pixelSize: Theme.bodyMedium.pixelSize,
                        italic: true
                    })
                    color: Theme.onSurfaceVariant
                }
            }
        }
    }
}
