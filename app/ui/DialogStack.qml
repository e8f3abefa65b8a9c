pragma Singleton
import QtQuick

// The modal dialogs open in this engine, newest last. While any is open,
// everything outside the dialogs is disabled, so neither a stray click, a
// key nor a screen reader's action reaches the page behind; of two open
// dialogs only the newer one acts.
QtObject {
    id: stack

    property var dialogs: []
    readonly property int count: dialogs.length
    readonly property var top: dialogs.length > 0 ? dialogs[dialogs.length - 1] : null

    // The items made inert, with the enabled state each had.
    property var inertItems: []

    function push(dialog, overlay) {
        if (stack.dialogs.indexOf(dialog) >= 0)
            return
        if (stack.dialogs.length === 0 && overlay && overlay.parent)
            stack.makeInert(overlay)
        stack.dialogs = stack.dialogs.concat([dialog])
    }

    function remove(dialog) {
        const at = stack.dialogs.indexOf(dialog)
        if (at < 0)
            return
        const rest = stack.dialogs.slice()
        rest.splice(at, 1)
        stack.dialogs = rest
        if (rest.length === 0)
            stack.restore()
    }

    function makeInert(overlay) {
        const kept = []
        const siblings = overlay.parent.children
        for (let i = 0; i < siblings.length; ++i) {
            const item = siblings[i]
            if (item === overlay)
                continue
            kept.push({ item: item, enabled: item.enabled })
            item.enabled = false
        }
        stack.inertItems = kept
    }

    function restore() {
        for (const entry of stack.inertItems) {
            if (entry.item)
                entry.item.enabled = entry.enabled
        }
        stack.inertItems = []
    }
}
