import QtQuick
import NolderParvex.Ui

// One answer among a few: a focusable toggle that says whether it is chosen.
// The owner keeps the choice; a click only asks for it.
ButtonBase {
    id: chip

    property bool selected: false

    iconName: chip.selected ? "check_circle" : ""
    contentColor: chip.selected ? Theme.onSecondaryContainer : Theme.onSurface
    fillColor: chip.selected ? Theme.secondaryContainer : "transparent"
    outlineColor: Theme.outline
    Accessible.checkable: true
    Accessible.checked: chip.selected
}
