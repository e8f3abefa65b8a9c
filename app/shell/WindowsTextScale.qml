import QtQuick
import NolderParvex.Shell
import NolderParvex.Ui

// Scales the application's text with the desktop's text-scale setting: the
// theme's type sizes, which every text reads, follow the factor, so it
// reaches every page and dialog. Without a usable factor the theme keeps its
// own sizes. The content passes through unchanged.
Item {
    objectName: "WindowsTextScale"

    WindowsTextScaleViewModel {
        objectName: "windowsTextScaleViewModel"
        theme: Theme
    }
}
