pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Chart
import NolderParvex.Ui

// Offers the patient's open encounters: resume one, delete an unfinished
// one, or start a new one. Its `result` goes to whoever waits: a map with
// "index" for a row, with "startNew" for "Start New", null for "Cancel",
// Escape or a click outside. While a delete is asked or runs (`busy`),
// nothing can be chosen; rows and "Start New" also wait for the clinician
// and session it opened for (`current`, asked again whenever it is drawn).
ModalDialog {
    id: dialog

    // The EncounterStarter that opened it: runs deletes and tells currency.
    property EncounterStarter starter
    // Maps with "title", "subtitle" and "accessibleName", in server order.
    property var rows: []
    property bool busy: false
    property bool current: false
    property var result: null

    function answer(value) {
        dialog.result = value
        dialog.close()
    }

    function recheck() {
        dialog.current = dialog.starter ? dialog.starter.chooserCurrent() : false
    }

    objectName: "encounterChooserDialog"
    title: qsTr("Resume existing encounter?")
    closePolicy: Popup.CloseOnPressOutside | Popup.CloseOnEscape
    onCancelRequested: dialog.answer(null)
    onBusyChanged: dialog.recheck()
    Component.onCompleted: dialog.recheck()

    Label {
        objectName: "encounterChooserMessage"
        Layout.fillWidth: true
        text: qsTr("We found open encounters for this patient. You can resume one or start a new encounter.")
        wrapMode: Text.Wrap
        textFormat: Text.PlainText
        color: Theme.onSurfaceVariant
        font: Theme.bodyMedium
    }

    Repeater {
        model: dialog.rows

        delegate: Item {
            id: row

            required property var modelData
            required property int index
            readonly property bool choosable: !dialog.busy && dialog.current

            objectName: "encounterChooserRow" + index
            Layout.fillWidth: true
            implicitHeight: Math.max(rowContent.implicitHeight, deleteButton.implicitHeight)
                            + 2 * Theme.spacingSmall
            activeFocusOnTab: row.choosable

            function choose() {
                dialog.recheck()
                if (row.choosable)
                    dialog.answer({ "index": row.index })
            }

            Accessible.role: Accessible.Button
            Accessible.name: row.modelData.accessibleName
            Accessible.focusable: true
            Accessible.focused: row.activeFocus
            Accessible.onPressAction: row.choose()

            Keys.onPressed: event => {
                if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space) {
                    event.accepted = true
                    row.choose()
                }
            }

            TapHandler {
                enabled: row.choosable
                onTapped: row.choose()
            }

            HoverHandler {
                enabled: row.choosable
                cursorShape: Qt.PointingHandCursor
            }

            Rectangle {
                anchors.fill: parent
                color: Theme.surfaceVariant
                radius: Theme.cornerExtraSmall

                FocusRing {
                    target: parent
                    shown: row.activeFocus
                    controlRadius: Theme.cornerExtraSmall
                }
            }

            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: Theme.spacingMedium
                anchors.rightMargin: Theme.spacingXSmall
                spacing: Theme.spacingMedium

                AppIcon {
                    name: "history"
                    color: row.choosable ? Theme.onSurfaceVariant : Theme.disabledContent
                }

                ColumnLayout {
                    id: rowContent

                    Layout.fillWidth: true
                    spacing: Theme.spacingXXSmall

                    Label {
                        objectName: "encounterChooserRowTitle"
                        Layout.fillWidth: true
                        text: row.modelData.title
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font: Theme.titleSmall
                        color: row.choosable ? Theme.onSurfaceVariant : Theme.disabledContent
                        Accessible.ignored: true
                    }
                    Label {
                        objectName: "encounterChooserRowSubtitle"
                        Layout.fillWidth: true
                        text: row.modelData.subtitle
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font: Theme.bodySmall
                        color: row.choosable ? Theme.onSurfaceVariant : Theme.disabledContent
                        Accessible.ignored: true
                    }
                }

                IconButton {
                    id: deleteButton

                    objectName: "encounterChooserDelete" + row.index
                    iconName: "delete"
                    name: qsTr("Delete partial note")
                    iconColor: Theme.error
                    enabled: !dialog.busy
                    onActivated: dialog.starter.deleteFromChooser(dialog, row.index)
                }
            }
        }
    }

    actions: [
        TextButton {
            objectName: "encounterChooserCancel"
            text: qsTr("Cancel")
            enabled: !dialog.busy
            onClicked: dialog.answer(null)
        },
        TextButton {
            objectName: "encounterChooserStartNew"
            text: qsTr("Start New")
            enabled: !dialog.busy && dialog.current
            onClicked: {
                dialog.recheck()
                if (!dialog.busy && dialog.current)
                    dialog.answer({ "startNew": true })
            }
        }
    ]
}
