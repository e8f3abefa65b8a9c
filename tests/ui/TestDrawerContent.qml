import QtQuick
import QtQuick.Controls
import NolderParvex.Ui

// What a drawer lists in the chrome's tests: two buttons, the first taking
// the keyboard when the drawer opens.
FocusScope {
    required property AppDrawer drawer

    readonly property AppDrawer shownIn: drawer

    Column {
        Button {
            objectName: "firstEntry"
            focus: true
            text: "First"
        }
        Button {
            objectName: "secondEntry"
            text: "Second"
        }
    }
}
