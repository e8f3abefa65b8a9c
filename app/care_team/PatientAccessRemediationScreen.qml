pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui
import NolderParvex.CareTeam

// The support tool that corrects which clinicians reach a patient's chart
// and how: the form names the patient and the audit context every request
// carries, the cards below are the patient's assignments with their actions.
AppScaffold {
    id: screen

    objectName: "PatientAccessRemediationScreen"
    title: qsTr("Patient Access Remediation")
    initialFocusItem: patientField.field

    appBar: NolderAppBar {
        title: Label {
            objectName: "pageTitle"
            text: qsTr("Patient Access Remediation")
            Accessible.role: Accessible.Heading
            Accessible.name: text
            font: Theme.titleLarge
            color: Theme.onSurface
            elide: Text.ElideRight
        }
    }

    property bool keyboardOnLoad: false

    PatientAccessRemediationViewModel {
        id: viewModel
        objectName: "remediationViewModel"
        onStateChanged: {
            if (!viewModel.loading && screen.keyboardOnLoad) {
                screen.keyboardOnLoad = false
                loadButton.forceActiveFocus(Qt.OtherFocusReason)
            }
        }
    }

    PageScrollView {
        id: scroller
        anchors.fill: parent
        contentHeight: content.implicitHeight + 2 * Theme.spacingLarge
        implicitWidth: 0
        implicitHeight: 0

        ColumnLayout {
            id: content
            x: Theme.spacingLarge
            y: Theme.spacingLarge
            width: Math.max(0, Math.min(840, scroller.availableWidth - 2 * Theme.spacingLarge))
            spacing: Theme.spacingMedium

            Rectangle {
                objectName: "remediationFormCard"
                Layout.fillWidth: true
                implicitHeight: form.implicitHeight + 2 * Theme.spacingLarge
                radius: Theme.cornerExtraSmall
                color: Theme.cardColor
                border.width: Theme.outlineWidth
                border.color: Theme.highContrast ? Theme.outline : Theme.outlineVariant

                ColumnLayout {
                    id: form
                    anchors.fill: parent
                    anchors.margins: Theme.spacingLarge
                    spacing: Theme.spacingSmall

                    Label {
                        objectName: "remediationHeading"
                        Layout.fillWidth: true
                        text: qsTr("Support-only assignment remediation")
                        font: Theme.titleMedium
                        color: Theme.onSurface
                        wrapMode: Text.Wrap
                        Accessible.role: Accessible.Heading
                        Accessible.name: text
                    }
                    Label {
                        objectName: "remediationExplanation"
                        Layout.fillWidth: true
                        text: qsTr("This tool is limited to assignment metadata updates. Provide audit reason and ticket before every action.")
                        font: Theme.bodyMedium
                        color: Theme.onSurfaceVariant
                        wrapMode: Text.Wrap
                    }
                    LabelledTextField {
                        id: patientField
                        objectName: "patientIdentifier"
                        Layout.fillWidth: true
                        label: qsTr("Patient ID or MRN")
                        text: viewModel.patientIdentifier
                        onTextEdited: value => viewModel.patientIdentifier = value
                    }
                    Label {
                        id: reasonLabel
                        Layout.fillWidth: true
                        text: qsTr("Audit reason")
                        font: Theme.labelLarge
                        color: Theme.onSurfaceVariant
                        wrapMode: Text.Wrap
                        Accessible.ignored: true
                    }
                    OutlinedTextArea {
                        id: reasonField
                        objectName: "auditReasonField"
                        Layout.fillWidth: true
                        // Two lines at least, and as many as the reason
                        // has: no line of it is ever out of sight.
                        minimumLines: 2
                        Accessible.name: reasonLabel.text
                        // Both ways without a binding: a binding would be
                        // written back into from its own change.
                        Component.onCompleted: reasonField.text = viewModel.auditReason
                        onTextChanged: {
                            if (reasonField.text !== viewModel.auditReason)
                                viewModel.auditReason = reasonField.text
                        }

                        Connections {
                            target: viewModel
                            function onFormChanged() {
                                if (reasonField.text !== viewModel.auditReason)
                                    reasonField.text = viewModel.auditReason
                            }
                        }
                    }
                    LabelledTextField {
                        objectName: "auditTicket"
                        Layout.fillWidth: true
                        label: qsTr("Audit ticket")
                        text: viewModel.auditTicket
                        onTextEdited: value => viewModel.auditTicket = value
                    }
                    Item {
                        Layout.fillWidth: true
                        implicitHeight: Math.max(loadButton.implicitHeight, loadingRing.size)

                        FilledButton {
                            id: loadButton
                            objectName: "loadAssignmentsButton"
                            visible: !viewModel.loading
                            enabled: !viewModel.loading
                            iconName: "search"
                            text: qsTr("Load assignments")
                            onClicked: viewModel.requestLoad()
                            // Hidden while the list loads; the keyboard
                            // comes back to it afterwards.
                            onActiveFocusChanged: {
                                if (!loadButton.activeFocus && viewModel.loading)
                                    screen.keyboardOnLoad = true
                            }
                        }
                        ProgressIndicator {
                            id: loadingRing
                            objectName: "loadingIndicator"
                            visible: viewModel.loading
                            size: 24
                            name: qsTr("Loading assignments")
                        }
                    }
                }
            }

            Label {
                objectName: "remediationMessage"
                Layout.fillWidth: true
                visible: viewModel.hasMessage
                text: viewModel.message
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: Theme.bodyMedium
                color: Theme.onSurface
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }

            Repeater {
                objectName: "assignmentCards"
                model: viewModel.assignments

                delegate: PatientAccessAssignmentCard {
                    required property int index
                    Layout.fillWidth: true
                    objectName: "assignmentCard-" + index
                    busy: viewModel.busyAssignmentId.length > 0 && viewModel.busyAssignmentId === assignmentId
                    onRestrictRequested: viewModel.requestRestrict(assignmentId)
                    onUnrestrictRequested: viewModel.requestUnrestrict(assignmentId)
                    onReassignRequested: viewModel.requestReassign(assignmentId)
                }
            }
        }
    }
}
