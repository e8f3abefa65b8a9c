import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui

// The notes workspace's body: the tabs "Notes" and "Care Team", both kept
// alive. On Notes, the reader sits beside the previous-notes panel on a wide
// window and above it on a narrow one. The reader and the panel are never
// rebuilt or moved to another parent when the arrangement changes, only
// placed anew, so what they show, the keyboard focus and the panel's scroll
// position all stay.
Item {
    id: layout

    // Placed here unchanged; each fills its place.
    property Item reader: null
    property Item panel: null
    property Item careTeamBody: null
    // Read when the layout is made: which tab the page opens on.
    property bool startOnCareTeam: false

    // 0 Notes, 1 Care Team.
    property int selectedTab: 0

    readonly property real wideBreakpoint: 1000
    readonly property real panelWidth: 340
    readonly property real narrowPanelMaximumHeight: 320
    readonly property bool wide: notesTab.width >= wideBreakpoint
    readonly property real narrowPanelHeight: Math.min(notesTab.height * 0.36, narrowPanelMaximumHeight)

    function adopt(item, host) {
        if (item === null)
            return
        item.parent = host
        item.anchors.fill = host
    }

    function adoptPanel() {
        if (layout.panel === null)
            return
        layout.panel.parent = panelHost
        layout.panel.anchors.left = panelHost.left
        layout.panel.anchors.right = panelHost.right
        layout.panel.anchors.top = panelHost.top
        layout.panel.anchors.margins = Theme.spacingSmall
    }

    onReaderChanged: adopt(layout.reader, readerHost)
    onCareTeamBodyChanged: adopt(layout.careTeamBody, careTeamHost)
    onPanelChanged: adoptPanel()
    Component.onCompleted: {
        layout.selectedTab = layout.startOnCareTeam ? 1 : 0
        adopt(layout.reader, readerHost)
        adopt(layout.careTeamBody, careTeamHost)
        adoptPanel()
    }

    TabBar {
        id: tabs

        objectName: "patientNotesTabs"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        // Room for the focus ring of the first and the last tab.
        leftPadding: Theme.spacingXSmall
        rightPadding: Theme.spacingXSmall
        currentIndex: layout.selectedTab
        onCurrentIndexChanged: {
            if (tabs.currentIndex !== layout.selectedTab)
                layout.selectedTab = tabs.currentIndex
        }

        AppTabButton {
            objectName: "patientNotesTabNotes"
            text: qsTr("Notes")
        }
        AppTabButton {
            objectName: "patientNotesTabCareTeam"
            text: qsTr("Care Team")
        }
    }

    Rectangle {
        id: tabsDivider

        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: tabs.bottom
        height: 1
        color: Theme.dividerColor
    }

    StackLayout {
        objectName: "patientNotesTabPages"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: tabsDivider.bottom
        anchors.bottom: parent.bottom
        currentIndex: layout.selectedTab

        Item {
            id: notesTab

            objectName: "patientNotesTabBody"

            Item {
                id: readerHost

                objectName: "patientNotesReaderHost"
                x: 0
                y: 0
                width: layout.wide ? notesTab.width - 1 - layout.panelWidth : notesTab.width
                height: layout.wide ? notesTab.height : notesTab.height - 1 - layout.narrowPanelHeight
            }

            Rectangle {
                objectName: "patientNotesDivider"
                x: layout.wide ? readerHost.width : 0
                y: layout.wide ? 0 : readerHost.height
                width: layout.wide ? 1 : notesTab.width
                height: layout.wide ? notesTab.height : 1
                color: Theme.dividerColor
            }

            PageScrollView {
                id: panelScroll

                objectName: "patient-previous-notes-scroll"
                Accessible.name: qsTr("Previous notes list")
                x: layout.wide ? readerHost.width + 1 : 0
                y: layout.wide ? 0 : readerHost.height + 1
                width: layout.wide ? layout.panelWidth : notesTab.width
                height: layout.wide ? notesTab.height : layout.narrowPanelHeight
                contentHeight: panelHost.implicitHeight

                Item {
                    id: panelHost

                    width: panelScroll.availableWidth
                    implicitHeight: layout.panel !== null ? layout.panel.implicitHeight + 2 * Theme.spacingSmall : 0
                }
            }
        }

        Item {
            objectName: "patientCareTeamTabBody"

            ColumnLayout {
                anchors.fill: parent
                spacing: 0

                Label {
                    objectName: "patientCareTeamSharingLine"
                    Layout.fillWidth: true
                    Layout.margins: Theme.spacingLarge
                    text: qsTr("Care Team sharing applies only to this patient. Members share their signed notes; drafts remain private.")
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: Theme.bodyMedium
                    color: Theme.onSurfaceVariant
                    Accessible.name: text
                }
                Item {
                    id: careTeamHost

                    objectName: "patientCareTeamHost"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                }
            }
        }
    }
}
