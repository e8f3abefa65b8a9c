import QtQuick
import QtQuick.Controls
import NolderParvex.Ui

// A vertical scroll area that brings the control with the keyboard focus
// into view, so Tab never leaves the user on a control below the fold.
// Children are laid out as in a ScrollView; give the content its height
// through contentHeight.
ScrollView {
    id: scroll

    // Room kept above and below a control scrolled into view.
    property real focusMargin: Theme.spacingLarge

    readonly property Flickable flickable: contentItem as Flickable

    function ensureVisible(item) {
        const flick = scroll.flickable
        if (!item || !flick || !flick.contentItem)
            return
        let inside = false
        for (let it = item.parent; it; it = it.parent) {
            if (it === flick.contentItem) {
                inside = true
                break
            }
        }
        if (!inside)
            return
        const rect = item.mapToItem(flick.contentItem, 0, 0, item.width, item.height)
        const top = rect.y - scroll.focusMargin
        const bottom = rect.y + rect.height + scroll.focusMargin
        let target = flick.contentY
        if (bottom > target + flick.height)
            target = bottom - flick.height
        if (top < target)
            target = top
        const maximum = Math.max(0, flick.contentHeight - flick.height)
        flick.contentY = Math.max(0, Math.min(target, maximum))
    }

    contentWidth: availableWidth
    clip: true

    Connections {
        target: scroll.Window.window
        // Also called while the page is being destroyed (the keyboard leaves
        // the controls going with it), when the view no longer answers to
        // its name: then there is nothing to scroll.
        function onActiveFocusItemChanged() {
            if (scroll)
                scroll.ensureVisible(scroll.Window.activeFocusItem)
        }
    }
}
