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

    function show() {
        bar.visible = false
        bar.visible = bar.text.length > 0
    }

    visible: false
    width: Math.min(maximumWidth, snackText.implicitWidth + 2 * Theme.spacingLarge)
    height: snackText.implicitHeight + 2 * Theme.spacingMedium
    radius: Theme.cornerExtraSmall
    // A deep green that keeps white text above 7:1 on light and dark pages alike.
    color: isError ? Theme.error : isSuccess ? "#1b5e20" : Theme.inverseSurface

    Accessible.role: Accessible.AlertMessage
    Accessible.name: text

    Label {
        id: snackText
        objectName: bar.objectName.length > 0 ? bar.objectName + "Text" : ""
        anchors.centerIn: parent
        width: Math.min(implicitWidth, bar.maximumWidth - 2 * Theme.spacingLarge)
        wrapMode: Text.Wrap
        font: Theme.bodyMedium
        color: bar.isError ? Theme.onError : bar.isSuccess ? "#ffffff" : Theme.inverseOnSurface
        text: bar.text
        // The alert says it.
        Accessible.ignored: true
    }
}
