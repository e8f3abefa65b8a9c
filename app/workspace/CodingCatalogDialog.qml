pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui
import NolderParvex.Workspace

// The catalog search of one code family: a query of 2 to 200 characters,
// the codes found, and the one the clinician picks. The search model closes
// it (its pick, Cancel, Escape, or the record no longer open to changes).
ModalDialog {
    id: catalogDialog

    // The search shown; none while the dialog is closed.
    property CodingCatalogSearchModel search: null

    objectName: "codingCatalogDialog"
    title: catalogDialog.search?.title ?? ""
    initialFocusItem: query.field
    onCancelRequested: catalogDialog.search?.cancel()

    LabelledTextField {
        id: query

        objectName: "codingCatalogQuery"
        Layout.fillWidth: true
        label: qsTr("Search code or description")
        text: catalogDialog.search?.query ?? ""
        // The field is made with the control, after its own properties.
        Component.onCompleted: query.field.maximumLength = 200
        onTextEdited: value => catalogDialog.search?.setQuery(value)
    }
    Connections {
        target: query.field
        function onAccepted() {
            catalogDialog.search?.search()
        }
    }
    FilledButton {
        objectName: "codingCatalogSearch"
        enabled: catalogDialog.search?.canSearch ?? false
        text: qsTr("Search catalog")
        iconName: "search"
        onClicked: catalogDialog.search?.search()
    }
    ProgressBar {
        objectName: "codingCatalogProgress"
        Layout.fillWidth: true
        visible: catalogDialog.search?.searching ?? false
        indeterminate: true
        Accessible.name: qsTr("Searching the catalog")
    }
    Label {
        objectName: "codingCatalogFailed"
        Layout.fillWidth: true
        visible: catalogDialog.search?.failed ?? false
        text: qsTr("The catalog could not be searched. Try again.")
        font: Theme.bodyMedium
        color: Theme.error
        wrapMode: Text.Wrap
        Accessible.role: Accessible.AlertMessage
        Accessible.name: text
    }
    Label {
        objectName: "codingCatalogEmpty"
        Layout.fillWidth: true
        visible: catalogDialog.search?.showsNoResults ?? false
        text: qsTr("No matching codes found.")
        font: Theme.bodyMedium
        color: Theme.onSurfaceVariant
        wrapMode: Text.Wrap
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
    Repeater {
        objectName: "codingCatalogResults"
        model: catalogDialog.search?.results ?? null

        AbstractButton {
            id: result

            required property string code
            required property string displayText
            required property int index

            objectName: "codingCatalogResult-" + code
            Layout.fillWidth: true
            padding: Theme.spacingSmall
            focusPolicy: Qt.StrongFocus
            Accessible.role: Accessible.Button
            Accessible.name: result.code + ", " + result.displayText
            Accessible.onPressAction: catalogDialog.search?.choose(result.index)
            Keys.onReturnPressed: catalogDialog.search?.choose(result.index)
            Keys.onEnterPressed: catalogDialog.search?.choose(result.index)
            onClicked: catalogDialog.search?.choose(result.index)

            background: Rectangle {
                radius: Theme.cornerExtraSmall
                color: Theme.onSurface
                opacity: result.down ? 0.12 : result.hovered ? 0.08 : 0
            }
            contentItem: ColumnLayout {
                spacing: 0

                Label {
                    Layout.fillWidth: true
                    text: result.code
                    textFormat: Text.PlainText
                    font: Theme.titleSmall
                    color: Theme.onSurface
                    Accessible.ignored: true
                }
                Label {
                    Layout.fillWidth: true
                    text: result.displayText
                    textFormat: Text.PlainText
                    font: Theme.bodyMedium
                    color: Theme.onSurfaceVariant
                    wrapMode: Text.Wrap
                    Accessible.ignored: true
                }
            }
            FocusRing {
                target: result
                shown: result.visualFocus
                controlRadius: Theme.cornerExtraSmall
            }
        }
    }

    actions: [
        TextButton {
            objectName: "codingCatalogCancel"
            text: qsTr("Cancel")
            onClicked: catalogDialog.search?.cancel()
        }
    ]
}
