import QtQuick
import QtQuick.Controls
import NolderParvex.Chart
import NolderParvex.Ui

// Stand-in until the medical list lands: the same interface, no rows.
Label {
    required property PatientChart chart

    objectName: "patientMedicalList"
    text: qsTr("Clinical data")
    font: Theme.titleMedium
    color: Theme.onSurface
    Accessible.role: Accessible.Heading
    Accessible.name: text
}
