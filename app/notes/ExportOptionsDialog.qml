import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui
import NolderParvex.Notes

// Asked before a note is exported: whether the clinical summary and the
// patient identifiers go into the file. Before a share link there is
// nothing to choose (the link carries only the format), so only the format
// is confirmed. Shown through the navigator, which hands its `result` on: the
// choices as a map, or nothing when cancelled.
ModalDialog {
    id: dialog

    property string format: "pdf"
    property bool share: false
    property var result: undefined

    objectName: "exportOptionsDialog"
    namePrefix: "exportOptions"
    // A share link, once created, cannot be taken back: with nothing to
    // choose before it, the keyboard starts on Cancel.
    initialFocusItem: dialog.share ? cancelButton : clinicalBox
    onCancelRequested: dialog.close()

    ExportOptionsModel {
        id: options
        format: dialog.format
        share: dialog.share
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: Theme.spacingSmall

        AppIcon {
            name: dialog.share ? "open_in_new" : "download"
            color: Theme.primary
        }
        Label {
            objectName: "exportOptionsHeading"
            Layout.fillWidth: true
            text: options.titleText
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: Theme.headlineSmall
            color: Theme.onSurface
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
    }

    Label {
        objectName: "exportOptionsShareText"
        Layout.fillWidth: true
        visible: dialog.share
        text: qsTr("A secure link to this note will be created as %1.").arg(dialog.format.toUpperCase())
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: Theme.bodyMedium
        color: Theme.onSurfaceVariant
    }

    Label {
        Layout.fillWidth: true
        visible: !dialog.share
        text: qsTr("Export Options")
        font: Theme.titleMedium
        color: Theme.onSurface
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }

    AppCheckBox {
        id: clinicalBox
        objectName: "export_options_include_clinical_checkbox"
        Layout.fillWidth: true
        visible: !dialog.share
        text: qsTr("Include Clinical Summary")
        on: options.includeClinical
        onToggled: options.includeClinical = checked
    }
    Label {
        Layout.fillWidth: true
        Layout.leftMargin: Theme.spacingXLarge
        visible: !dialog.share
        text: qsTr("Add patient problems, medications, allergies, vitals, and recent lab results to the export")
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: Theme.bodySmall
        color: Theme.onSurfaceVariant
    }

    Rectangle {
        Layout.fillWidth: true
        visible: !dialog.share
        implicitHeight: infoRow.implicitHeight + 2 * Theme.spacingMedium
        radius: Theme.cornerExtraSmall
        color: Theme.surfaceVariant

        RowLayout {
            id: infoRow
            anchors.fill: parent
            anchors.margins: Theme.spacingMedium
            spacing: Theme.spacingSmall

            AppIcon {
                Layout.alignment: Qt.AlignTop
                name: "info"
                color: Theme.onSurfaceVariant
            }
            Label {
                objectName: "exportOptionsClinicalInfo"
                Layout.fillWidth: true
                text: qsTr("Clinical summary includes active problems, medications, allergies, latest vitals, and recent lab results.")
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: Theme.bodySmall
                color: Theme.onSurfaceVariant
            }
        }
    }

    AppCheckBox {
        id: identifiersBox
        objectName: "export_options_include_identifiers_checkbox"
        Layout.fillWidth: true
        visible: !dialog.share
        text: qsTr("Include patient identifiers")
        on: options.includeIdentifiers
        onToggled: options.includeIdentifiers = checked
    }
    Label {
        objectName: "exportOptionsIdentifiersText"
        Layout.fillWidth: true
        Layout.leftMargin: Theme.spacingXLarge
        visible: !dialog.share
        text: options.identifiersText
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: Theme.bodySmall
        color: options.includeIdentifiers ? Theme.error : Theme.positive
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    actions: [
        TextButton {
            id: cancelButton
            objectName: "exportOptionsCancel"
            text: qsTr("Cancel")
            onClicked: dialog.close()
        },
        FilledButton {
            objectName: "exportOptionsConfirm"
            text: options.confirmText
            onClicked: {
                dialog.result = options.result()
                dialog.close()
            }
        }
    ]
}
