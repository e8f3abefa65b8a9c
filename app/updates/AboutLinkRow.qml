import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui

// A row that opens something: an icon, a title over a subtitle, and an arrow
// at its end, or a small spinner while what it opens is on its way.
Button {
    id: row

    property string iconName: ""
    property string subtitle: ""
    property string trailingIcon: "arrow_forward"
    property bool busy: false

    function press() {
        if (row.enabled)
            row.clicked()
    }

    padding: Theme.spacingSmall
    leftPadding: Theme.spacingSmall
    rightPadding: Theme.spacingSmall
    topInset: 0
    bottomInset: 0
    focusPolicy: Qt.StrongFocus
    hoverEnabled: true

    Accessible.role: Accessible.Button
    Accessible.name: text
    Accessible.description: subtitle
    Accessible.onPressAction: row.press()
    Keys.onReturnPressed: row.press()
    Keys.onEnterPressed: row.press()

    background: Rectangle {
        radius: Theme.cornerExtraSmall * 2
        color: Theme.primary
        opacity: !row.enabled ? 0 : row.down ? 0.12 : row.hovered ? 0.06 : 0
    }

    contentItem: RowLayout {
        spacing: Theme.spacingMedium

        AppIcon {
            Layout.alignment: Qt.AlignVCenter
            visible: row.iconName.length > 0
            name: row.iconName
            size: Theme.iconSize
            color: Theme.onSurfaceVariant
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: Theme.spacingXXSmall

            Label {
                objectName: "rowTitle"
                Layout.fillWidth: true
                text: row.text
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: Theme.bodyLarge
                color: Theme.onSurface
                Accessible.ignored: true
            }
            Label {
                objectName: "rowSubtitle"
                Layout.fillWidth: true
                visible: text.length > 0
                text: row.subtitle
                textFormat: Text.PlainText
                wrapMode: Text.WrapAnywhere
                font: Theme.bodyMedium
                color: Theme.onSurfaceVariant
                Accessible.ignored: true
            }
        }
        Item {
            Layout.alignment: Qt.AlignVCenter
            implicitWidth: Theme.iconSize
            implicitHeight: Theme.iconSize

            AppIcon {
                objectName: "rowArrow"
                anchors.centerIn: parent
                visible: !row.busy
                name: row.trailingIcon
                size: Theme.iconSize
                color: Theme.onSurfaceVariant
            }
            ProgressIndicator {
                objectName: "rowProgress"
                anchors.centerIn: parent
                visible: row.busy
                size: Theme.iconSize
                name: qsTr("Loading")
            }
        }
    }

    FocusRing {
        target: row
        shown: row.visualFocus
        controlRadius: Theme.cornerExtraSmall * 2
    }
}
