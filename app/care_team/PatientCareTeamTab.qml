pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui
import NolderParvex.CareTeam

// One patient's care team: the overview, the invite view and a received
// invitation. Every decision is the model's; this only lays it out. Names
// and texts from the server are plain text.
Item {
    id: tab

    required property PatientCareTeamTabModel model

    // Changing the view hides the control that held the keyboard; the
    // keyboard goes on to the view that took its place, or Tab starts from
    // nowhere.
    readonly property string shownView: tab.model.view

    function focusShownView() {
        if (!tab.visible || !tab.model.available)
            return
        if (tab.shownView === "invite")
            KeyboardFocus.moveTo(searchField.field)
        else if (tab.shownView === "received")
            KeyboardFocus.moveTo(receivedBack)
        else
            KeyboardFocus.moveTo(inviteButton.visible ? inviteButton : sharingToggle)
    }

    objectName: "PatientCareTeamTab"
    implicitWidth: 480
    implicitHeight: 400
    onShownViewChanged: KeyboardFocus.later(tab, "focusShownView")

    component Heading: Label {
        Layout.fillWidth: true
        wrapMode: Text.Wrap
        textFormat: Text.PlainText
        font: Theme.titleMedium
        color: Theme.onSurface
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }
    component Body: Label {
        Layout.fillWidth: true
        wrapMode: Text.Wrap
        textFormat: Text.PlainText
        font: Theme.bodyMedium
        color: Theme.onSurfaceVariant
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
    component Card: Rectangle {
        default property alias content: cardColumn.data
        Layout.fillWidth: true
        implicitHeight: cardColumn.implicitHeight + 2 * Theme.spacingLarge
        radius: Theme.cornerExtraSmall
        color: Theme.cardColor
        border.width: Theme.outlineWidth
        border.color: Theme.highContrast ? Theme.outline : Theme.outlineVariant
        ColumnLayout {
            id: cardColumn
            anchors.fill: parent
            anchors.margins: Theme.spacingLarge
            spacing: Theme.spacingSmall
        }
    }
    component Notice: Rectangle {
        id: notice
        property alias text: noticeText.text
        Layout.fillWidth: true
        implicitHeight: noticeText.implicitHeight + 2 * Theme.spacingMedium
        radius: Theme.cornerExtraSmall
        color: Theme.secondaryContainer
        border.width: Theme.highContrast ? Theme.outlineWidth : 0
        border.color: Theme.outline
        Label {
            id: noticeText
            objectName: notice.objectName + "Text"
            anchors.fill: parent
            anchors.margins: Theme.spacingMedium
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            font: Theme.bodyMedium
            color: Theme.onSecondaryContainer
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }
    // The failure sentence of the last operation with its "Retry".
    component ErrorNotice: Rectangle {
        id: errorNotice
        property bool retryEnabled: true
        signal retry()
        visible: tab.model.errorText.length > 0
        Layout.fillWidth: true
        implicitHeight: errorRow.implicitHeight + 2 * Theme.spacingMedium
        radius: Theme.cornerExtraSmall
        color: Theme.errorContainer
        border.width: Theme.highContrast ? Theme.outlineWidth : 0
        border.color: Theme.outline
        Accessible.role: Accessible.AlertMessage
        Accessible.name: tab.model.errorText
        RowLayout {
            id: errorRow
            anchors.fill: parent
            anchors.margins: Theme.spacingMedium
            spacing: Theme.spacingMedium
            Label {
                objectName: "careTeamErrorText"
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
                text: tab.model.errorText
                font: Theme.bodyMedium
                color: Theme.onErrorContainer
                Accessible.ignored: true
            }
            TextButton {
                objectName: "careTeamRetry"
                text: qsTr("Retry")
                contentColor: Theme.onErrorContainer
                enabled: errorNotice.retryEnabled
                onClicked: errorNotice.retry()
            }
        }
    }
    component BackButton: TextButton {
        objectName: "careTeamBack"
        text: qsTr("Care Team")
        iconName: "arrow_back"
        enabled: !tab.model.busy
        Accessible.name: qsTr("Back to Care Team")
        onClicked: tab.model.backToOverview()
    }

    Label {
        objectName: "careTeamTabClosed"
        visible: !tab.model.available
        anchors.centerIn: parent
        width: Math.min(implicitWidth, tab.width - 2 * Theme.spacingLarge)
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        textFormat: Text.PlainText
        font: Theme.bodyLarge
        color: Theme.onSurfaceVariant
        text: qsTr("Care Team is no longer available for this workspace.")
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    PageScrollView {
        id: scroller
        visible: tab.model.available
        anchors.fill: parent
        contentHeight: Math.max(content.implicitHeight + 2 * Theme.spacingLarge, scroller.availableHeight)
        implicitWidth: 0
        implicitHeight: 0

        ColumnLayout {
            id: content
            x: Theme.spacingLarge
            y: Theme.spacingLarge
            width: Math.max(0, scroller.availableWidth - 2 * Theme.spacingLarge)
            spacing: Theme.spacingMedium

            // Overview.
            ColumnLayout {
                objectName: "careTeamOverview"
                visible: tab.model.view === "overview"
                Layout.fillWidth: true
                spacing: Theme.spacingMedium

                ErrorNotice {
                    objectName: "careTeamOverviewError"
                    retryEnabled: !tab.model.busy
                    onRetry: tab.model.reload()
                }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: Theme.spacingMedium
                    Label {
                        Layout.fillWidth: true
                        text: qsTr("Care Team")
                        wrapMode: Text.Wrap
                        font: Theme.titleLarge
                        color: Theme.onSurface
                        Accessible.role: Accessible.Heading
                        Accessible.name: text
                    }
                    FilledButton {
                        id: inviteButton
                        objectName: "care-team-invite"
                        visible: tab.model.inviteShown
                        text: qsTr("Invite clinician")
                        iconName: "person_add"
                        enabled: !tab.model.busy
                        onClicked: tab.model.beginInvite()
                    }
                }
                Notice {
                    objectName: "careTeamDepartedNotice"
                    visible: tab.model.departedNotice.length > 0
                    text: tab.model.departedNotice
                }
                GridLayout {
                    Layout.fillWidth: true
                    // Side by side from 720 logical pixels, three fifths to two.
                    readonly property bool wide: content.width >= 720
                    columns: wide ? 5 : 1
                    columnSpacing: Theme.spacingMedium
                    rowSpacing: Theme.spacingMedium

                    Card {
                        objectName: "careTeamMembersCard"
                        Layout.columnSpan: parent.wide ? 3 : 1
                        Layout.preferredWidth: parent.wide ? 3 : 1
                        Layout.alignment: Qt.AlignTop
                        Heading { text: qsTr("Current members") }
                        Body {
                            objectName: "careTeamNoMembers"
                            visible: tab.model.roster.length === 0
                            text: qsTr("No clinicians are currently shown for this patient.")
                        }
                        Repeater {
                            model: tab.model.roster
                            delegate: RowLayout {
                                id: member
                                required property var modelData
                                required property int index
                                objectName: "careTeamMember" + index
                                Layout.fillWidth: true
                                spacing: Theme.spacingMedium
                                Accessible.role: Accessible.ListItem
                                Accessible.name: member.modelData.name + ", " + member.modelData.detail + ", "
                                                 + member.modelData.label
                                Rectangle {
                                    implicitWidth: 40
                                    implicitHeight: 40
                                    radius: 20
                                    color: Theme.primaryContainer
                                    Accessible.ignored: true
                                    Label {
                                        anchors.centerIn: parent
                                        text: member.modelData.avatar
                                        textFormat: Text.PlainText
                                        font: Theme.labelLarge
                                        color: Theme.onPrimaryContainer
                                        Accessible.ignored: true
                                    }
                                }
                                ColumnLayout {
                                    Layout.fillWidth: true
                                    spacing: 0
                                    Label {
                                        objectName: "careTeamMemberName" + member.index
                                        Layout.fillWidth: true
                                        text: member.modelData.name
                                        textFormat: Text.PlainText
                                        wrapMode: Text.Wrap
                                        font: Theme.bodyLarge
                                        color: Theme.onSurface
                                        Accessible.ignored: true
                                    }
                                    Label {
                                        objectName: "careTeamMemberDetail" + member.index
                                        Layout.fillWidth: true
                                        text: member.modelData.detail
                                        textFormat: Text.PlainText
                                        wrapMode: Text.Wrap
                                        font: Theme.bodyMedium
                                        color: Theme.onSurfaceVariant
                                        Accessible.ignored: true
                                    }
                                }
                                Label {
                                    objectName: "careTeamMemberLabel" + member.index
                                    text: member.modelData.label
                                    font: Theme.labelLarge
                                    color: Theme.onSurfaceVariant
                                    Accessible.ignored: true
                                }
                            }
                        }
                    }
                    Card {
                        objectName: "careTeamSharingCard"
                        Layout.columnSpan: parent.wide ? 2 : 1
                        Layout.preferredWidth: parent.wide ? 2 : 1
                        Layout.alignment: Qt.AlignTop

                        TextButton {
                            id: sharingToggle
                            property bool expanded: true
                            objectName: "careTeamSharingToggle"
                            text: qsTr("Your sharing")
                            iconName: expanded ? "expand_more" : "chevron_right"
                            Accessible.role: Accessible.Button
                            Accessible.name: text + (expanded ? qsTr(", expanded") : qsTr(", collapsed"))
                            onClicked: expanded = !expanded
                        }
                        ColumnLayout {
                            visible: sharingToggle.expanded
                            Layout.fillWidth: true
                            spacing: Theme.spacingSmall
                            Body {
                                objectName: "careTeamSharingStatus"
                                text: tab.model.sharingStatus
                            }
                            Body {
                                objectName: "careTeamPracticeBasis"
                                visible: text.length > 0
                                text: tab.model.practiceBasisLine
                            }
                            OutlinedButton {
                                objectName: "care-team-leave"
                                visible: tab.model.leaveShown
                                text: qsTr("Leave Care Team")
                                enabled: !tab.model.busy
                                onClicked: tab.model.leave()
                            }
                            OutlinedButton {
                                objectName: "care-team-rejoin"
                                visible: tab.model.rejoinShown
                                text: qsTr("Rejoin Care Team")
                                enabled: !tab.model.busy
                                onClicked: tab.model.rejoin()
                            }
                            TextButton {
                                id: practiceToggle
                                property bool expanded: false
                                objectName: "careTeamPracticeToggle"
                                visible: tab.model.practiceSharingShown
                                text: qsTr("Practice sharing permission")
                                iconName: expanded ? "expand_more" : "chevron_right"
                                Accessible.name: text + (expanded ? qsTr(", expanded") : qsTr(", collapsed"))
                                onClicked: expanded = !expanded
                            }
                            ColumnLayout {
                                visible: tab.model.practiceSharingShown && practiceToggle.expanded
                                Layout.fillWidth: true
                                spacing: Theme.spacingSmall
                                Body {
                                    objectName: "careTeamPracticeSharingLine"
                                    text: tab.model.practiceSharingLine
                                }
                                OutlinedButton {
                                    objectName: "care-team-withdraw-practice"
                                    visible: tab.model.withdrawPracticeShown
                                    text: qsTr("End practice sharing")
                                    enabled: !tab.model.busy
                                    onClicked: tab.model.withdrawPractice()
                                }
                            }
                        }
                    }
                }

                Heading {
                    visible: tab.model.receivedInvitations.count > 0
                    text: qsTr("Invitations for you")
                }
                Repeater {
                    model: tab.model.receivedInvitations
                    // A plain button: the style's item delegate announces itself
                    // as a list item that a screen reader cannot press.
                    delegate: AbstractButton {
                        id: received
                        required property int index
                        required property string title
                        required property string subtitle

                        function activate() {
                            if (received.enabled)
                                tab.model.openReceived(received.index)
                        }

                        objectName: "careTeamReceived" + index
                        Layout.fillWidth: true
                        enabled: !tab.model.busy
                        focusPolicy: Qt.StrongFocus
                        hoverEnabled: true
                        padding: Theme.spacingMedium
                        Accessible.role: Accessible.Button
                        Accessible.name: received.title + ", " + received.subtitle
                        Accessible.onPressAction: received.activate()
                        Keys.onReturnPressed: received.activate()
                        Keys.onEnterPressed: received.activate()
                        onClicked: received.activate()
                        background: Rectangle {
                            radius: Theme.cornerExtraSmall
                            color: Theme.onSurface
                            opacity: received.down ? 0.12 : received.hovered ? 0.08 : 0
                        }
                        contentItem: RowLayout {
                            spacing: Theme.spacingMedium
                            ColumnLayout {
                                Layout.fillWidth: true
                                spacing: 0
                                Label {
                                    Layout.fillWidth: true
                                    text: received.title
                                    textFormat: Text.PlainText
                                    wrapMode: Text.Wrap
                                    font: Theme.bodyLarge
                                    color: Theme.onSurface
                                    Accessible.ignored: true
                                }
                                Label {
                                    Layout.fillWidth: true
                                    text: received.subtitle
                                    textFormat: Text.PlainText
                                    wrapMode: Text.Wrap
                                    font: Theme.bodyMedium
                                    color: Theme.onSurfaceVariant
                                    Accessible.ignored: true
                                }
                            }
                            AppIcon {
                                name: "chevron_right"
                            }
                        }
                        FocusRing {
                            target: received
                            shown: received.visualFocus
                        }
                    }
                }
                TextButton {
                    objectName: "careTeamMoreReceived"
                    visible: tab.model.moreReceived && tab.model.receivedInvitations.count > 0
                    text: qsTr("Load more invitations")
                    Accessible.name: qsTr("Load more invitations for you")
                    enabled: !tab.model.busy
                    onClicked: tab.model.loadMore(true)
                }

                Heading {
                    visible: tab.model.sentInvitations.count > 0
                    text: qsTr("Sent invitations")
                }
                Repeater {
                    model: tab.model.sentInvitations
                    delegate: RowLayout {
                        id: sent
                        required property int index
                        required property string title
                        required property string subtitle
                        required property string status
                        required property bool pending
                        objectName: "careTeamSent" + index
                        Layout.fillWidth: true
                        spacing: Theme.spacingMedium
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 0
                            Label {
                                objectName: "careTeamSentName" + sent.index
                                Layout.fillWidth: true
                                text: sent.title
                                textFormat: Text.PlainText
                                wrapMode: Text.Wrap
                                font: Theme.bodyLarge
                                color: Theme.onSurface
                                Accessible.role: Accessible.StaticText
                                Accessible.name: text
                            }
                            Body {
                                text: sent.subtitle
                            }
                        }
                        TextButton {
                            objectName: "careTeamSentCancel" + sent.index
                            visible: sent.pending && tab.model.hasIdentity
                            text: qsTr("Cancel")
                            Accessible.name: qsTr("Cancel invitation to ") + sent.title
                            enabled: !tab.model.busy
                            onClicked: tab.model.cancelInvitation(sent.index)
                        }
                        Label {
                            objectName: "careTeamSentStatus" + sent.index
                            visible: !(sent.pending && tab.model.hasIdentity)
                            text: sent.status
                            font: Theme.labelLarge
                            color: Theme.onSurfaceVariant
                            Accessible.role: Accessible.StaticText
                            Accessible.name: text
                        }
                    }
                }
                TextButton {
                    objectName: "careTeamMoreSent"
                    visible: tab.model.moreSent && tab.model.sentInvitations.count > 0
                    text: qsTr("Load more invitations")
                    Accessible.name: qsTr("Load more sent invitations")
                    enabled: !tab.model.busy
                    onClicked: tab.model.loadMore(false)
                }
            }

            // Invite view.
            ColumnLayout {
                objectName: "careTeamInviteView"
                visible: tab.model.view === "invite"
                Layout.fillWidth: true
                spacing: Theme.spacingMedium

                BackButton {}
                Label {
                    Layout.fillWidth: true
                    text: qsTr("Invite clinician")
                    wrapMode: Text.Wrap
                    font: Theme.titleLarge
                    color: Theme.onSurface
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
                Body {
                    objectName: "careTeamInviteLine"
                    text: tab.model.inviteLine
                }
                ErrorNotice {
                    objectName: "careTeamInviteError"
                    retryEnabled: !tab.model.searching
                    onRetry: tab.model.search()
                }
                LabelledTextField {
                    id: searchField
                    objectName: "care-team-search-input"
                    Layout.fillWidth: true
                    label: qsTr("Find an active clinician")
                    text: tab.model.searchText
                    enabled: !tab.model.busy && !tab.model.searching
                    Component.onCompleted: {
                        searchField.field.placeholderText = qsTr("At least 3 characters")
                        searchField.field.maximumLength = 80
                    }
                    onTextEdited: value => tab.model.searchText = value
                    Connections {
                        target: searchField.field
                        function onAccepted() {
                            tab.model.search()
                        }
                    }
                }
                FilledButton {
                    objectName: "careTeamSearchButton"
                    text: tab.model.searching ? "" : qsTr("Search clinicians")
                    enabled: tab.model.searchEnabled
                    Accessible.name: qsTr("Search clinicians")
                    onClicked: tab.model.search()
                    ProgressIndicator {
                        anchors.centerIn: parent
                        visible: tab.model.searching
                        size: 20
                        name: qsTr("Searching clinicians")
                    }
                }
                // The results are one choice among many: radio buttons, so a
                // screen reader hears which one is chosen and the arrows move
                // the choice.
                Repeater {
                    model: tab.model.searchResults
                    delegate: AppRadioButton {
                        id: result
                        required property var modelData
                        objectName: "care-team-clinician-" + result.modelData.practitionerId
                        Layout.fillWidth: true
                        enabled: !tab.model.busy
                        text: result.modelData.name
                        description: result.modelData.roles
                        selected: result.modelData.chosen
                        onChosen: tab.model.choose(result.modelData.practitionerId)
                    }
                }
                Rectangle {
                    visible: tab.model.practiceNotesShown
                    Layout.fillWidth: true
                    implicitHeight: Theme.outlineWidth
                    color: Theme.outlineVariant
                }
                ColumnLayout {
                    visible: tab.model.practiceNotesShown
                    Layout.fillWidth: true
                    spacing: 0
                    AppCheckBox {
                        objectName: "care-team-practice-notes"
                        Layout.fillWidth: true
                        text: qsTr("Include this patient’s signed notes from my practice")
                        on: tab.model.includePracticeNotes
                        enabled: !tab.model.busy
                        onToggled: tab.model.includePracticeNotes = checked
                    }
                    Body {
                        text: qsTr("Only this patient is included when your authorization permits it.")
                    }
                }
                FilledButton {
                    objectName: "care-team-send-invitation"
                    text: qsTr("Send invitation")
                    enabled: tab.model.canSend
                    onClicked: tab.model.sendInvitation()
                }
            }

            // Received view.
            ColumnLayout {
                objectName: "careTeamReceivedView"
                visible: tab.model.view === "received"
                Layout.fillWidth: true
                spacing: Theme.spacingMedium

                BackButton {
                    id: receivedBack
                }
                Label {
                    Layout.fillWidth: true
                    text: qsTr("Join this patient’s Care Team")
                    wrapMode: Text.Wrap
                    font: Theme.titleLarge
                    color: Theme.onSurface
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
                Body {
                    objectName: "careTeamInvitedBy"
                    text: tab.model.invitedByLine
                }
                Card {
                    objectName: "careTeamReceivedCard"
                    Heading {
                        objectName: "careTeamReceivedPatient"
                        text: tab.model.receivedPatientName
                    }
                    Body {
                        objectName: "careTeamReceivedBorn"
                        text: tab.model.receivedBorn
                    }
                    Notice {
                        objectName: "careTeamConflictNotice"
                        visible: tab.model.linkState === "conflict"
                        text: qsTr("This chart has a conflicting verified connection. No notes have been shared.")
                    }
                    ColumnLayout {
                        visible: tab.model.linkState === "currentChartNeedsConfirmation"
                        Layout.fillWidth: true
                        spacing: Theme.spacingSmall
                        Body {
                            text: qsTr("Confirm that the current chart is the correct patient before joining.")
                        }
                        Body {
                            objectName: "careTeamCurrentChart"
                            text: tab.model.currentChartLine
                            color: Theme.onSurface
                        }
                        AppCheckBox {
                            objectName: "care-team-confirm-current-chart"
                            Layout.fillWidth: true
                            text: qsTr("This is the correct patient")
                            on: tab.model.confirmCurrentChart
                            enabled: !tab.model.busy
                            onToggled: tab.model.confirmCurrentChart = checked
                        }
                        TextButton {
                            objectName: "careTeamChooseDifferent"
                            text: qsTr("Choose a different patient")
                            enabled: !tab.model.busy
                            onClicked: tab.model.changePatient()
                        }
                    }
                    Body {
                        visible: tab.model.linkState === "verifiedLinked"
                        text: qsTr("The verified patient connection is ready.")
                    }
                }
                Body {
                    text: qsTr("Joining shares your existing and future signed notes for this patient. Drafts remain private.")
                }
                ErrorNotice {
                    objectName: "careTeamReceivedError"
                    retryEnabled: !tab.model.busy
                    onRetry: tab.model.reload()
                }
                RowLayout {
                    Layout.alignment: Qt.AlignRight
                    spacing: Theme.spacingSmall
                    TextButton {
                        objectName: "careTeamDecline"
                        text: qsTr("Decline")
                        enabled: !tab.model.busy
                        onClicked: tab.model.decline()
                    }
                    FilledButton {
                        objectName: "careTeamAccept"
                        text: tab.model.acceptLabel
                        enabled: tab.model.canAccept
                        onClicked: tab.model.accept()
                    }
                }
            }

            ProgressIndicator {
                objectName: "careTeamBusy"
                visible: tab.model.busy
                Layout.alignment: Qt.AlignHCenter
                size: 32
                name: qsTr("Updating Care Team")
            }
        }
    }
}
