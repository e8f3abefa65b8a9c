import QtQuick
import NolderParvex.Ui

// A Material icon by its Material name ("open_in_new"; see icons/icons.txt),
// in the theme's icon colour and size unless told otherwise. A name with no
// icon draws nothing. Decorative: the control beside it says what it does.
MaterialIcon {
    property real size: Theme.iconSize

    color: Theme.iconColor
    implicitWidth: size
    implicitHeight: size
    Accessible.ignored: true
}
