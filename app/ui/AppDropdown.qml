pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui

// A choice of one entry from a list, its label above it. The owner keeps the
// choice: `currentIndex` shows it, `activated(index)` asks to change it. The
// label names the box for screen readers; arrow keys, Space and Return open
// and move as a combo box does. Given an objectName, the label and the box
// take it with "Label" and "Box" appended. Entries whose indexes are in
// `disabledEntries` are shown but cannot be chosen.
ColumnLayout {
    id: control

    property string label: ""
    property var model: []
    property int currentIndex: -1
    property var disabledEntries: []
    readonly property ComboBox box: combo

    signal activated(int index)

    spacing: Theme.spacingXSmall

    Label {
        objectName: control.objectName.length > 0 ? control.objectName + "Label" : ""
        Layout.fillWidth: true
        wrapMode: Text.Wrap
        textFormat: Text.PlainText
        font: Theme.labelLarge
        color: Theme.onSurfaceVariant
        text: control.label
        Accessible.ignored: true
    }
    ComboBox {
        id: combo
        objectName: control.objectName.length > 0 ? control.objectName + "Box" : ""
        Layout.fillWidth: true
        model: control.model
        currentIndex: control.currentIndex
        font: Theme.bodyLarge
        Accessible.name: control.label
        Accessible.description: combo.displayText
        onActivated: index => {
            if (control.disabledEntries.indexOf(index) < 0)
                control.activated(index);
            // The owner decides; show its choice again whatever it was.
            combo.currentIndex = Qt.binding(() => control.currentIndex);
        }

        // Plain text: the style's own is a read-only text field, which
        // screen readers would meet as a second, unnamed control in the box.
        contentItem: Label {
            leftPadding: combo.mirrored ? 0 : Theme.spacingMedium
            rightPadding: combo.mirrored ? Theme.spacingMedium : 0
            text: combo.displayText
            textFormat: Text.PlainText
            font: combo.font
            color: combo.enabled ? Theme.onSurface : Theme.onSurfaceVariant
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
            Accessible.ignored: true
        }

        delegate: ItemDelegate {
            id: row
            required property int index
            required property string modelData
            width: row.ListView.view ? row.ListView.view.width : implicitWidth
            highlighted: row.ListView.isCurrentItem
            enabled: control.disabledEntries.indexOf(row.index) < 0
            font: Theme.bodyLarge
            Accessible.name: row.modelData
            contentItem: Label {
                text: row.modelData
                textFormat: Text.PlainText
                font: row.font
                color: row.enabled ? Theme.onSurface : Theme.onSurfaceVariant
                elide: Text.ElideRight
            }
        }

        FocusRing {
            target: combo
            shown: combo.visualFocus
            controlRadius: Theme.cornerExtraSmall
        }

        // As on the icon buttons: the ring shows keyboard focus, so the
        // style's ripple answers hover and press only.
        Binding {
            target: {
                const layers = combo.background ? combo.background.children : [];
                for (let i = 0; i < layers.length; ++i) {
                    if ("anchor" in layers[i] && "active" in layers[i])
                        return layers[i];
                }
                return null;
            }
            property: "active"
            value: combo.enabled && (combo.pressed || combo.hovered)
        }
    }
}
