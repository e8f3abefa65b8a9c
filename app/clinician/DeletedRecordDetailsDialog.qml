pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui

// A deleted record in full, its data as key-value text. Shown through the
// navigator, which hands its `result` to whoever waits: true for "Restore",
// false for "Close" and Escape.
ModalDialog {
    id: dialog

    property var lines: []
    property string dataText: ""
    property bool result: false

    function answer(restore) {
        dialog.result = restore
        dialog.close()
    }

    objectName: "deletedRecordDialog"
    title: qsTr("Deleted Record Details")
    initialFocusItem: closeButton
    onCancelRequested: dialog.answer(false)

    Repeater {
        model: dialog.lines

        Label {
            required property int index
            required property string modelData

            objectName: "deletedRecordLine" + index
            Layout.fillWidth: true
            text: modelData
            wrapMode: Text.Wrap
            color: Theme.onSurface
            font: Theme.bodyMedium
        }
    }
    Label {
        Layout.fillWidth: true
        Layout.topMargin: Theme.spacingSmall
        text: qsTr("Deleted Data:")
        color: Theme.onSurface
        font: Theme.bodyMediumEmphasized
    }
    Rectangle {
        Layout.fillWidth: true
        implicitHeight: dataLabel.implicitHeight + 2 * Theme.spacingSmall
        radius: Theme.cornerExtraSmall
        color: Theme.surfaceVariant

        Label {
            id: dataLabel

            objectName: "deletedRecordData"
            anchors.fill: parent
            anchors.margins: Theme.spacingSmall
            text: dialog.dataText
            textFormat: Text.PlainText
            wrapMode: Text.WrapAnywhere
            color: Theme.onSurfaceVariant
            font.family: Theme.monoFontFamily
            font.pixelSize: Theme.bodySmall.pixelSize
        }
    }

    actions: [
        TextButton {
            id: closeButton
            objectName: "deletedRecordClose"
            text: qsTr("Close")
            onClicked: dialog.answer(false)
        },
        FilledButton {
            objectName: "deletedRecordRestore"
            text: qsTr("Restore")
            onClicked: dialog.answer(true)
        }
    ]
}
