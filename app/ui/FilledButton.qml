import QtQuick
import NolderParvex.Ui

// The button of a screen's main action: on the primary colour, its text and
// icon in the colour made to be read on it.
ButtonBase {
    contentColor: Theme.onPrimary
    fillColor: Theme.primary
}
