import QtQuick
import NolderParvex.Ui

// A low-emphasis action, such as a dialog's "Cancel": primary text alone.
ButtonBase {
    leftPadding: 12
    rightPadding: iconName.length > 0 ? 16 : 12
    contentColor: Theme.primary
}
