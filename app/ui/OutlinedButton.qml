import QtQuick
import NolderParvex.Ui

// A secondary action: primary text inside an outline.
ButtonBase {
    contentColor: Theme.primary
    outlineColor: Theme.outline
}
