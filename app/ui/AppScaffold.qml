import QtQuick
import QtQuick.Controls
import NolderParvex.Ui

// The page frame most screens share: application bar, body (the children),
// navigation drawer and an optional bottom navigation bar.
Page {
    id: scaffold

    // When none is given, a plain bar showing the page title.
    property NolderAppBar appBar: null
    property Item bottomNavigationBar: null
    // Handed to the drawer's "Return to dashboard": set by a page that must
    // run its own leave flow before the home opens.
    property var dashboardExitCallback: null
    // Keeps the body clear of an on-screen keyboard.
    property bool resizeToAvoidBottomInset: true
    // The control that takes the keyboard when the page first shows: a page
    // that exists to be typed into opens in its field. None by default.
    property Item initialFocusItem: null

    readonly property bool hasDrawer: true
    readonly property bool drawerOpened: drawer.opened
    readonly property real keyboardInset: resizeToAvoidBottomInset ? keyboardHeight() : 0

    signal drawerToggled(bool isOpened)

    // The input method reports an empty rectangle while no on-screen
    // keyboard shows, as on a desktop. Held as var: the linter's stub of
    // Qt.inputMethod lacks its properties.
    readonly property var inputMethod: Qt.inputMethod

    property bool initialFocusGiven: false

    function keyboardHeight() {
        return scaffold.inputMethod.keyboardRectangle.height
    }

    // `opener`, when given, is where the keyboard goes back to as the
    // drawer closes (the menu button).
    function openDrawer(opener) {
        drawer.returnFocusItem = opener !== undefined ? opener : null
        drawer.open()
    }

    function closeDrawer() {
        drawer.close()
    }

    // Once, the first time the page shows in a window, and not over an open
    // dialog: coming back to the page later, the keyboard is where it was left.
    function giveInitialFocus() {
        if (scaffold.initialFocusGiven || scaffold.initialFocusItem === null || !scaffold.visible
                || DialogStack.count > 0)
            return
        scaffold.initialFocusGiven = KeyboardFocus.moveTo(scaffold.initialFocusItem)
    }

    // Later, not now: a page pushed is shown before its content is laid out.
    function giveInitialFocusSoon() {
        if (scaffold.initialFocusItem !== null && !scaffold.initialFocusGiven)
            KeyboardFocus.later(scaffold, "giveInitialFocus")
    }

    // The bar comes first for the keyboard too, so that Tab reads the page
    // from the top whatever comes before the page in the window.
    function putHeaderFirst() {
        UiHelpers.placeBefore(scaffold.header, scaffold.contentItem)
    }

    header: appBar
    footer: bottomNavigationBar
    onHeaderChanged: putHeaderFirst()
    // The page shows, or is placed in the window.
    onVisibleChanged: scaffold.giveInitialFocusSoon()
    onParentChanged: scaffold.giveInitialFocusSoon()
    bottomPadding: Math.max(0, keyboardInset - (footer !== null ? footer.height : 0))

    // Created only when needed: a default object in the property itself
    // would be built, and left lying around, even when a bar is given.
    Component {
        id: defaultAppBar

        NolderAppBar {
            titleText: scaffold.title
        }
    }

    Component.onCompleted: {
        if (scaffold.appBar === null)
            scaffold.appBar = defaultAppBar.createObject(scaffold) as NolderAppBar
        scaffold.putHeaderFirst()
        scaffold.giveInitialFocusSoon()
    }

    AppDrawer {
        id: drawer
        objectName: "appDrawer"
        width: Math.min(304, scaffold.width * 0.85)
        height: scaffold.height
        dashboardExitCallback: scaffold.dashboardExitCallback
        // Reported as the drawer starts to move, not after its animation.
        onAboutToShow: scaffold.drawerToggled(true)
        onAboutToHide: scaffold.drawerToggled(false)
    }
}
