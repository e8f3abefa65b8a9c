import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui
import NolderParvex.Updates

// Shown once after the application's version changed: the latest release's
// notes, and the way to the whole release history on the About screen.
ModalDialog {
    id: dialog

    // The running version, as "0.11.0".
    required property string version

    readonly property real windowWidth: windowOverlay ? windowOverlay.width : (parent ? parent.width : 600)
    readonly property bool veryCompact: windowWidth <= 360
    readonly property bool compact: windowWidth < 430

    objectName: "whatsNewDialog"
    title: qsTr("You are now on v") + version
    width: Math.max(Math.min(560 + leftPadding + rightPadding, windowWidth - 2 * (compact ? Theme.spacingSmall : Theme.spacingLarge)), 240)
    initialFocusItem: closeButton
    onCancelRequested: dialog.close()

    ReleaseNotesModel {
        id: notes
    }

    Label {
        objectName: "whatsNewIntro"
        Layout.fillWidth: true
        text: dialog.veryCompact ? qsTr("Latest updates:") : qsTr("Here are the latest updates since your last version:")
        wrapMode: Text.Wrap
        font: Theme.bodyMedium
        color: Theme.onSurfaceVariant
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
    Label {
        objectName: "whatsNewRelease"
        Layout.fillWidth: true
        visible: text.length > 0
        text: notes.latestTitle
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: Theme.titleSmall
        color: Theme.onSurface
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }
    ReleaseSections {
        objectName: "whatsNewSections"
        Layout.fillWidth: true
        model: notes.latestSections
    }

    actions: [
        TextButton {
            objectName: "openReleaseHistoryButton"
            text: qsTr("Open full release history")
            onClicked: {
                dialog.close()
                notes.openReleaseHistory()
            }
        },
        TextButton {
            id: closeButton
            objectName: "whatsNewCloseButton"
            text: qsTr("Close")
            onClicked: dialog.close()
        }
    ]
}
