pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui
import NolderParvex.Clinician

// "Analytics & Chart Export": the clinician's key metrics as label and value
// tiles, and the way to a chart export through patient search.
AppScaffold {
    id: screen

    objectName: "ReportsPlaceholderScreen"
    title: qsTr("Analytics & Chart Export")

    ReportsScreenViewModel {
        id: reports
        objectName: "reportsViewModel"
    }

    appBar: NolderAppBar {
        title: Label {
            objectName: "reportsTitle"
            text: screen.title
            font: Theme.titleLarge
            color: Theme.onSurface
            elide: Text.ElideRight
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        leading: IconButton {
            objectName: "reportsBackButton"
            iconName: "arrow_back"
            name: qsTr("Back")
            onActivated: reports.goBack()
        }
        actions: [
            IconButton {
                objectName: "reportsRefreshButton"
                iconName: "refresh"
                name: qsTr("Refresh")
                enabled: !reports.loading
                onActivated: reports.refresh()
            }
        ]
    }

    ProgressIndicator {
        objectName: "reportsLoading"
        anchors.centerIn: parent
        visible: reports.loading
        name: qsTr("Loading reports")
    }

    Label {
        objectName: "reportsErrorText"
        anchors.centerIn: parent
        width: Math.min(implicitWidth, parent.width - 2 * Theme.spacingLarge)
        visible: !reports.loading && reports.errorShown
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        text: reports.errorText
        font: Theme.bodyLarge
        color: Theme.error
        Accessible.role: Accessible.AlertMessage
        Accessible.name: text
    }

    PageScrollView {
        id: scroller

        objectName: "reportsContent"
        anchors.fill: parent
        visible: !reports.loading && !reports.errorShown
        contentHeight: content.implicitHeight + 2 * Theme.spacingLarge
        implicitWidth: 0
        implicitHeight: 0

        ColumnLayout {
            id: content

            x: Theme.spacingLarge
            y: Theme.spacingLarge
            width: Math.max(0, Math.min(720, scroller.availableWidth - 2 * Theme.spacingLarge))
            spacing: Theme.spacingMedium

            Label {
                objectName: "keyMetricsHeading"
                Layout.fillWidth: true
                text: qsTr("Key metrics")
                font: Theme.titleMedium
                color: Theme.onSurface
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }

            Repeater {
                model: reports.cards

                delegate: Rectangle {
                    id: tile

                    required property int index
                    required property var modelData

                    objectName: "kpiTile" + index
                    Layout.fillWidth: true
                    implicitHeight: tileRow.implicitHeight + 2 * Theme.spacingMedium
                    radius: Theme.cornerExtraSmall
                    color: Theme.cardColor
                    border.width: Theme.outlineWidth
                    border.color: Theme.highContrast ? Theme.outline : Theme.outlineVariant
                    Accessible.role: Accessible.StaticText
                    Accessible.name: tile.modelData.label + ": " + tile.modelData.value

                    RowLayout {
                        id: tileRow

                        anchors.fill: parent
                        anchors.margins: Theme.spacingMedium
                        spacing: Theme.spacingMedium

                        Label {
                            objectName: "kpiLabel" + tile.index
                            Layout.fillWidth: true
                            text: tile.modelData.label
                            font: Theme.bodyMediumEmphasized
                            color: Theme.onSurface
                            wrapMode: Text.Wrap
                        }
                        Label {
                            objectName: "kpiValue" + tile.index
                            text: tile.modelData.value
                            font: Theme.headlineSmall
                            color: Theme.primary
                        }
                    }
                }
            }

            Label {
                objectName: "chartExportHeading"
                Layout.fillWidth: true
                Layout.topMargin: Theme.spacingMedium
                text: qsTr("Chart export")
                font: Theme.titleMedium
                color: Theme.onSurface
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }

            AbstractButton {
                id: findPatient

                readonly property string subtitle:
                    qsTr("Open a patient record, then export chart data from the note view.")

                objectName: "findPatientCard"
                Layout.fillWidth: true
                focusPolicy: Qt.StrongFocus
                hoverEnabled: true
                padding: Theme.spacingMedium
                text: qsTr("Find a patient")
                Accessible.role: Accessible.Button
                Accessible.name: text
                Accessible.description: findPatient.subtitle
                Accessible.onPressAction: findPatient.clicked()
                Keys.onReturnPressed: findPatient.clicked()
                Keys.onEnterPressed: findPatient.clicked()
                onClicked: reports.openPatientSearch()

                background: Rectangle {
                    radius: Theme.cornerExtraSmall
                    color: Theme.cardColor
                    border.width: findPatient.visualFocus ? 2 * Theme.outlineWidth : Theme.outlineWidth
                    border.color: findPatient.visualFocus ? Theme.focusRing
                                                          : (Theme.highContrast ? Theme.outline : Theme.outlineVariant)

                    Rectangle {
                        anchors.fill: parent
                        radius: parent.radius
                        color: Theme.onSurface
                        opacity: findPatient.down ? 0.12 : findPatient.hovered ? 0.08 : 0
                    }
                }

                contentItem: RowLayout {
                    spacing: Theme.spacingMedium

                    AppIcon {
                        name: "person_search"
                        color: Theme.primary
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: Theme.spacingXXSmall

                        Label {
                            objectName: "findPatientTitle"
                            Layout.fillWidth: true
                            text: findPatient.text
                            font: Theme.bodyMediumEmphasized
                            color: Theme.onSurface
                        }
                        Label {
                            objectName: "findPatientSubtitle"
                            Layout.fillWidth: true
                            text: findPatient.subtitle
                            font: Theme.bodyMedium
                            color: Theme.onSurfaceVariant
                            wrapMode: Text.Wrap
                        }
                    }
                    AppIcon {
                        name: "arrow_forward"
                        color: Theme.onSurfaceVariant
                    }
                }
            }
        }
    }
}
