pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui
import NolderParvex.Patients

// "Add New Patient": creates a clinical chart from six entries and then
// opens it. It says before and after that it creates a chart only: no
// portal account, and no link to an existing account or chart.
AppScaffold {
    id: screen

    objectName: "PatientIntakeWizard"
    title: qsTr("Add New Patient")

    appBar: NolderAppBar {
        titleText: qsTr("Add New Patient")
        leading: IconButton {
            objectName: "intakeBackButton"
            iconName: "arrow_back"
            name: qsTr("Back")
            onActivated: viewModel.goBack()
        }
        actions: [
            IconButton {
                objectName: "intakeResetButton"
                iconName: "refresh"
                name: qsTr("Reset")
                enabled: !viewModel.submitting
                onActivated: viewModel.reset()
            }
        ]
    }

    PatientIntakeWizardViewModel {
        id: viewModel
        objectName: "patientIntakeViewModel"
    }

    // A card of the page: a rounded surface with an icon beside its content.
    component IntakeCard: Rectangle {
        id: card

        property string iconName: ""
        property color iconColor: Theme.primary
        default property alias content: body.data

        Layout.fillWidth: true
        implicitHeight: cardRow.implicitHeight + 2 * Theme.spacingMedium
        radius: Theme.cornerExtraSmall
        color: Theme.cardColor
        border.width: Theme.outlineWidth
        border.color: Theme.outlineVariant

        RowLayout {
            id: cardRow
            anchors.fill: parent
            anchors.margins: Theme.spacingMedium
            spacing: Theme.spacingMedium

            AppIcon {
                Layout.alignment: Qt.AlignTop
                name: card.iconName
                color: card.iconColor
            }
            ColumnLayout {
                id: body
                Layout.fillWidth: true
                spacing: Theme.spacingSmall
            }
        }
    }

    component ChartOnlyNotice: IntakeCard {
        objectName: "intakeChartOnlyNotice"
        iconName: "shield"

        Label {
            objectName: "intakeChartOnlyTitle"
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            font: Theme.titleMedium
            color: Theme.onSurface
            text: qsTr("Creates a clinical chart only")
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        Label {
            objectName: "intakeChartOnlyText"
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            font: Theme.bodyMedium
            color: Theme.onSurfaceVariant
            text: qsTr("This does not register a patient portal account or connect an account to this chart. Existing-chart matches stop creation for separate review; they are never linked automatically.")
            Accessible.name: text
        }
    }

    component ErrorCard: Rectangle {
        id: errorCard

        property string message: ""

        objectName: "intakeErrorCard"
        Layout.fillWidth: true
        implicitHeight: errorRow.implicitHeight + 2 * Theme.spacingMedium
        radius: Theme.cornerExtraSmall
        color: Theme.errorContainer

        RowLayout {
            id: errorRow
            anchors.fill: parent
            anchors.margins: Theme.spacingMedium
            spacing: Theme.spacingMedium

            AppIcon {
                Layout.alignment: Qt.AlignTop
                name: "error"
                color: Theme.onErrorContainer
            }
            Label {
                objectName: "intakeErrorText"
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                font: Theme.bodyMedium
                color: Theme.onErrorContainer
                text: errorCard.message
                Accessible.role: Accessible.AlertMessage
                Accessible.name: text
            }
        }
    }

    component SuccessCard: IntakeCard {
        id: success

        property string patientName: ""
        property string patientId: ""

        signal openRequested()
        signal anotherRequested()

        objectName: "intakeSuccessCard"
        iconName: "check_circle"
        iconColor: Theme.positive

        Label {
            objectName: "intakeSuccessTitle"
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            font: Theme.titleMedium
            color: Theme.onSurface
            text: qsTr("Clinical chart created")
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        Label {
            objectName: "intakeCreatedName"
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            font: Theme.bodyLarge
            color: Theme.onSurface
            text: success.patientName
            Accessible.name: text
        }
        Label {
            objectName: "intakeCreatedId"
            Layout.fillWidth: true
            wrapMode: Text.WrapAnywhere
            font.family: Theme.monoFontFamily
            font.pixelSize: Theme.bodyMedium.pixelSize
            color: Theme.onSurfaceVariant
            text: qsTr("Patient ID: ") + success.patientId
            Accessible.name: text
        }
        Label {
            objectName: "intakeCreatedNotice"
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            font: Theme.bodyMedium
            color: Theme.onSurfaceVariant
            text: qsTr("No portal account or chart connection was created. If the patient later requests access, use Connect patient portal from the chart and complete the independent review workflow.")
            Accessible.name: text
        }
        Flow {
            Layout.fillWidth: true
            spacing: Theme.spacingSmall

            FilledButton {
                objectName: "intakeOpenPatientButton"
                iconName: "dashboard"
                text: qsTr("Open patient dashboard")
                onClicked: success.openRequested()
            }
            TextButton {
                objectName: "intakeCreateAnotherButton"
                text: qsTr("Create another chart")
                onClicked: success.anotherRequested()
            }
        }
    }

    PageScrollView {
        id: scroller

        objectName: "intakeScroll"
        anchors.fill: parent
        contentHeight: content.implicitHeight + 2 * Theme.spacingLarge
        // The page takes the room it is given and scrolls what does not fit.
        implicitWidth: 0
        implicitHeight: 0

        ColumnLayout {
            id: content

            width: Math.min(720, Math.max(0, scroller.availableWidth - 2 * Theme.spacingLarge))
            x: Math.max(0, (scroller.availableWidth - width) / 2)
            y: Theme.spacingLarge
            spacing: Theme.spacingMedium

            ChartOnlyNotice {}

            // Made anew whenever the form key changes: an empty form.
            Repeater {
                model: [viewModel.formKey]

                delegate: PatientDemographicsForm {
                    objectName: "patientDemographicsForm"
                    Layout.fillWidth: true
                    initialDemographics: viewModel.demographics
                    fieldsEnabled: !viewModel.submitting && !viewModel.created
                    onDemographicsEdited: demographics => viewModel.updateDemographics(demographics)
                }
            }

            FilledButton {
                id: createButton

                objectName: "create_clinical_chart_button"
                Layout.alignment: Qt.AlignLeft
                visible: !viewModel.created
                enabled: viewModel.canSubmit
                iconName: viewModel.submitting ? "" : "person_add"
                leftPadding: viewModel.submitting ? 16 + Theme.iconSizeSmall + spacing : 16
                text: viewModel.submitting ? qsTr("Creating chart...") : qsTr("Create chart")
                onClicked: viewModel.createChart()

                ProgressIndicator {
                    objectName: "intakeCreatingIndicator"
                    x: 16
                    anchors.verticalCenter: parent.verticalCenter
                    visible: viewModel.submitting
                    size: Theme.iconSizeSmall
                    name: qsTr("Creating chart...")
                }
            }

            ErrorCard {
                visible: viewModel.hasError
                message: viewModel.errorMessage
            }

            SuccessCard {
                visible: viewModel.created
                patientName: viewModel.createdName
                patientId: viewModel.createdId
                onOpenRequested: viewModel.openPatient()
                onAnotherRequested: viewModel.reset()
            }
        }
    }
}
