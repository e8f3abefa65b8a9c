pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui

// One export log entry in full, line by line as the dashboard made them.
ModalDialog {
    id: dialog

    property var lines: []

    objectName: "exportLogDetailsDialog"
    title: qsTr("Export Log Details")
    initialFocusItem: closeButton
    onCancelRequested: dialog.close()

    Repeater {
        model: dialog.lines

        Label {
            required property int index
            required property string modelData

            objectName: "exportLogDetailLine" + index
            Layout.fillWidth: true
            text: modelData
            wrapMode: Text.Wrap
            color: Theme.onSurface
            font: Theme.bodyMedium
        }
    }

    actions: [
        TextButton {
            id: closeButton
            objectName: "exportLogDetailsClose"
            text: qsTr("Close")
            onClicked: dialog.close()
        }
    ]
}
