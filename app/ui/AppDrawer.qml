import QtQuick
import QtQuick.Controls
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

    // Every opening starts at the top; the focus ring shows when the drawer
    // was opened from the keyboard.
    function focusFirstControl() {
        const first = panel.nextItemInFocusChain(true)
        const reason = drawer.openedByKeyboard ? Qt.TabFocusReason : Qt.PopupFocusReason
        if (first && drawer.contains(first))
            first.forceActiveFocus(reason)
        else
            panel.forceActiveFocus(reason)
    }

    function giveFocusBack() {
        const target = drawer.returnFocusItem !== null ? drawer.returnFocusItem : drawer.focusBefore
        drawer.returnFocusItem = null
        drawer.focusBefore = null
        if (target && target.visible && target.enabled)
            target.forceActiveFocus(Qt.PopupFocusReason)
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
        const control = drawer.focusBefore as Control
        drawer.openedByKeyboard = control !== null && control.visualFocus
    }
    onOpened: drawer.focusFirstControl()
    // As the drawer starts to close, not after its animation: whatever an
    // entry opens next (a dialog, say) finds the keyboard where the drawer
    // was opened from, and gives it back there.
    onAboutToHide: drawer.giveFocusBack()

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
