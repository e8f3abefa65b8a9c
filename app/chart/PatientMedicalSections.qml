pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui
import NolderParvex.Chart

// The chart's clinical record below the notes: twelve collapsible cards over
// the medical sections, the five of clinical data inside one card. A row's
// menu changes the fact's status on the server; the chart reloads and only
// the rows that changed are drawn again.
ColumnLayout {
    id: root

    required property PatientChart chart

    spacing: 0

    MedicalSectionsView {
        id: view
        chart: root.chart
    }

    component SectionRows: ColumnLayout {
        id: rows

        required property MedicalSectionsView sectionsView
        required property string sectionKey
        required property string emptyLabel
        required property string emptyText
        property bool shown: true
        readonly property var rowModel: sectionsView.rows(sectionKey)
        readonly property bool empty: !rowModel || rowModel.count === 0

        Layout.fillWidth: true
        spacing: 0

        MedicalInfoRow {
            objectName: rows.sectionKey + "Empty"
            visible: rows.empty
            Layout.fillWidth: true
            label: rows.emptyLabel
            message: rows.emptyText
        }

        // Rows are made only while the card is open, and then only those in
        // sight: a long list scrolls in place.
        ListView {
            objectName: rows.sectionKey + "List"
            visible: rows.shown && !rows.empty
            Layout.fillWidth: true
            Layout.preferredHeight: visible ? Math.min(contentHeight, 480) : 0
            interactive: contentHeight > height
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            model: visible ? rows.rowModel : null
            reuseItems: true
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
            delegate: MedicalFactRow {
                required property int index
                objectName: rows.sectionKey + "Row"
                width: ListView.view.width
                onActionChosen: action => rows.sectionsView.runAction(rows.rowModel, index, action)
            }
        }
    }

    // The expansion lives in the chart: read again on every chart state.
    component Card: PatientDetailSectionCard {
        id: card
        required property PatientChart sectionChart
        Layout.fillWidth: true
        expanded: {
            card.sectionChart.loadingMedical
            return card.sectionChart.isExpanded(card.sectionKey)
        }
        onToggled: open => card.sectionChart.toggleSection(card.sectionKey, open)
    }

    ProgressIndicator {
        objectName: "medicalSectionsProgress"
        visible: view.loading
        Layout.alignment: Qt.AlignHCenter
        Layout.margins: Theme.spacingLarge
    }

    MedicalSectionsNotLoaded {
        visible: !view.loading && !view.loaded
        Layout.fillWidth: true
        sectionsView: view
    }

    ColumnLayout {
        objectName: "medicalSectionCards"
        visible: !view.loading && view.loaded
        Layout.fillWidth: true
        spacing: 0

        Repeater {
            model: [
                { key: "encounterDiagnoses", label: "Encounter Diagnosis",
                  text: "No encounter diagnoses identified yet" },
                { key: "problemList", label: "Active Problems", text: "No problems listed" },
                { key: "problemReview", label: "Suggested Problems", text: "No suggested problems to review" },
                { key: "pastMedicalHistory", title: "Past Medical History", label: "Historical Problems",
                  text: "No documented past medical problems" },
                { key: "pastSurgicalHistory", title: "Past Surgical History", label: "Surgical Procedures",
                  text: "No surgical history available" },
                { key: "medications", title: "Active Medications", label: "Active Medications",
                  text: "No active medications" },
                { key: "inactiveMedications", title: "Inactive Medications", label: "Inactive Medications",
                  text: "No inactive medications" },
                { key: "allergies", title: "Allergies", label: "Drug Allergies", text: "No known drug allergies" },
                { key: "familyHistory", title: "Family History", label: "Family Medical History",
                  text: "No family medical history" },
                { key: "socialHistory", title: "Social History", label: "Social History", text: "Not specified" }
            ]

            Card {
                id: outer
                sectionChart: root.chart
                required property var modelData
                sectionKey: modelData.key
                title: modelData.key === "encounterDiagnoses"
                       ? qsTr("Encounter Diagnosis (%1 items)").arg(view.encounterDiagnosisCount)
                       : modelData.key === "problemList"
                         ? qsTr("Problem List (%1 current)").arg(view.activeProblemCount)
                         : modelData.key === "problemReview"
                           ? qsTr("Problem Review (%1 suggested)").arg(view.suggestedProblemCount)
                           : modelData.title

                SectionRows {
                    sectionsView: view
                    sectionKey: outer.modelData.key
                    emptyLabel: outer.modelData.label
                    emptyText: outer.modelData.text
                    shown: outer.expanded
                }
            }
        }

        Card {
            sectionChart: root.chart
            sectionKey: "clinicalData"
            title: qsTr("Clinical Data")

            Repeater {
                model: [
                    { key: "vitalSigns", title: "Vital Signs", label: "Blood Pressure", text: "Not recorded" },
                    { key: "labResults", title: "Lab Results", label: "Recent Lab Results",
                      text: "No lab results available" },
                    { key: "imagingReports", title: "Imaging Reports", label: "Recent Imaging",
                      text: "No imaging reports available" },
                    { key: "geneticResults", title: "Genomic Information", label: "Genomic Information",
                      text: "No genomic information available" },
                    { key: "personalizedMedicine", title: "Personalized Medicine", label: "Personalized Medicine",
                      text: "No personalized medicine data available" }
                ]

                Card {
                    id: inner
                    sectionChart: root.chart
                    required property var modelData
                    compact: true
                    sectionKey: modelData.key
                    title: modelData.title

                    SectionRows {
                    sectionsView: view
                        sectionKey: inner.modelData.key
                        emptyLabel: inner.modelData.label
                        emptyText: inner.modelData.text
                        shown: inner.expanded
                    }
                }
            }
        }

        Card {
            id: immunizations
            sectionChart: root.chart
            sectionKey: "communications"
            title: qsTr("Immunizations")

            SectionRows {
                sectionsView: view
                sectionKey: "communications"
                emptyLabel: "Recorded Immunizations"
                emptyText: "No immunizations on file"
                shown: immunizations.expanded
            }
        }
    }
}
