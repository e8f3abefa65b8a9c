import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui

// A heading that shows or hides what it holds: Space, Return or Enter toggle
// it, and a screen reader hears it as a toggle with its state.
ColumnLayout {
    id: expandable

    property string title
    property bool expanded: false
    default property alias content: body.data

    spacing: Theme.spacingSmall

    Button {
        id: header

        function toggle() {
            expandable.expanded = !expandable.expanded
        }

        objectName: expandable.objectName + "Header"
        Layout.fillWidth: true
        text: expandable.title
        padding: Theme.spacingSmall
        topInset: 0
        bottomInset: 0
        focusPolicy: Qt.StrongFocus
        hoverEnabled: true

        Accessible.role: Accessible.Button
        Accessible.name: expandable.title
        Accessible.description: expandable.expanded ? qsTr("Expanded") : qsTr("Collapsed")
        Accessible.checkable: true
        Accessible.checked: expandable.expanded
        Accessible.onPressAction: header.toggle()
        Accessible.onToggleAction: header.toggle()
        Keys.onReturnPressed: header.toggle()
        Keys.onEnterPressed: header.toggle()
        onClicked: header.toggle()

        background: Rectangle {
            radius: Theme.cornerExtraSmall * 2
            color: Theme.primary
            opacity: header.down ? 0.12 : header.hovered ? 0.06 : 0
        }

        contentItem: RowLayout {
            spacing: Theme.spacingSmall

            Label {
                objectName: "expandableTitle"
                Layout.fillWidth: true
                text: expandable.title
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: Theme.titleSmall
                color: Theme.onSurface
                Accessible.ignored: true
            }
            AppIcon {
                Layout.alignment: Qt.AlignVCenter
                name: "arrow_forward"
                size: Theme.iconSize
                color: Theme.onSurfaceVariant
                rotation: expandable.expanded ? 90 : 0
            }
        }

        FocusRing {
            target: header
            shown: header.visualFocus
            controlRadius: Theme.cornerExtraSmall * 2
        }
    }

    ColumnLayout {
        id: body

        objectName: expandable.objectName + "Body"
        Layout.fillWidth: true
        Layout.leftMargin: Theme.spacingSmall
        Layout.rightMargin: Theme.spacingSmall
        visible: expandable.expanded
        spacing: Theme.spacingSmall
    }
}
