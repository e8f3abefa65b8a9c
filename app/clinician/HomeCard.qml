import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui

// A card that is one button: a leading icon, a title, a subtitle and, at
// the end, a chevron, a small progress indicator or another icon. Screen
// readers hear the title and the subtitle as its name.
Button {
    id: card

    property string iconName: ""
    property color iconColor: Theme.primary
    property string titleText: ""
    property string subtitleText: ""
    property int subtitleLines: 2
    property bool titleBold: false
    // "chevron", "progress", or an icon name; empty for none.
    property string trailing: "chevron"
    property color cardColor: Theme.cardColor
    property color borderColor: Theme.outlineVariant
    property color titleColor: Theme.onSurface
    property color subtitleColor: Theme.onSurfaceVariant

    function press() {
        if (card.enabled)
            card.clicked()
    }

    text: titleText
    padding: Theme.spacingMedium
    topInset: 0
    bottomInset: 0
    focusPolicy: Qt.StrongFocus
    hoverEnabled: true

    Accessible.role: Accessible.Button
    Accessible.name: subtitleText.length > 0 ? titleText + ", " + subtitleText : titleText
    Accessible.onPressAction: card.press()
    Keys.onReturnPressed: card.press()
    Keys.onEnterPressed: card.press()

    background: Rectangle {
        radius: Theme.cornerExtraSmall * 3
        color: card.cardColor
        border.width: 1
        border.color: card.borderColor

        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: Theme.primary
            opacity: !card.enabled ? 0 : card.down ? 0.12 : card.hovered ? 0.06 : 0
        }
    }

    contentItem: RowLayout {
        spacing: Theme.spacingMedium

        AppIcon {
            objectName: "cardIcon"
            Layout.alignment: Qt.AlignVCenter
            visible: card.iconName.length > 0
            name: card.iconName
            size: Theme.iconSize
            color: card.iconColor
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: Theme.spacingXSmall

            Label {
                objectName: "cardTitle"
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
                font.family: Theme.titleMedium.family
                font.pixelSize: Theme.titleMedium.pixelSize
                font.weight: card.titleBold ? Font.Bold : Font.Medium
                color: card.titleColor
                text: card.titleText
                Accessible.ignored: true
            }
            Label {
                objectName: "cardSubtitle"
                Layout.fillWidth: true
                visible: text.length > 0
                wrapMode: Text.Wrap
                maximumLineCount: card.subtitleLines
                elide: Text.ElideRight
                textFormat: Text.PlainText
                font: Theme.bodyMedium
                color: card.subtitleColor
                text: card.subtitleText
                Accessible.ignored: true
            }
        }
        ProgressIndicator {
            objectName: "cardProgress"
            Layout.alignment: Qt.AlignVCenter
            visible: card.trailing === "progress"
            size: Theme.iconSize
            name: qsTr("Loading")
        }
        AppIcon {
            objectName: "cardTrailingIcon"
            Layout.alignment: Qt.AlignVCenter
            visible: card.trailing.length > 0 && card.trailing !== "progress"
            name: card.trailing === "chevron" ? "chevron_right" : card.trailing
            size: Theme.iconSize
            color: Theme.onSurfaceVariant
        }
    }

    FocusRing {
        target: card
        shown: card.visualFocus
        controlRadius: Theme.cornerExtraSmall * 3
    }
}
