import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui

// A modal dialog: a dialog to screen readers, named by its title; the
// keyboard goes to it as it opens and Tab stays inside it; everything
// behind it is inert; Escape asks to cancel when it may be dismissed. It
// never closes itself: whoever opened it closes it from its actions, so a
// dialog shown from a view model's state stays in step with it.
Popup {
    id: dialog

    property string title
    // False where the dialog must be answered: Escape then does nothing.
    property bool dismissible: true
    // Where the keyboard goes on opening; when unset, the first control of
    // the body where `startsOnBody` is set, else the first action. A dialog
    // that makes a change that cannot be undone opens on its safe action or
    // on what is to be read before it is answered, never on the change.
    property Item initialFocusItem: null
    // For a dialog whose body is to be reviewed before it is answered: the
    // keyboard starts on the first control of the body (the dialog itself
    // when it has none), never on an action, so a stray key answers nothing.
    property bool startsOnBody: false
    // The dialog's buttons, in reading order, on one row at the end (one
    // below the other when the row does not fit).
    property alias actions: actionsGrid.data
    // Controls beside the title, at its end (a close button).
    property alias headerActions: headerRow.data
    // The dialog's message and fields, above the actions.
    default property alias body: bodyColumn.data
    // The scroll area the body sits in, for a dialog whose body is long
    // reading: its scroll bar, and scrolling a part of the body into view.
    readonly property alias bodyScrollView: bodyScroll
    // Parts that stay in view while a long body scrolls: above it (a
    // divider, a progress bar) and between it and the actions (a choice the
    // actions depend on).
    property alias aboveBody: aboveBodyColumn.data
    property alias belowBody: belowBodyColumn.data
    // The column below the body, for a part that moves into the body when
    // the dialog is too short to keep it in view.
    readonly property alias belowBodyArea: belowBodyColumn

    // The object names of its parts (title, panel) start with this.
    property string namePrefix: objectName

    // Escape, on a dialog that may be dismissed.
    signal cancelRequested()

    readonly property bool isTopDialog: DialogStack.top === dialog
    // The window's layer of popups, whatever item the dialog is placed in
    // (the navigator places its dialogs in the page host).
    readonly property Item windowOverlay: Overlay.overlay
    // The control that had the keyboard before, given it back on closing.
    property Item focusBefore: null
    // The last of its controls that held the keyboard.
    property Item lastControl: null
    // The keyboard is on something hidden: a control that went with a part
    // of the dialog keeps it, and the next key would go nowhere one can see.
    readonly property bool keyboardOnHidden: {
        const window = dialog.visible && dialog.parent ? dialog.parent.Window.window : null
        const focused = window ? window.activeFocusItem : null
        return focused !== null && !focused.visible
    }

    function focusableItems() {
        const inside = []
        const start = panel.nextItemInFocusChain(true)
        let item = start
        for (let step = 0; item && step < 500; ++step) {
            if (dialog.contains(item) && inside.indexOf(item) < 0)
                inside.push(item)
            item = item.nextItemInFocusChain(true)
            if (item === start)
                break
        }
        return inside
    }

    function contains(item) {
        for (let it = item; it; it = it.parent) {
            if (it === panel)
                return true
        }
        return false
    }

    function moveFocus(forward) {
        const items = dialog.focusableItems()
        if (items.length === 0)
            return
        const current = items.indexOf(panel.Window.activeFocusItem)
        const next = current < 0 ? (forward ? 0 : items.length - 1)
                                 : (current + (forward ? 1 : items.length - 1)) % items.length
        items[next].forceActiveFocus(forward ? Qt.TabFocusReason : Qt.BacktabFocusReason)
    }

    function within(item, container) {
        for (let it = item; it; it = it.parent) {
            if (it === container)
                return true
        }
        return false
    }

    function initialTarget() {
        const chosen = dialog.initialFocusItem
        if (chosen && chosen.enabled)
            return chosen
        const items = dialog.focusableItems()
        if (dialog.startsOnBody) {
            for (const item of items) {
                if (!dialog.within(item, actionsGrid) && !dialog.within(item, headerRow))
                    return item
            }
            return null
        }
        for (const item of items) {
            if (item.parent === actionsGrid)
                return item
        }
        return items.length > 0 ? items[0] : null
    }

    // The keyboard is on one of the dialog's controls. It falls on the
    // dialog itself, or on a part of it that no key reaches (its scroll
    // area), when the control that held it is hidden or disabled.
    function onControl(focused) {
        return !!focused && dialog.focusableItems().indexOf(focused) >= 0
    }

    // Another popup over the dialog (a drop-down's list, a file dialog)
    // holds the keyboard; it hands it back as it closes.
    function inOtherPopup(focused) {
        return dialog.within(focused, dialog.windowOverlay) && !dialog.contains(focused)
               && !dialog.within(panel, focused)
    }

    // Where the keyboard is not on one of the dialog's controls, it goes to
    // the initial one.
    function keepKeyboardInside() {
        const window = dialog.visible && dialog.parent ? dialog.parent.Window.window : null
        if (!window || !dialog.isTopDialog)
            return
        const focused = window.activeFocusItem
        if (dialog.onControl(focused) || dialog.inOtherPopup(focused))
            return
        // A control only disabled for a while (a download being prepared)
        // is given the keyboard back as it is enabled again.
        const last = dialog.lastControl
        if (last && last.visible && !last.enabled && dialog.contains(last))
            return
        dialog.focusInitialItem()
    }

    // After every move of the keyboard while the dialog is on top: a
    // control that took it for any reason but a click or a key shows its
    // ring (a popup over the dialog gave it back as it closed), and
    // keyboard that fell off a control that went goes to the initial one.
    function followKeyboard() {
        const window = dialog.visible && dialog.parent ? dialog.parent.Window.window : null
        if (!window || !window.active || !dialog.isTopDialog)
            return
        const focused = window.activeFocusItem
        if (dialog.onControl(focused))
            KeyboardFocus.showRing(focused)
        else
            dialog.keepKeyboardInside()
    }

    // Once per closing: the window behind comes back to life and the
    // keyboard goes back to where it was.
    function release() {
        if (DialogStack.dialogs.indexOf(dialog) < 0)
            return
        DialogStack.remove(dialog)
        const before = dialog.focusBefore
        dialog.focusBefore = null
        if (before && before.visible && before.enabled && DialogStack.count === 0)
            KeyboardFocus.moveTo(before)
    }

    function focusInitialItem() {
        const target = dialog.initialTarget()
        if (!target) {
            panel.forceActiveFocus()
            return
        }
        // Also the focus of its scope, so that it has the keyboard as soon
        // as the dialog is shown, even if it is not shown yet; the popup
        // then hands it on for a reason of its own, and followKeyboard()
        // shows the ring.
        target.focus = true
        KeyboardFocus.moveTo(target)
    }

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.max(Math.min(560, (parent ? parent.width : 560) - 2 * Theme.spacingLarge), 240)
    height: Math.min(implicitHeight, (parent ? parent.height : implicitHeight) - 2 * Theme.spacingLarge)
    modal: true
    focus: true
    closePolicy: Popup.NoAutoClose
    padding: Theme.spacingXLarge

    onAboutToShow: {
        const window = dialog.parent ? dialog.parent.Window.window : null
        dialog.focusBefore = window ? window.activeFocusItem : null
        dialog.lastControl = null
        // At once, not after the opening animation, so a key pressed
        // meanwhile does not reach the page behind; and before the page is
        // made inert, as disabling the control with the keyboard would
        // leave the keyboard nowhere.
        dialog.focusInitialItem()
        DialogStack.push(dialog, dialog.windowOverlay)
        Qt.callLater(dialog.keepKeyboardInside)
    }
    // A dialog opened while the window was in the background: the window
    // gives the keyboard back to where it last was, which may be nowhere.
    // The window's signals may still arrive while the page that holds the
    // dialog is being destroyed (the keyboard leaves the controls going with
    // it), when the dialog no longer answers to its name: those find nothing
    // to do.
    Connections {
        target: dialog.visible && dialog.parent ? dialog.parent.Window.window : null
        function onActiveChanged() {
            if (dialog)
                dialog.keepKeyboardInside()
        }
        // The control that took the keyboard is noted at once (it may be
        // disabled before long); the rest waits, as the control learns why
        // it took the keyboard only after the window has said it moved, and
        // a control that hides may be followed by one that shows.
        function onActiveFocusItemChanged() {
            const window = dialog && dialog.parent ? dialog.parent.Window.window : null
            if (!window)
                return
            const focused = window.activeFocusItem
            if (dialog.onControl(focused))
                dialog.lastControl = focused
            KeyboardFocus.later(dialog, "followKeyboard")
        }
    }
    onKeyboardOnHiddenChanged: {
        if (dialog.keyboardOnHidden)
            KeyboardFocus.later(dialog, "followKeyboard")
    }
    onOpened: dialog.keepKeyboardInside()
    // As it starts to close, not after its animation: the navigator destroys
    // a dialog it showed as soon as it closes, before the animation ends, and
    // the window behind must not stay inert nor the keyboard nowhere.
    onAboutToHide: dialog.release()
    // And again once closed, for a closing that skipped the start.
    onClosed: dialog.release()
    Component.onDestruction: DialogStack.remove(dialog)

    // The dimming is in the colour: the popup sets its dimmer's opacity to
    // 1 as it opens, which would hide the page behind entirely.
    Overlay.modal: Rectangle {
        color: Qt.rgba(Theme.scrim.r, Theme.scrim.g, Theme.scrim.b, 0.45)
    }

    background: Rectangle {
        radius: 28
        color: Theme.surface
        // High contrast: the dialog's edge drawn, not left to a shade.
        border.width: Theme.highContrast ? 2 : 0
        border.color: Theme.onSurface
    }

    // Beside the content rather than as it: the content item is built
    // late, and the dialog needs its parts by name.
    contentData: [
        FocusScope {
            id: panel
            objectName: dialog.namePrefix.length > 0 ? dialog.namePrefix + "Panel" : ""

            anchors.fill: parent
            // The popup's keyboard goes here, and from here to the chosen control.
            focus: true
            implicitWidth: column.implicitWidth
            implicitHeight: column.implicitHeight
            // An older dialog under a newer one waits for it.
            enabled: dialog.isTopDialog || DialogStack.dialogs.indexOf(dialog) < 0

            Accessible.role: Accessible.Dialog
            Accessible.name: dialog.title

            Keys.onEscapePressed: event => {
                event.accepted = true
                if (dialog.dismissible)
                    dialog.cancelRequested()
            }
            Keys.onTabPressed: event => {
                event.accepted = true
                dialog.moveFocus(true)
            }
            Keys.onBacktabPressed: event => {
                event.accepted = true
                dialog.moveFocus(false)
            }

            ColumnLayout {
                id: column
                anchors.fill: parent
                spacing: Theme.spacingLarge

                RowLayout {
                    Layout.fillWidth: true
                    // From the title itself: the label's own visibility reads false
                    // while this row is hidden, which would keep the row hidden.
                    visible: dialog.title.length > 0 || headerRow.children.length > 0
                    spacing: Theme.spacingSmall

                    Label {
                        id: titleLabel
                        objectName: dialog.namePrefix.length > 0 ? dialog.namePrefix + "Title" : ""
                        Layout.fillWidth: true
                        text: dialog.title
                        font: Theme.headlineSmall
                        color: Theme.onSurface
                        wrapMode: Text.Wrap
                        visible: text.length > 0
                        Accessible.role: Accessible.Heading
                        Accessible.name: text
                    }
                    Row {
                        id: headerRow
                        Layout.alignment: Qt.AlignTop | Qt.AlignRight
                        spacing: Theme.spacingXSmall
                    }
                }

                ColumnLayout {
                    id: aboveBodyColumn
                    Layout.fillWidth: true
                    visible: children.length > 0
                    spacing: Theme.spacingSmall
                }

                PageScrollView {
                    id: bodyScroll

                    // Room round the body for the focus rings drawn just
                    // outside its controls: the view clips at its edges,
                    // which cut the ring of a control there down to a line.
                    // The body itself stays in line with the title.
                    readonly property real ringRoom: 4

                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    Layout.leftMargin: -ringRoom
                    Layout.rightMargin: -ringRoom
                    Layout.preferredHeight: bodyColumn.implicitHeight + 2 * ringRoom
                    contentHeight: bodyColumn.implicitHeight + 2 * ringRoom

                    ColumnLayout {
                        id: bodyColumn
                        x: bodyScroll.ringRoom
                        y: bodyScroll.ringRoom
                        width: Math.max(0, bodyScroll.availableWidth - 2 * bodyScroll.ringRoom)
                        spacing: Theme.spacingSmall
                    }
                }

                ColumnLayout {
                    id: belowBodyColumn
                    Layout.fillWidth: true
                    visible: children.length > 0
                    spacing: Theme.spacingSmall
                }

                GridLayout {
                    id: actionsGrid

                    readonly property real rowWidth: {
                        let sum = 0
                        for (let i = 0; i < children.length; ++i)
                            sum += children[i].visible ? children[i].implicitWidth + columnSpacing : 0
                        return sum
                    }

                    Layout.alignment: Qt.AlignRight
                    Layout.fillWidth: rowWidth > column.width
                    visible: children.length > 0
                    columns: rowWidth > column.width ? 1 : Math.max(1, children.length)
                    columnSpacing: Theme.spacingSmall
                    rowSpacing: Theme.spacingSmall
                }
            }
        }
    ]
}
