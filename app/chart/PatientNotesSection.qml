import QtQuick
import QtQuick.Controls
import NolderParvex.Chart
import NolderParvex.Ui

// Stands in until the section itself lands.
Label {
    required property PatientChart chart

    text: qsTr("Patient Notes Section")
    font: Theme.titleMedium
    color: Theme.onSurface
    wrapMode: Text.Wrap
    Accessible.role: Accessible.Heading
    Accessible.name: text
}
