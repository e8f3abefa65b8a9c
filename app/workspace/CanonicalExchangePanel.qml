pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui
import NolderParvex.Workspace

// The clinical exchange of a signed note: the state of its FHIR and C-CDA
// documents, a preview of each ready one, a retry of an interrupted
// preparation and the reason a document cannot be made. Made for one note
// version; once that is not the current signed note of the clinician it only
// says so.
Item {
    id: panel

    // The CanonicalDraftController of the signed note.
    property QtObject draftController: null
    // The page around the screen (a DraftWorkspaceHost): it opens the previews.
    property QtObject host: null

    readonly property CanonicalExchangePanelModel viewModel: exchange

    objectName: "exchangePanel"
    Accessible.role: Accessible.Grouping
    Accessible.name: qsTr("Clinical exchange")
    implicitWidth: column.implicitWidth
    implicitHeight: column.implicitHeight

    CanonicalExchangePanelModel {
        id: exchange

        draftController: panel.draftController
        host: panel.host
    }

    component Line: Label {
        Layout.fillWidth: true
        visible: text.length > 0
        textFormat: Text.PlainText
        font: Theme.bodyMedium
        color: Theme.onSurfaceVariant
        wrapMode: Text.Wrap
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    // In a plain item: Qt 6.4 loses the updates of a layout nested straight
    // in another layout.
    ColumnLayout {
        id: column

        width: parent.width
        spacing: Theme.spacingSmall

        Line {
            objectName: "exchangeNotCurrent"
            visible: !exchange.current
            text: exchange.notCurrentText
        }
        Label {
            objectName: "exchangeHeading"
            Layout.fillWidth: true
            visible: exchange.current
            text: qsTr("Clinical exchange")
            textFormat: Text.PlainText
            font: Theme.titleSmall
            color: Theme.onSurface
            wrapMode: Text.Wrap
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        ProgressBar {
            objectName: "exchangeProgress"
            Layout.fillWidth: true
            visible: exchange.busy
            indeterminate: true
            Accessible.name: qsTr("Checking exchange files")
        }
        Line {
            objectName: "exchangeChecking"
            visible: exchange.checking
            text: qsTr("Checking exchange files…")
        }

        Repeater {
            model: exchange.channels

            ColumnLayout {
                id: row

                required property var modelData

                objectName: "exchangeChannel-" + row.modelData.format
                Layout.fillWidth: true
                spacing: Theme.spacingXSmall

                Line {
                    objectName: "exchangeText-" + row.modelData.format
                    text: row.modelData.text
                    color: Theme.onSurface
                }
                OutlinedButton {
                    objectName: "exchangePreview-" + row.modelData.format
                    visible: row.modelData.state === "ready"
                    iconName: "description"
                    text: row.modelData.actionText
                    enabled: exchange.actionsEnabled
                    onClicked: exchange.preview(row.modelData.format)
                }
                OutlinedButton {
                    objectName: "exchangeRetry-" + row.modelData.format
                    visible: row.modelData.state === "retry_available"
                    iconName: "refresh"
                    text: row.modelData.actionText
                    enabled: exchange.actionsEnabled
                    onClicked: exchange.retry(row.modelData.format)
                }
            }
        }

        Line {
            objectName: "exchangeMessage"
            text: exchange.message
            Accessible.role: Accessible.AlertMessage
        }
        TextButton {
            objectName: "exchangeCheckStatus"
            visible: exchange.showsCheckStatus
            enabled: exchange.actionsEnabled
            text: qsTr("Check status")
            onClicked: exchange.checkStatus()
        }
    }
}
