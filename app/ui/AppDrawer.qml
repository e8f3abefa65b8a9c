import QtQuick
import QtQuick.Controls
import QtQuick.Templates as T
import NolderParvex.Ui

// The navigation drawer of every page scaffold: the frame that slides in,
// takes the keyboard while open and gives it back on closing. What it lists
// is the application's (see AppDrawerContent), loaded into it when it is made.
Drawer {
    id: drawer

    // Handed to the content's "Return to dashboard": a page with a leave flow
    // of its own runs it instead of going home.
    property var dashboardExitCallback: null
    // Where the keyboard goes back to on closing: the menu button that opened
    // the drawer, else whatever had the keyboard before.
    property Item returnFocusItem: null
    property Item focusBefore: null
    property bool openedByKeyboard: false

    // The loaded content, for tests and for the focus to go into.
    readonly property Item content: contentLoader.item as Item

    function contains(item) {
        for (let it = item; it; it = it.parent) {
            if (it === panel)
                return true
        }
        return false
    }

    // The first control of the content takes the keyboard whenever the
    // drawer next gets it: every opening starts at the top.
    function rememberFirstControl() {
        const first = panel.nextItemInFocusChain(true)
        if (first && drawer.contains(first))
            first.focus = true
    }

    // Where the keyboard is not on a control inside the drawer, it goes to
    // the top.
    function keepKeyboardInside() {
        const window = drawer.parent ? drawer.parent.Window.window : null
        const focused = window ? window.activeFocusItem : null
        if (focused && drawer.contains(focused) && focused.activeFocusOnTab)
            return
        const first = panel.nextItemInFocusChain(true)
        if (first && drawer.contains(first))
            first.forceActiveFocus(drawer.focusReason())
    }

    // The focus ring shows when the drawer was opened from the keyboard.
    function focusReason() {
        return drawer.openedByKeyboard ? Qt.TabFocusReason : Qt.PopupFocusReason
    }

    function giveFocusBack() {
        const target = drawer.returnFocusItem !== null ? drawer.returnFocusItem : drawer.focusBefore
        drawer.returnFocusItem = null
        drawer.focusBefore = null
        // With its ring when the keyboard brought it here.
        if (target && target.visible && target.enabled)
            target.forceActiveFocus(drawer.focusReason())
    }

    modal: true
    focus: true

    background: Rectangle {
        color: Theme.surface
        // High contrast: the drawer's edge drawn, not left to a shadow.
        Rectangle {
            anchors.top: parent.top
            anchors.bottom: parent.bottom
            anchors.right: parent.right
            width: Theme.highContrast ? 2 : 0
            color: Theme.onSurface
        }
    }

    onAboutToShow: {
        const window = drawer.parent ? drawer.parent.Window.window : null
        drawer.focusBefore = window ? window.activeFocusItem : null
        const control = drawer.focusBefore as T.Control
        drawer.openedByKeyboard = control !== null && control.visualFocus
        // At once, not after the slide, so a key pressed meanwhile does not
        // reach the page behind.
        panel.forceActiveFocus(drawer.focusReason())
        drawer.keepKeyboardInside()
    }
    onOpened: drawer.keepKeyboardInside()
    // As the drawer starts to close, not after its animation: whatever an
    // entry opens next (a dialog, say) finds the keyboard where the drawer
    // was opened from, and gives it back there.
    onAboutToHide: {
        drawer.rememberFirstControl()
        drawer.giveFocusBack()
    }

    FocusScope {
        id: panel
        objectName: "appDrawerPanel"
        anchors.fill: parent

        Accessible.role: Accessible.Pane
        Accessible.name: qsTr("Main navigation")

        Keys.onEscapePressed: event => {
            event.accepted = true
            drawer.close()
        }

        Loader {
            id: contentLoader
            anchors.fill: parent
            focus: true
            // The content's own first control takes the keyboard from there.
            onLoaded: contentLoader.item.focus = true
        }
    }

    Component.onCompleted: {
        const url = AppDrawerContent.url
        if (url.toString().length > 0)
            contentLoader.setSource(url, {
                "drawer": drawer
            })
    }
}
