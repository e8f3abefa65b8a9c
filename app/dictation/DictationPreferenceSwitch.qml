import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui

// One dictation preference: while its value loads, the title and a small
// spinner; when it could not be read, the title and why the default holds;
// with a value, the switch, its title and what it does. The switch shows
// the owner's `checked` only, so it moves once the stored value is back.
ColumnLayout {
    id: row

    // "loading", "unavailable" or "ready".
    property string status: "loading"
    property bool checked: true
    property bool saving: false
    property string title: ""
    property string subtitle: ""

    signal toggledTo(bool enabled)

    spacing: Theme.spacingXSmall

    RowLayout {
        Layout.fillWidth: true
        visible: row.status !== "ready"
        spacing: Theme.spacingSmall

        Label {
            objectName: row.objectName.length > 0 ? row.objectName + "Title" : ""
            Layout.fillWidth: true
            text: row.title
            font: Theme.bodyLarge
            color: Theme.onSurface
            wrapMode: Text.Wrap
        }
        ProgressIndicator {
            objectName: row.objectName.length > 0 ? row.objectName + "Loading" : ""
            visible: row.status === "loading"
            size: 20
        }
    }
    Label {
        objectName: row.objectName.length > 0 ? row.objectName + "Unavailable" : ""
        Layout.fillWidth: true
        visible: row.status === "unavailable"
        text: qsTr("Preference unavailable. The default stays on.")
        font: Theme.bodyMedium
        color: Theme.onSurfaceVariant
        wrapMode: Text.Wrap
    }

    AppSwitch {
        id: toggle
        objectName: row.objectName.length > 0 ? row.objectName + "Switch" : ""
        Layout.fillWidth: true
        visible: row.status === "ready"
        enabled: !row.saving
        on: row.checked
        text: row.title
        font: Theme.bodyLarge
        Accessible.description: row.subtitle
        onToggled: row.toggledTo(toggle.checked)
    }
    Label {
        objectName: row.objectName.length > 0 ? row.objectName + "Subtitle" : ""
        Layout.fillWidth: true
        // Under the switch's text, not under its track.
        Layout.leftMargin: toggle.leftPadding + toggle.indicator.width + toggle.spacing
        visible: row.status === "ready"
        text: row.subtitle
        font: Theme.bodyMedium
        color: Theme.onSurfaceVariant
        wrapMode: Text.Wrap
    }
}
