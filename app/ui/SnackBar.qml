import QtQuick
import QtQuick.Controls
import NolderParvex.Ui

// A short message at the bottom of the window: information on the inverse
// surface, errors in the error colours, success in green, all readable in
// every theme. It is
// an alert to screen readers, which announce an alert as it appears; show(),
// called once for each message, hides and shows it again, so a message that
// replaces another (or repeats it) is announced too, and an empty text hides
// it.
Rectangle {
    id: bar

    property string text
    property bool isError: false
    property bool isSuccess: false
    // The widest it may be; it is as wide as its text up to this.
    property real maximumWidth: 560
    // A button after the text ("Retry") when not empty.
    property string actionLabel: ""

    signal actionTriggered()

    function show() {
        bar.visible = false
        bar.visible = bar.text.length > 0
    }

    visible: false
    width: Math.min(maximumWidth, snackText.implicitWidth + actionRoom + 2 * Theme.spacingLarge)
    height: Math.max(snackText.implicitHeight, actionButton.visible ? actionButton.implicitHeight : 0)
            + 2 * Theme.spacingMedium
    readonly property real actionRoom: actionButton.visible ? actionButton.implicitWidth + Theme.spacingSmall : 0
    radius: Theme.cornerExtraSmall
    // A deep green that keeps white text above 7:1 on light and dark pages alike.
    color: isError ? Theme.error : isSuccess ? "#1b5e20" : Theme.inverseSurface

    Accessible.role: Accessible.AlertMessage
    Accessible.name: text

    Label {
        id: snackText
        objectName: bar.objectName.length > 0 ? bar.objectName + "Text" : ""
        anchors.verticalCenter: parent.verticalCenter
        x: Theme.spacingLarge
        width: Math.min(implicitWidth, bar.maximumWidth - bar.actionRoom - 2 * Theme.spacingLarge)
        wrapMode: Text.Wrap
        font: Theme.bodyMedium
        color: bar.isError ? Theme.onError : bar.isSuccess ? "#ffffff" : Theme.inverseOnSurface
        text: bar.text
        // The alert says it.
        Accessible.ignored: true
    }

    TextButton {
        id: actionButton
        objectName: bar.objectName.length > 0 ? bar.objectName + "Action" : ""
        anchors.verticalCenter: parent.verticalCenter
        anchors.right: parent.right
        anchors.rightMargin: Theme.spacingSmall
        visible: bar.actionLabel.length > 0
        text: bar.actionLabel
        // On the inverse or error surface: the colour of the text beside it.
        contentColor: snackText.color
        focusRingColor: snackText.color
        onClicked: bar.actionTriggered()
    }
}
