pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui
import NolderParvex.Patients

// Finds a patient for a clinician in clinical mode and opens the chart: the
// authorised charts the search field finds, and the organisation directory's
// identity-only matches for the same text, whose chart opens after the
// clinician confirms a treatment purpose.
AppScaffold {
    id: screen

    // The np::User the screen serves, handed over by whoever opens it.
    property var user

    objectName: "PatientSearchScreen"
    title: qsTr("Search Patients")
    // The page is there to be typed into.
    initialFocusItem: searchField.inputField

    appBar: NolderAppBar {
        titleText: qsTr("Search Patients")
        leading: IconButton {
            objectName: "patientSearchBackButton"
            iconName: "arrow_back"
            name: qsTr("Back")
            onActivated: viewModel.goBack()
        }
        actions: [
            IconButton {
                objectName: "patientSearchRefreshButton"
                iconName: "refresh"
                // Not "Clear search": that is the box's own button.
                name: qsTr("Reset search")
                onActivated: viewModel.refresh()
            }
        ]
    }

    PatientSearchScreenViewModel {
        id: viewModel
        objectName: "patientSearchViewModel"
        user: screen.user
    }

    PageScrollView {
        id: scroller
        objectName: "patientSearchScroll"
        anchors.fill: parent
        contentHeight: content.implicitHeight + 2 * Theme.spacingLarge
        // The page takes the room it is given and scrolls what does not fit:
        // its size never follows its content, which follows its size.
        implicitWidth: 0
        implicitHeight: 0

        ColumnLayout {
            id: content
            x: Theme.spacingLarge
            y: Theme.spacingLarge
            width: Math.max(0, scroller.availableWidth - 2 * Theme.spacingLarge)
            spacing: Theme.spacingMedium

            PatientSearchField {
                id: searchField
                objectName: "patientSearchField"
                Layout.fillWidth: true
                controller: viewModel.field
                showTitle: true
            }

            Rectangle {
                objectName: "patientSearchErrorBar"
                Layout.fillWidth: true
                visible: viewModel.showsError
                implicitHeight: errorRow.implicitHeight + 2 * Theme.spacingSmall
                radius: Theme.cornerExtraSmall
                color: Theme.errorContainer

                RowLayout {
                    id: errorRow
                    anchors.fill: parent
                    anchors.leftMargin: Theme.spacingMedium
                    anchors.rightMargin: Theme.spacingXSmall
                    spacing: Theme.spacingSmall

                    AppIcon {
                        name: "error"
                        color: Theme.onErrorContainer
                    }
                    Label {
                        objectName: "patientSearchErrorText"
                        Layout.fillWidth: true
                        text: viewModel.errorText
                        color: Theme.onErrorContainer
                        font: Theme.bodyMedium
                        wrapMode: Text.Wrap
                        Accessible.role: Accessible.AlertMessage
                        Accessible.name: text
                    }
                    IconButton {
                        objectName: "patientSearchErrorClose"
                        iconName: "close"
                        name: qsTr("Dismiss error")
                        iconColor: Theme.onErrorContainer
                        onActivated: viewModel.dismissError()
                    }
                }
            }

            RowLayout {
                objectName: "patientSearchSearchingBar"
                Layout.fillWidth: true
                visible: viewModel.showsSearching
                spacing: Theme.spacingSmall

                ProgressIndicator {
                    size: Theme.iconSize
                    name: qsTr("Searching...")
                }
                Label {
                    objectName: "patientSearchSearchingText"
                    Layout.fillWidth: true
                    text: qsTr("Searching...")
                    font: Theme.bodyMedium
                    color: Theme.onSurfaceVariant
                }
            }

            RowLayout {
                objectName: "patientSearchCountBar"
                Layout.fillWidth: true
                visible: viewModel.showsCount
                spacing: Theme.spacingSmall

                AppIcon {
                    name: "check_circle"
                    color: Theme.primary
                }
                Label {
                    objectName: "patientSearchCountText"
                    Layout.fillWidth: true
                    text: qsTr("Authorized charts: ") + viewModel.resultCount
                    font: Theme.bodyMedium
                    color: Theme.onSurface
                }
            }

            ColumnLayout {
                objectName: "patientSearchPlaceholder"
                Layout.fillWidth: true
                Layout.topMargin: Theme.spacingXLarge
                visible: viewModel.showsPlaceholder
                spacing: Theme.spacingSmall

                AppIcon {
                    Layout.alignment: Qt.AlignHCenter
                    name: "search"
                    size: Theme.iconSizeLarge
                    color: Theme.onSurfaceVariant
                }
                Label {
                    objectName: "patientSearchPlaceholderTitle"
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    text: qsTr("Search for patients")
                    font: Theme.titleMedium
                    color: Theme.onSurface
                    wrapMode: Text.Wrap
                }
                Label {
                    objectName: "patientSearchPlaceholderText"
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    text: qsTr("Enter a name, phone number, or email to search")
                    font: Theme.bodyMedium
                    color: Theme.onSurfaceVariant
                    wrapMode: Text.Wrap
                }
            }

            ColumnLayout {
                objectName: "patient-search-sections"
                Layout.fillWidth: true
                visible: !viewModel.showsPlaceholder
                spacing: Theme.spacingSmall

                Label {
                    objectName: "authorizedChartsHeading"
                    Layout.fillWidth: true
                    text: qsTr("Authorized charts")
                    font: Theme.titleMedium
                    color: Theme.onSurface
                    wrapMode: Text.Wrap
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
                Label {
                    Layout.fillWidth: true
                    text: qsTr("These patients are available under your current clinical access.")
                    font: Theme.bodySmall
                    color: Theme.onSurfaceVariant
                    wrapMode: Text.Wrap
                }
                ColumnLayout {
                    objectName: "authorizedCards"
                    Layout.fillWidth: true
                    // The model keeps its rows while there are none to show.
                    visible: viewModel.resultCount > 0
                    spacing: Theme.spacingSmall

                    Repeater {
                        objectName: "authorizedCardRepeater"
                        model: viewModel.results

                        delegate: SearchResultCard {
                            id: patientCard

                            required property string patientId
                            required property string title
                            required property string avatar
                            required property string dobLine
                            required property string genderLine
                            required property string phoneLine
                            required property string emailLine
                            required property string relevance
                            required property bool opening

                            objectName: "patient-search-result-" + patientCard.patientId
                            Layout.fillWidth: true
                            text: patientCard.title
                            avatarText: patientCard.avatar
                            lines: [patientCard.dobLine, patientCard.genderLine, patientCard.phoneLine,
                                    patientCard.emailLine]
                            noteText: patientCard.relevance
                            busy: patientCard.opening
                            onClicked: viewModel.openPatient(patientCard.patientId)
                        }
                    }
                }
                Label {
                    objectName: "noAuthorizedCharts"
                    Layout.fillWidth: true
                    visible: viewModel.resultCount === 0
                    text: qsTr("No authorized charts found.")
                    font: Theme.bodyMedium
                    color: Theme.onSurfaceVariant
                    wrapMode: Text.Wrap
                }

                Label {
                    objectName: "directoryHeading"
                    Layout.fillWidth: true
                    Layout.topMargin: Theme.spacingMedium
                    text: qsTr("Nolder Parvex directory")
                    font: Theme.titleMedium
                    color: Theme.onSurface
                    wrapMode: Text.Wrap
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
                Label {
                    Layout.fillWidth: true
                    text: qsTr("Identity details only. Opening a chart requires treatment confirmation.")
                    font: Theme.bodySmall
                    color: Theme.onSurfaceVariant
                    wrapMode: Text.Wrap
                }
                ProgressIndicator {
                    objectName: "patientDirectoryProgress"
                    Layout.alignment: Qt.AlignHCenter
                    visible: viewModel.directoryLoading
                    name: qsTr("Searching the directory")
                }
                Label {
                    objectName: "patient-directory-error"
                    Layout.fillWidth: true
                    visible: !viewModel.directoryLoading && viewModel.directoryError.length > 0
                    text: viewModel.directoryError
                    font: Theme.bodyMedium
                    color: Theme.error
                    wrapMode: Text.Wrap
                }
                ColumnLayout {
                    objectName: "directoryCards"
                    Layout.fillWidth: true
                    visible: !viewModel.directoryLoading && viewModel.directoryError.length === 0
                             && viewModel.directorySearched && viewModel.directoryCount > 0
                    spacing: Theme.spacingSmall

                    Repeater {
                        objectName: "directoryCardRepeater"
                        model: viewModel.directoryResults

                        delegate: SearchResultCard {
                            id: directoryCard

                            required property string directoryId
                            required property string title
                            required property string subtitle
                            required property bool opening

                            objectName: "patient-directory-result-" + directoryCard.directoryId
                            Layout.fillWidth: true
                            text: directoryCard.title
                            avatarIcon: "person_search"
                            lines: [directoryCard.subtitle]
                            busy: directoryCard.opening
                            actionText: qsTr("Open chart")
                            onClicked: viewModel.openDirectoryEntry(directoryCard.directoryId)
                        }
                    }
                }
                Label {
                    objectName: "noDirectoryMatches"
                    Layout.fillWidth: true
                    visible: !viewModel.directoryLoading && viewModel.directoryError.length === 0
                             && viewModel.directorySearched && viewModel.directoryCount === 0
                    text: qsTr("No directory matches found.")
                    font: Theme.bodyMedium
                    color: Theme.onSurfaceVariant
                    wrapMode: Text.Wrap
                }
                Label {
                    objectName: "moreDirectoryMatches"
                    Layout.fillWidth: true
                    visible: !viewModel.directoryLoading && viewModel.directoryCount > 0
                             && viewModel.directoryHasMore
                    text: qsTr("More directory matches are available. Refine the search.")
                    font: Theme.bodySmall
                    color: Theme.onSurfaceVariant
                    wrapMode: Text.Wrap
                }
            }
        }
    }
}
