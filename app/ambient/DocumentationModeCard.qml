import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui

// One way to document an encounter, as a card that is a button: its icon,
// title and description over a footer line that says what it gives, or, on
// a card that cannot be chosen, why not. A card that cannot be chosen is
// disabled, so a tap does nothing and screen readers say so.
Button {
    id: card

    required property string iconName
    required property string title
    required property string description
    required property string caption
    property bool available: true

    readonly property color accentColor: available ? Theme.primary : Theme.onSurfaceVariant

    function press() {
        if (card.enabled)
            card.clicked()
    }

    enabled: available
    text: title
    padding: Theme.spacingLarge
    topInset: 0
    bottomInset: 0
    focusPolicy: Qt.StrongFocus
    hoverEnabled: true

    Accessible.role: Accessible.Button
    Accessible.name: title
    Accessible.description: description
    Accessible.onPressAction: card.press()
    Keys.onReturnPressed: card.press()
    Keys.onEnterPressed: card.press()

    background: Rectangle {
        radius: Theme.cornerExtraSmall * 3
        color: Theme.cardColor
        border.width: 1
        border.color: card.available ? Theme.outline : Theme.outlineVariant

        // The state layer: the accent laid thinly over the card.
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: card.accentColor
            opacity: !card.available ? 0 : card.down ? 0.12 : card.hovered ? 0.06 : 0
        }
    }

    contentItem: ColumnLayout {
        spacing: Theme.spacingMedium

        AppIcon {
            objectName: card.objectName + "-icon"
            name: card.iconName
            size: Theme.iconSizeLarge
            color: card.accentColor
        }
        Label {
            objectName: card.objectName + "-title"
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            font.family: Theme.titleMedium.family
            font.pixelSize: Theme.titleMedium.pixelSize
            font.weight: Font.Bold
            color: Theme.onSurface
            text: card.title
            Accessible.ignored: true
        }
        Label {
            objectName: card.objectName + "-description"
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            font: Theme.bodyMedium
            color: Theme.onSurfaceVariant
            text: card.description
            Accessible.ignored: true
        }
        // Keeps the footers of two cards side by side on one line.
        Item {
            Layout.fillHeight: true
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: Theme.spacingSmall

            AppIcon {
                objectName: card.objectName + "-footerIcon"
                Layout.alignment: Qt.AlignTop
                name: card.available ? "arrow_forward" : "lock"
                size: Theme.iconSizeSmall
                color: card.accentColor
            }
            Label {
                objectName: card.objectName + "-caption"
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
                font: Theme.labelLarge
                color: card.accentColor
                text: card.caption
                Accessible.ignored: true
            }
        }
    }

    FocusRing {
        target: card
        shown: card.visualFocus
        controlRadius: Theme.cornerExtraSmall * 3
    }
}
