pragma Singleton

import QtQuick
import NolderParvex.Ui

// The theme colour of each review status tone.
QtObject {
    function color(tone) {
        switch (tone) {
        case "green":
            return Theme.positive
        case "red":
            return Theme.error
        case "purple":
            return Theme.tertiary
        default:
            return Theme.cautionForeground
        }
    }
}
