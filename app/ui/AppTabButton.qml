import QtQuick
import QtQuick.Controls
import NolderParvex.Ui

// One tab of a TabBar: its text as written, the chosen tab in the primary
// colour, chosen by a click, Space, Return, Enter and the screen reader's
// press action, and the shared focus ring in place of the style's grey
// wash, which barely shows on the bar.
TabButton {
    id: tab

    readonly property color shownContentColor: !enabled ? Theme.disabledContent
                                                         : checked ? Theme.primary : Theme.onSurface
    // The style capitalises tab labels; ours read as written, as the
    // buttons do, so what is shown is what is spoken.
    readonly property font labelFont: Qt.font({
        family: font.family,
        pixelSize: font.pixelSize,
        weight: font.weight,
        letterSpacing: font.letterSpacing,
        capitalization: Font.MixedCase
    })

    // What a click does: a chosen tab stays chosen, and says it was clicked.
    function choose() {
        if (!tab.enabled)
            return
        tab.checked = true
        tab.clicked()
    }

    width: implicitWidth
    leftPadding: Theme.spacingLarge
    rightPadding: Theme.spacingLarge
    font: Theme.labelLarge
    focusPolicy: Qt.StrongFocus

    Accessible.role: Accessible.PageTab
    Accessible.name: text
    Accessible.onPressAction: tab.choose()
    Keys.onReturnPressed: tab.choose()
    Keys.onEnterPressed: tab.choose()

    // The ring shows keyboard focus; the style would also fade its ripple in
    // on it, a second indicator too faint to see that keeps the bar
    // repainting after every Tab. Hover and press keep the ripple.
    Binding {
        target: tab.background
        property: "active"
        value: tab.enabled && (tab.down || tab.hovered)
    }

    contentItem: Text {
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
        font: tab.labelFont
        color: tab.shownContentColor
        text: tab.text
        // The tab says it.
        Accessible.ignored: true
    }

    FocusRing {
        target: tab
        shown: tab.visualFocus
    }
}
