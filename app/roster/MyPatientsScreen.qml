pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui
import NolderParvex.Roster

// The signed-in clinician's own patients: filtered by name, date of birth
// and MRN, sorted, each opening its chart, with an entry menu to edit the
// demographics or remove the clinician's assignment. Signed out, only a
// note to sign in.
Item {
    id: screen

    readonly property string title: qsTr("My Patients")

    objectName: "MyPatientsScreen"
    implicitWidth: 480
    implicitHeight: 800

    MyPatientsScreenViewModel {
        id: roster
        objectName: "myPatientsViewModel"
    }

    Page {
        objectName: "myPatientsSignedOut"
        anchors.fill: parent
        visible: !roster.signedIn
        title: screen.title

        header: NolderAppBar {
            titleText: screen.title
        }

        Label {
            objectName: "myPatientsSignInText"
            anchors.centerIn: parent
            width: Math.min(implicitWidth, parent.width - 2 * Theme.spacingLarge)
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: qsTr("Please log in to view your patients")
            font: Theme.bodyLarge
            color: Theme.onSurface
        }
    }

    AppScaffold {
        id: scaffold

        objectName: "myPatientsScaffold"
        anchors.fill: parent
        visible: roster.signedIn
        title: screen.title

        appBar: NolderAppBar {
            title: Label {
                objectName: "myPatientsTitle"
                text: screen.title
                font: Theme.titleLarge
                color: Theme.onSurface
                elide: Text.ElideRight
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            leading: IconButton {
                objectName: "myPatientsBackButton"
                iconName: "arrow_back"
                name: qsTr("Back")
                onActivated: roster.goBack()
            }
            actions: [
                IconButton {
                    objectName: "refreshPatientsButton"
                    iconName: "refresh"
                    name: qsTr("Refresh patient list")
                    onActivated: roster.refresh()
                },
                IconButton {
                    objectName: "sortPatientsButton"
                    iconName: "sort"
                    name: qsTr("Sort patients")
                    onActivated: roster.showSortDialog()
                }
            ]
        }

        ColumnLayout {
            anchors.fill: parent
            spacing: Theme.spacingMedium

            GridLayout {
                id: filters

                objectName: "rosterFilters"
                Layout.fillWidth: true
                Layout.leftMargin: Theme.spacingLarge
                Layout.rightMargin: Theme.spacingLarge
                Layout.topMargin: Theme.spacingMedium
                // Side by side where they fit, else one under the other.
                columns: scaffold.width >= 720 ? 3 : 1
                columnSpacing: Theme.spacingMedium
                rowSpacing: Theme.spacingSmall

                LabelledTextField {
                    objectName: "nameFilter"
                    Layout.fillWidth: true
                    label: qsTr("Filter by Name")
                    text: roster.nameFilter
                    onTextEdited: value => roster.nameFilter = value
                    // The input is made with the field, after its bindings.
                    Component.onCompleted: field.placeholderText = qsTr("Enter name to filter...")
                }
                LabelledTextField {
                    objectName: "dobFilter"
                    Layout.fillWidth: true
                    label: qsTr("Filter by DOB")
                    text: roster.dobFilter
                    onTextEdited: value => roster.dobFilter = value
                    Component.onCompleted: field.placeholderText = qsTr("Enter DOB (MM/DD/YYYY)...")
                }
                LabelledTextField {
                    objectName: "mrnFilter"
                    Layout.fillWidth: true
                    label: qsTr("Filter by MRN")
                    text: roster.mrnFilter
                    onTextEdited: value => roster.mrnFilter = value
                    Component.onCompleted: field.placeholderText = qsTr("Enter MRN to filter...")
                }
            }

            Flow {
                objectName: "rosterFilterActions"
                Layout.fillWidth: true
                Layout.leftMargin: Theme.spacingLarge
                Layout.rightMargin: Theme.spacingLarge
                spacing: Theme.spacingSmall

                OutlinedButton {
                    objectName: "clearFiltersButton"
                    iconName: "filter_list_off"
                    text: qsTr("Clear Filters")
                    onClicked: roster.clearFilters()
                }
                OutlinedButton {
                    objectName: "searchPatientsButton"
                    iconName: "search"
                    text: qsTr("Search")
                    onClicked: roster.openSearch()
                }
                OutlinedButton {
                    objectName: "sortButton"
                    iconName: "sort"
                    text: qsTr("Sort")
                    onClicked: roster.showSortDialog()
                }
            }

            Rectangle {
                objectName: "rosterErrorBanner"
                Layout.fillWidth: true
                Layout.leftMargin: Theme.spacingLarge
                Layout.rightMargin: Theme.spacingLarge
                visible: roster.errorShown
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
                        name: "info"
                        color: Theme.onErrorContainer
                    }
                    Label {
                        objectName: "rosterErrorText"
                        Layout.fillWidth: true
                        text: roster.errorText
                        color: Theme.onErrorContainer
                        font: Theme.bodyMedium
                        wrapMode: Text.Wrap
                        Accessible.role: Accessible.AlertMessage
                        Accessible.name: text
                    }
                    IconButton {
                        objectName: "rosterErrorClose"
                        iconName: "close"
                        name: qsTr("Dismiss error")
                        iconColor: Theme.onErrorContainer
                        onActivated: roster.dismissError()
                    }
                }
            }

            ColumnLayout {
                objectName: "rosterLoading"
                Layout.fillWidth: true
                Layout.fillHeight: true
                visible: roster.loading
                spacing: Theme.spacingSmall

                Item {
                    Layout.fillHeight: true
                }
                ProgressIndicator {
                    Layout.alignment: Qt.AlignHCenter
                    name: qsTr("Loading your patients...")
                }
                Label {
                    objectName: "rosterLoadingText"
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    text: qsTr("Loading your patients...")
                    font: Theme.bodyMedium
                    color: Theme.onSurfaceVariant
                    wrapMode: Text.Wrap
                }
                Item {
                    Layout.fillHeight: true
                }
            }

            ListView {
                id: list

                objectName: "rosterList"
                Layout.fillWidth: true
                Layout.fillHeight: true
                visible: !roster.loading && roster.shownCount > 0
                clip: true
                spacing: Theme.spacingSmall
                // An entry out of view is made before the keyboard gets to it.
                cacheBuffer: Math.max(0, height)
                topMargin: Theme.spacingXSmall
                bottomMargin: Theme.spacingLarge
                model: roster.patients
                Accessible.role: Accessible.List
                Accessible.name: qsTr("Your patients")

                ScrollBar.vertical: ScrollBar {}

                delegate: RosterEntryCard {
                    id: entry

                    required property int index
                    required property string patientId
                    required property string title
                    required property string avatar
                    required property string badge
                    required property string dobLine
                    required property string mrnLine
                    required property string genderLine
                    required property string accessibleName

                    objectName: "roster-entry-" + entry.patientId
                    x: Theme.spacingLarge
                    width: list.width - 2 * Theme.spacingLarge
                    text: entry.title
                    avatarText: entry.avatar
                    badgeText: entry.badge
                    lines: [entry.dobLine, entry.mrnLine, entry.genderLine]
                    spokenName: entry.accessibleName
                    onClicked: roster.openPatient(entry.patientId)
                    onActionChosen: action => roster.chooseEntryAction(entry.patientId, action)
                    onActiveFocusChanged: {
                        if (entry.activeFocus)
                            list.positionViewAtIndex(entry.index, ListView.Contain)
                    }
                }
            }

            ColumnLayout {
                objectName: "rosterEmpty"
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.leftMargin: Theme.spacingLarge
                Layout.rightMargin: Theme.spacingLarge
                visible: roster.emptyShown
                spacing: Theme.spacingSmall

                Item {
                    Layout.fillHeight: true
                }
                AppIcon {
                    Layout.alignment: Qt.AlignHCenter
                    name: "people"
                    size: Theme.iconSizeLarge
                    color: Theme.onSurfaceVariant
                }
                Label {
                    objectName: "rosterEmptyTitle"
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    text: roster.emptyTitle
                    font: Theme.titleMedium
                    color: Theme.onSurface
                    wrapMode: Text.Wrap
                }
                Label {
                    objectName: "rosterEmptyText"
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    text: roster.emptyText
                    font: Theme.bodyMedium
                    color: Theme.onSurfaceVariant
                    wrapMode: Text.Wrap
                }
                Item {
                    Layout.fillHeight: true
                }
            }

            // Holds the rest of the page when there is no list to show (a
            // load failed before any roster arrived), so the filters and the
            // banner stay at the top.
            Item {
                Layout.fillHeight: true
                visible: !roster.loading && !roster.emptyShown && roster.shownCount === 0
            }
        }
    }
}
