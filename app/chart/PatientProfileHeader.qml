import QtQuick
import QtQuick.Controls
import NolderParvex.Ui

// Stands in until the header itself lands.
Label {
    required property var patient

    signal editRequested()

    text: qsTr("Patient Profile Header")
    font: Theme.titleMedium
    color: Theme.onSurface
    wrapMode: Text.Wrap
    Accessible.role: Accessible.Heading
    Accessible.name: text
}
