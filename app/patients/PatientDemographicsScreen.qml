pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui
import NolderParvex.Patients

// Edits one patient's demographics profile: the record's numbers, seven
// sections of fields, guardians and advance directives, and the footer's
// "Save & Continue", "Save & Exit" and "Cancel". While the profile loads
// only a spinner shows; the fields then follow what loaded.
AppScaffold {
    id: screen

    // The np::Patient to edit, from the route.
    property var patient

    // A small label above a larger value.
    component InfoLine: ColumnLayout {
        id: line
        property string label
        property string value
        property string name
        spacing: Theme.spacingXXSmall
        Accessible.role: Accessible.StaticText
        Accessible.name: line.label + ": " + line.value

        Label {
            text: line.label
            font: Theme.labelMedium
            color: Theme.onSurfaceVariant
            Accessible.ignored: true
        }
        Label {
            objectName: line.name
            text: line.value
            font: Theme.bodyLarge
            color: Theme.onSurface
            Accessible.ignored: true
        }
    }

    // The three footer buttons; the saves show a spinner while one runs.
    component FooterActions: ColumnLayout {
        id: footer
        required property bool saving
        required property bool canSave
        signal saveAndContinue()
        signal saveAndExit()
        signal cancel()
        spacing: Theme.spacingSmall
        // One group for screen readers, read after the page it stands under.
        Accessible.role: Accessible.Grouping
        Accessible.name: qsTr("Save or cancel")

        RowLayout {
            Layout.fillWidth: true
            spacing: Theme.spacingSmall

            FilledButton {
                id: continueButton
                objectName: "demographicsSaveContinue"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                text: footer.saving ? "" : qsTr("Save & Continue")
                enabled: footer.canSave && !footer.saving
                Accessible.name: qsTr("Save & Continue")
                onClicked: footer.saveAndContinue()
                ProgressIndicator {
                    anchors.centerIn: parent
                    size: 20
                    visible: footer.saving
                    name: qsTr("Saving")
                }
            }
            FilledButton {
                objectName: "demographicsSaveExit"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                text: footer.saving ? "" : qsTr("Save & Exit")
                enabled: footer.canSave && !footer.saving
                Accessible.name: qsTr("Save & Exit")
                onClicked: footer.saveAndExit()
                ProgressIndicator {
                    anchors.centerIn: parent
                    size: 20
                    visible: footer.saving
                    name: qsTr("Saving")
                }
            }
        }
        OutlinedButton {
            objectName: "demographicsCancel"
            Layout.fillWidth: true
            text: qsTr("Cancel")
            enabled: !footer.saving
            onClicked: footer.cancel()
        }
    }

    function saveDemographics(stay) {
        if (!scroller.validate())
            return
        // A word still being composed belongs to what is saved.
        screen.inputMethod.commit()
        viewModel.save(stay)
    }

    objectName: "PatientDemographicsScreen"
    title: qsTr("Patient Demographics")

    appBar: NolderAppBar {
        titleText: qsTr("Patient Demographics")
        leading: IconButton {
            objectName: "demographicsBackButton"
            iconName: "arrow_back"
            name: qsTr("Back")
            onActivated: viewModel.back()
        }
    }

    PatientDemographicsScreenViewModel {
        id: viewModel
        objectName: "demographicsViewModel"
        patient: screen.patient
        page: screen
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            ProgressIndicator {
                objectName: "demographicsProgress"
                anchors.centerIn: parent
                visible: viewModel.isLoading
                name: qsTr("Loading profile")
            }
            PageScrollView {
                    id: scroller
                    anchors.fill: parent
                    // Only the spinner while the profile loads.
                    visible: !viewModel.isLoading

                    function validate() {
                        // Every rule is checked, so every message shows at once.
                        const name = nameSection.validate()
                        const contact = contactSection.validate()
                        return name && contact
                    }

                    objectName: "demographicsScroll"
                    contentHeight: column.implicitHeight + 2 * Theme.spacingLarge
                    implicitWidth: 0
                    implicitHeight: 0

                    ColumnLayout {
                        id: column
                        x: Theme.spacingLarge
                        y: Theme.spacingLarge
                        width: Math.max(0, scroller.availableWidth - 2 * Theme.spacingLarge)
                        spacing: Theme.spacingLarge

                        Rectangle {
                            objectName: "demographicsRecordCard"
                            Layout.fillWidth: true
                            implicitHeight: recordColumn.implicitHeight + 2 * Theme.spacingMedium
                            radius: Theme.cornerExtraSmall
                            color: Theme.cardColor
                            border.width: Theme.outlineWidth
                            border.color: Theme.outlineVariant

                            ColumnLayout {
                                id: recordColumn
                                x: Theme.spacingMedium
                                y: Theme.spacingMedium
                                width: parent.width - 2 * Theme.spacingMedium
                                spacing: Theme.spacingSmall

                                RowLayout {
                                    spacing: Theme.spacingSmall
                                    AppIcon {
                                        name: "badge"
                                        color: Theme.primary
                                    }
                                    Label {
                                        Layout.fillWidth: true
                                        text: qsTr("Patient Record")
                                        font: Theme.titleMedium
                                        color: Theme.onSurface
                                        Accessible.role: Accessible.Heading
                                        Accessible.name: text
                                    }
                                }
                                RowLayout {
                                    spacing: Theme.spacingXLarge
                                    InfoLine {
                                        label: qsTr("MRN")
                                        value: viewModel.mrnText
                                        name: "demographicsMrn"
                                    }
                                    InfoLine {
                                        label: qsTr("Internal ID")
                                        value: viewModel.internalId
                                        name: "demographicsInternalId"
                                    }
                                }
                            }
                        }

                        PatientDemographicsNameSection {
                            id: nameSection
                            Layout.fillWidth: true
                            args: viewModel.args
                        }
                        PatientDemographicsIdentitySection {
                            Layout.fillWidth: true
                            args: viewModel.args
                            onDateOfBirthTapped: viewModel.selectDate()
                        }
                        PatientDemographicsContactSection {
                            id: contactSection
                            Layout.fillWidth: true
                            args: viewModel.args
                        }
                        PatientDemographicsAddressSection {
                            Layout.fillWidth: true
                            args: viewModel.args
                        }
                        PatientDemographicsInsuranceSection {
                            Layout.fillWidth: true
                            args: viewModel.args
                        }
                        PatientDemographicsEmergencySection {
                            Layout.fillWidth: true
                            args: viewModel.args
                        }
                        PatientDemographicsAdditionalInfoSection {
                            Layout.fillWidth: true
                            args: viewModel.args
                        }
                        GuardiansEditor {
                            Layout.fillWidth: true
                            rows: viewModel.guardians
                        }
                        AdvanceDirectivesEditor {
                            Layout.fillWidth: true
                            rows: viewModel.advanceDirectives
                        }
                    }
            }
        }

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: Theme.outlineWidth
            color: Theme.outlineVariant
        }
        FooterActions {
            objectName: "demographicsFooter"
            Layout.fillWidth: true
            Layout.margins: Theme.spacingLarge
            saving: viewModel.isSaving
            canSave: viewModel.canSave
            onSaveAndContinue: screen.saveDemographics(true)
            onSaveAndExit: screen.saveDemographics(false)
            onCancel: viewModel.cancel()
        }
    }
}
