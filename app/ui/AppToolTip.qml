import QtQuick
import QtQuick.Controls
import NolderParvex.Ui

// A tip beside a control, on the inverse surface in the theme's colours: the
// style's own tip takes the page's text colour, which it draws on its grey.
// Declared inside the control it describes.
ToolTip {
    id: tip

    delay: 500
    padding: Theme.spacingSmall

    contentItem: Text {
        text: tip.text
        font: Theme.bodySmall
        color: Theme.inverseOnSurface
        wrapMode: Text.Wrap
    }

    background: Rectangle {
        radius: Theme.cornerExtraSmall
        color: Theme.inverseSurface
    }
}
