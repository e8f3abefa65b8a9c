pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Chart
import NolderParvex.Ui

// The patient's whole clinical record on one page, with its export. The
// page reaches the same chart as the page it was opened from, so what is
// changed here shows there on the way back.
AppScaffold {
    id: page

    // The route's entries: a Patient and the User; none when the page was
    // opened without them.
    property var patient
    property var user

    readonly property bool hasArguments: page.patient !== undefined && page.patient !== null
                                         && page.user !== undefined && page.user !== null

    objectName: "FullClinicalSummaryScreen"
    title: hasArguments ? qsTr("Clinical Summary & Data Management") : qsTr("Error")

    function showExportDialog() {
        exportDialog.open()
    }

    function chooseExport(option) {
        exportDialog.close()
        if (page.summaryExport === null)
            return
        progressDialog.open()
        summaryExport.exportOption(option)
        if (!summaryExport.exporting)
            progressDialog.close()
    }

    appBar: NolderAppBar {
        leading: IconButton {
            objectName: "fullClinicalSummaryBack"
            iconName: "arrow_back"
            name: qsTr("Back")
            onActivated: {
                const navigator = AppNavigatorKey.current()
                if (navigator !== null && navigator.canPop)
                    navigator.pop()
            }
        }
        title: Label {
            objectName: "pageTitle"
            text: page.title
            font: Theme.titleLarge
            color: Theme.onSurface
            elide: Text.ElideRight
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
    }

    Label {
        objectName: "missingArguments"
        anchors.centerIn: parent
        visible: !page.hasArguments
        text: qsTr("Missing arguments")
        font: Theme.bodyLarge
        color: Theme.onSurface
        Accessible.name: text
    }

    // Without a patient the chart holds nothing and loads nothing.
    PatientChart {
        id: chart

        patient: page.patient
        user: page.user
    }

    FullClinicalSummaryModel {
        id: model

        chart: chart
        onExportFinished: progressDialog.close()
    }

    // The export above the whole record; the list scrolls itself and makes
    // only the rows in sight.
    ColumnLayout {
        id: column

        objectName: "fullClinicalSummaryBody"
        visible: page.hasArguments
        anchors.fill: parent
        anchors.margins: Theme.spacingLarge
        spacing: Theme.spacingLarge

        FilledButton {
            objectName: "exportClinicalSummary"
            Layout.fillWidth: true
            Layout.preferredHeight: 48
            iconName: "download"
            text: qsTr("Export Clinical Summary")
            enabled: !model.exporting
            onClicked: page.showExportDialog()
        }

        PatientMedicalList {
            objectName: "fullClinicalSummaryList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            chart: chart
        }
    }

    readonly property FullClinicalSummaryModel summaryExport: page.hasArguments ? model : null

    ModalDialog {
        id: exportDialog

        objectName: "exportDialog"
        title: qsTr("Export Clinical Summary")
        onCancelRequested: exportDialog.close()

        Repeater {
            model: page.summaryExport ? page.summaryExport.exportOptions() : []

            TextButton {
                required property string modelData

                objectName: "exportOption-" + modelData
                Layout.fillWidth: true
                text: modelData
                onClicked: page.chooseExport(modelData)
            }
        }

        actions: [
            TextButton {
                objectName: "exportDialogCancel"
                text: qsTr("Cancel")
                onClicked: exportDialog.close()
            }
        ]
    }

    ModalDialog {
        id: progressDialog

        objectName: "exportProgress"
        title: qsTr("Exporting")
        dismissible: false

        ProgressIndicator {
            Layout.alignment: Qt.AlignHCenter
            name: qsTr("Exporting clinical summary")
        }
    }
}
