import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui

// One card of the About screen: a heading, then what the card holds.
Rectangle {
    id: card

    property string title
    property real padding: Theme.spacingLarge
    default property alias content: column.data

    implicitHeight: column.implicitHeight + 2 * padding
    radius: Theme.cornerExtraSmall * 3
    color: Theme.cardColor
    border.width: Theme.outlineWidth
    border.color: Theme.highContrast ? Theme.outline : Theme.outlineVariant

    ColumnLayout {
        id: column

        anchors.fill: parent
        anchors.margins: card.padding
        spacing: Theme.spacingSmall

        Label {
            objectName: card.objectName + "Title"
            Layout.fillWidth: true
            visible: card.title.length > 0
            text: card.title
            wrapMode: Text.Wrap
            font: Theme.titleMedium
            color: Theme.onSurface
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
    }
}
