import QtQuick
import QtQuick.Controls
import NolderParvex.Ui
import NolderParvex.CareTeam

// A review status in capitals, in its colour on a faint fill of it: green
// accepted, red rejected, purple superseded, orange anything else. Every
// colour reads at 4.5:1 on the fill in each theme.
Rectangle {
    id: pill

    // "green", "red", "purple" or "orange".
    property string tone: "orange"
    property string text: ""
    readonly property color toneColor: ProblemReviewTones.color(pill.tone)

    implicitWidth: label.implicitWidth + 2 * Theme.spacingSmall
    implicitHeight: label.implicitHeight + Theme.spacingXSmall
    radius: 12
    color: Qt.rgba(toneColor.r, toneColor.g, toneColor.b, 0.1)
    border.width: Theme.outlineWidth
    border.color: toneColor
    Accessible.role: Accessible.StaticText
    Accessible.name: qsTr("Status: %1").arg(pill.text)

    Label {
        id: label

        objectName: pill.objectName.length > 0 ? pill.objectName + "Text" : ""
        anchors.centerIn: parent
        text: pill.text
        textFormat: Text.PlainText
        color: pill.toneColor
        font: Qt.font({
            family: Theme.labelSmall.family,
            pixelSize: Theme.labelSmall.pixelSize,
            weight: Font.DemiBold
        })
        Accessible.ignored: true
    }
}
