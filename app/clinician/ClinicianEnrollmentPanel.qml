pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui
import NolderParvex.Clinician

// What clinician setup shows for its phase: where it stands, work in
// progress, the workspace prepared, the account requirements card when
// given, the phase's actions and the saved details under review. It keeps
// nothing: its owner gives it everything and runs what it asks for.
ColumnLayout {
    id: panel

    property string phase: "checking"
    // The required step's name ("sign_in"), or empty.
    property string requiredStep: ""
    property bool versioned: false
    property string workspaceKind: ""
    property var savedDetails: ({})
    property bool busy: false
    property bool canContinue: true
    // The account requirements card, placed here while it is given.
    property Item card: null
    property bool reviewExpanded: false

    signal retryRequested()
    signal openRequested()
    signal checkStatusRequested()
    signal supportRequested()
    signal signInRequested()

    function run(key: string) {
        switch (key) {
        case "retry":
            panel.retryRequested()
            break
        case "open":
            panel.openRequested()
            break
        case "checkStatus":
            panel.checkStatusRequested()
            break
        case "support":
            panel.supportRequested()
            break
        case "signIn":
            panel.signInRequested()
            break
        }
    }

    spacing: Theme.spacingMedium

    ClinicianEnrollmentPanelModel {
        id: texts
        phase: panel.phase
        requiredStep: panel.requiredStep
        versioned: panel.versioned
        workspaceKind: panel.workspaceKind
        savedDetails: panel.savedDetails
        busy: panel.busy
        canContinue: panel.canContinue
    }

    Label {
        objectName: "panelLabel"
        Layout.fillWidth: true
        text: texts.label
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: Theme.labelLarge
        color: Theme.primary
        Accessible.name: text
    }
    Label {
        objectName: "panelTitle"
        Layout.fillWidth: true
        text: texts.title
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: Theme.headlineSmall
        color: Theme.onSurface
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }
    Label {
        objectName: "panelMessage"
        Layout.fillWidth: true
        text: texts.message
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: Theme.bodyLarge
        color: Theme.onSurfaceVariant
        Accessible.name: text
    }

    ProgressBar {
        objectName: "panelProgress"
        Layout.fillWidth: true
        visible: texts.progressShown
        indeterminate: true
        // A live region: announced wherever the focus is.
        Accessible.role: Accessible.Notification
        Accessible.name: texts.progressLabel
    }

    Rectangle {
        objectName: "workspaceCard"
        Layout.fillWidth: true
        visible: texts.workspaceTitle.length > 0
        implicitHeight: workspaceRow.implicitHeight + 2 * Theme.spacingLarge
        radius: Theme.cornerExtraSmall
        color: Theme.cardColor
        border.width: Theme.outlineWidth
        border.color: Theme.highContrast ? Theme.outline : Theme.outlineVariant

        RowLayout {
            id: workspaceRow
            anchors.fill: parent
            anchors.margins: Theme.spacingLarge
            spacing: Theme.spacingSmall

            AppIcon {
                name: "check_circle"
                color: Theme.positive
            }
            Label {
                objectName: "workspaceTitle"
                Layout.fillWidth: true
                text: texts.workspaceTitle
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: Theme.titleMedium
                color: Theme.onSurface
                Accessible.name: text
            }
        }
    }

    // The requirements card, when given.
    Item {
        id: cardSlot
        objectName: "requirementsCardSlot"
        Layout.fillWidth: true
        visible: panel.card !== null
        implicitHeight: panel.card ? panel.card.implicitHeight : 0
    }
    Binding {
        target: panel.card
        when: panel.card !== null
        property: "parent"
        value: cardSlot
    }
    Binding {
        target: panel.card
        when: panel.card !== null
        property: "width"
        value: cardSlot.width
    }

    Flow {
        objectName: "panelActions"
        Layout.fillWidth: true
        visible: texts.actions.length > 0
        spacing: Theme.spacingSmall

        // The primary action comes first.
        Repeater {
            model: texts.primaryActions

            delegate: FilledButton {
                id: primary

                required property var modelData

                objectName: primary.modelData.key + "Action"
                text: primary.modelData.text
                enabled: primary.modelData.enabled
                onClicked: panel.run(primary.modelData.key)
            }
        }
        Repeater {
            model: texts.secondaryActions

            delegate: OutlinedButton {
                id: secondary

                required property var modelData

                objectName: secondary.modelData.key + "Action"
                text: secondary.modelData.text
                enabled: secondary.modelData.enabled
                onClicked: panel.run(secondary.modelData.key)
            }
        }
    }

    // The saved details, collapsed until asked for.
    ColumnLayout {
        objectName: "reviewSection"
        Layout.fillWidth: true
        visible: texts.reviewRows.length > 0
        spacing: Theme.spacingSmall

        RowLayout {
            Layout.fillWidth: true
            spacing: Theme.spacingSmall

            Label {
                objectName: "reviewTitle"
                Layout.fillWidth: true
                text: qsTr("Review my details")
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: Theme.titleMedium
                color: Theme.onSurface
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            TextButton {
                objectName: "reviewToggle"
                text: panel.reviewExpanded ? qsTr("Hide") : qsTr("Show")
                Accessible.name: panel.reviewExpanded ? qsTr("Hide my details") : qsTr("Show my details")
                onClicked: panel.reviewExpanded = !panel.reviewExpanded
            }
        }
        Repeater {
            model: texts.reviewRows

            delegate: ColumnLayout {
                id: reviewRow

                required property var modelData
                required property int index

                Layout.fillWidth: true
                visible: panel.reviewExpanded
                spacing: Theme.spacingXXSmall

                Label {
                    objectName: "reviewLabel" + reviewRow.index
                    Layout.fillWidth: true
                    text: reviewRow.modelData.label
                    textFormat: Text.PlainText
                    font: Theme.labelLarge
                    color: Theme.onSurfaceVariant
                    Accessible.name: text
                }
                Label {
                    objectName: "reviewValue" + reviewRow.index
                    Layout.fillWidth: true
                    text: reviewRow.modelData.value
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: Theme.bodyLarge
                    color: Theme.onSurface
                    Accessible.name: reviewRow.modelData.label + ": " + text
                }
            }
        }
    }
}
