import QtQuick
import QtQuick.Controls

// The spinner of work in progress, at Material's size, named for screen
// readers ("Loading", "Signing in"). A progress bar to them: the spinner's
// own role is one that screen readers do not read out.
Item {
    id: indicator

    property string name: qsTr("Loading")
    property real size: 48
    property bool running: visible

    implicitWidth: size
    implicitHeight: size

    Accessible.role: Accessible.ProgressBar
    Accessible.name: name

    BusyIndicator {
        anchors.fill: parent
        padding: indicator.size / 12
        running: indicator.running
        Accessible.ignored: true
    }
}
