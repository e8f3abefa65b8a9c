import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui
import NolderParvex.Workspace
import NolderParvex.PatientNotes

// The patient's loaded notes, newest first: grouped as the clinician's own
// and one section per other author, or in one list by date; with the lines
// of a load that runs, failed or can go on. It only shows what the screen
// gives it and reports the user's choices back.
Rectangle {
    id: panel

    // The lists, made by the screen's model from its entries.
    property PatientPreviousNotesModel notes: null
    property bool byDate: false
    property bool loading: false
    property bool failed: false
    property bool hasMore: false
    // A signed note is being read or a draft opened: no note can be chosen.
    property bool busy: false

    readonly property int noteCount: notes !== null ? notes.noteCount : 0

    signal modeChosen(bool byDate)
    signal noteChosen(string noteId)
    signal loadMoreRequested()
    signal retryRequested()

    implicitHeight: column.implicitHeight + 2 * Theme.spacingMedium
    color: Theme.cardColor
    radius: Theme.cornerExtraSmall
    border.width: Theme.outlineWidth
    border.color: Theme.highContrast ? Theme.outline : Theme.outlineVariant

    // One of the two ways to list the notes: says whether it is the one in
    // use, without a check mark.
    component ModeSegment: ButtonBase {
        id: segment

        property bool chosen: false

        contentColor: segment.chosen ? Theme.onSecondaryContainer : Theme.onSurface
        fillColor: segment.chosen ? Theme.secondaryContainer : "transparent"
        outlineColor: Theme.outline
        Accessible.checkable: true
        Accessible.checked: segment.chosen
    }

    // A note's status on the error colour, for a note entered in error.
    component StatusBadge: Rectangle {
        id: badge

        property string text: ""
        property string labelName: ""

        implicitWidth: badgeRow.implicitWidth + 2 * Theme.spacingSmall
        implicitHeight: badgeRow.implicitHeight + 2 * Theme.spacingXXSmall
        radius: Theme.cornerExtraSmall
        color: Theme.error

        RowLayout {
            id: badgeRow

            anchors.centerIn: parent
            spacing: Theme.spacingXXSmall

            AppIcon {
                name: "warning"
                size: Theme.iconSizeSmall
                color: Theme.onError
            }
            Label {
                objectName: badge.labelName
                text: badge.text
                textFormat: Text.PlainText
                font.family: Theme.labelMedium.family
                font.pixelSize: Theme.labelMedium.pixelSize
                font.bold: true
                color: Theme.onError
                Accessible.ignored: true
            }
        }
    }

    // One note. A chosen note cannot be chosen again; while the screen is
    // busy no note can be, but the tiles keep the keyboard focus where it
    // was rather than dropping it as a disabled control would.
    // The tiles and the lists below are made where the panel's id is in
    // scope, but not bound to it: Qt 6.4 refuses to create a Repeater's
    // delegates inside an inline component of a bound file.
    // qmllint disable unqualified
    component NoteTile: AbstractButton {
        id: tile

        required property string noteId
        required property string title
        required property string dateText
        required property string authorLine
        required property string statusLabel
        required property bool enteredInError
        required property bool selected

        readonly property bool available: !panel.busy
        readonly property color background0: tile.selected ? Theme.primaryContainer : Theme.cardColor
        readonly property color textColor: !tile.available ? Theme.disabledContent
                                                           : tile.selected ? Theme.onPrimaryContainer : Theme.onSurface
        readonly property color secondaryTextColor: !tile.available ? Theme.disabledContent
                                                                    : tile.selected ? Theme.onPrimaryContainer
                                                                                    : Theme.onSurfaceVariant
        readonly property string subtitle: tile.enteredInError
                                           ? tile.dateText + "\n" + tile.authorLine
                                           : tile.dateText + " · " + tile.statusLabel + "\n" + tile.authorLine

        function choose() {
            if (tile.available && !tile.selected)
                panel.noteChosen(tile.noteId)
        }

        objectName: "patient-note-" + noteId
        Layout.fillWidth: true
        focusPolicy: Qt.StrongFocus
        hoverEnabled: true
        padding: Theme.spacingMedium
        rightPadding: Theme.spacingSmall

        Accessible.role: Accessible.Button
        Accessible.name: tile.enteredInError
                         ? tile.title + ", " + tile.statusLabel + ", " + tile.dateText + ", " + tile.authorLine
                         : tile.title + ", " + tile.dateText + ", " + tile.statusLabel + ", " + tile.authorLine
        Accessible.checkable: true
        Accessible.checked: tile.selected
        Accessible.onPressAction: tile.choose()
        Keys.onReturnPressed: tile.choose()
        Keys.onEnterPressed: tile.choose()
        onClicked: tile.choose()

        background: Rectangle {
            radius: Theme.cornerExtraSmall
            color: tile.background0
            border.width: tile.selected ? 2 : Theme.outlineWidth
            border.color: tile.selected ? Theme.primary : Theme.highContrast ? Theme.outline : Theme.outlineVariant

            Rectangle {
                anchors.fill: parent
                radius: parent.radius
                color: Theme.onSurface
                opacity: !tile.available || tile.selected ? 0 : tile.down ? 0.12 : tile.hovered ? 0.08 : 0
            }
        }

        contentItem: RowLayout {
            spacing: Theme.spacingSmall

            ColumnLayout {
                Layout.fillWidth: true
                spacing: Theme.spacingXXSmall

                Label {
                    objectName: tile.objectName + "Title"
                    Layout.fillWidth: true
                    text: tile.title
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: Theme.titleSmall
                    color: tile.textColor
                    Accessible.ignored: true
                }
                StatusBadge {
                    objectName: tile.objectName + "Badge"
                    labelName: tile.objectName + "BadgeText"
                    visible: tile.enteredInError
                    Layout.alignment: Qt.AlignLeft
                    text: tile.statusLabel
                }
                Label {
                    objectName: tile.objectName + "Subtitle"
                    Layout.fillWidth: true
                    text: tile.subtitle
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: Theme.bodySmall
                    color: tile.secondaryTextColor
                    Accessible.ignored: true
                }
            }
            AppIcon {
                objectName: tile.objectName + "Chosen"
                Layout.alignment: Qt.AlignVCenter
                visible: tile.selected
                name: "check_circle"
                color: Theme.primary
            }
        }

        FocusRing {
            target: tile
            shown: tile.visualFocus
            controlRadius: Theme.cornerExtraSmall
        }
    }

    // The notes of one list, in the order the model gives.
    component TileList: ColumnLayout {
        id: list

        property PatientNoteTilesModel tiles: null

        spacing: Theme.spacingSmall

        Repeater {
            model: list.tiles

            delegate: NoteTile {}
        }
    }

    Component {
        id: byAuthor

        ColumnLayout {
            spacing: Theme.spacingSmall

            ExpandableTile {
                id: mineSection

                readonly property string storageKey: "patient-notes-mine"

                objectName: mineSection.storageKey
                Layout.fillWidth: true
                title: qsTr("Notes from me")
                expanded: panel.notes.expansionRevision >= 0 && panel.notes.isExpanded(mineSection.storageKey)
                onToggled: isOpen => panel.notes.setExpanded(mineSection.storageKey, isOpen)

                TileList {
                    Layout.fillWidth: true
                    tiles: panel.notes.mineTiles
                }
                Label {
                    objectName: "patient-notes-mine-empty"
                    Layout.fillWidth: true
                    visible: panel.notes.mineTiles.count === 0
                    text: qsTr("No notes in the loaded pages.")
                    wrapMode: Text.Wrap
                    font: Theme.bodyMedium
                    color: Theme.onSurfaceVariant
                }
            }
            ExpandableTile {
                id: teamSection

                readonly property string storageKey: "patient-notes-team"

                objectName: teamSection.storageKey
                Layout.fillWidth: true
                visible: panel.notes.authorGroups.count > 0
                title: qsTr("Notes from care team")
                expanded: panel.notes.expansionRevision >= 0 && panel.notes.isExpanded(teamSection.storageKey)
                onToggled: isOpen => panel.notes.setExpanded(teamSection.storageKey, isOpen)

                Repeater {
                    model: panel.notes.authorGroups

                    // Closed, an author's section keeps its tiles: only hidden.
                    delegate: ExpandableTile {
                        id: authorSection

                        required property string storageKey
                        required property string groupTitle
                        required property PatientNoteTilesModel tiles

                        objectName: authorSection.storageKey
                        title: authorSection.groupTitle
                        Layout.fillWidth: true
                        expanded: panel.notes.expansionRevision >= 0
                                  && panel.notes.isExpanded(authorSection.storageKey)
                        onToggled: isOpen => panel.notes.setExpanded(authorSection.storageKey, isOpen)

                        TileList {
                            Layout.fillWidth: true
                            tiles: authorSection.tiles
                        }
                    }
                }
            }
        }
    }

    Component {
        id: byDateList

        TileList {
            tiles: panel.notes.dateTiles
        }
    }

    // qmllint enable unqualified

    ColumnLayout {
        id: column

        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: Theme.spacingMedium
        spacing: Theme.spacingSmall

        Label {
            objectName: "patientPreviousNotesHeading"
            Layout.fillWidth: true
            text: qsTr("Previous notes")
            font: Theme.titleMedium
            color: Theme.onSurface
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }

        RowLayout {
            objectName: "patientNotesModes"
            spacing: Theme.spacingXSmall

            ModeSegment {
                objectName: "patientNotesByAuthor"
                text: qsTr("By author")
                chosen: !panel.byDate
                onClicked: panel.modeChosen(false)
            }
            ModeSegment {
                objectName: "patientNotesByDate"
                text: qsTr("By date")
                chosen: panel.byDate
                onClicked: panel.modeChosen(true)
            }
        }

        // Only the list of the mode in use exists, so each tile is there once.
        Loader {
            objectName: "patientNotesList"
            Layout.fillWidth: true
            active: panel.notes !== null
            sourceComponent: !panel.byDate && panel.noteCount > 0 ? byAuthor : byDateList
        }

        Label {
            objectName: "patientNotesEmpty"
            Layout.fillWidth: true
            visible: panel.noteCount === 0 && !panel.loading && !panel.failed
            text: qsTr("No notes to show.")
            wrapMode: Text.Wrap
            font: Theme.bodyMedium
            color: Theme.onSurfaceVariant
        }

        ProgressBar {
            objectName: "patientNotesLoading"
            Layout.fillWidth: true
            visible: panel.loading
            indeterminate: true
            Accessible.role: Accessible.ProgressBar
            Accessible.name: qsTr("Loading notes")
        }

        Label {
            objectName: "patientNotesFailure"
            Layout.fillWidth: true
            visible: panel.failed
            text: panel.noteCount > 0 ? qsTr("More notes could not be loaded.") : qsTr("Notes could not be loaded.")
            wrapMode: Text.Wrap
            font: Theme.bodyMedium
            color: Theme.error
            Accessible.role: Accessible.Notification
            Accessible.name: text
        }
        TextButton {
            objectName: "patientNotesRetry"
            visible: panel.failed
            enabled: !panel.loading
            iconName: "refresh"
            text: qsTr("Try again")
            onClicked: panel.retryRequested()
        }
        TextButton {
            objectName: "patientNotesLoadMore"
            visible: !panel.failed && panel.hasMore && !panel.loading
            text: qsTr("Load more notes")
            onClicked: panel.loadMoreRequested()
        }
    }
}
