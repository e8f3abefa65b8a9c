import QtQuick
import NolderParvex.Chart

// Stands in until the start-or-resume run lands.
Item {
    required property PatientChart chart

    function start() {
    }
}
