import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import NolderParvex.Ui

// The application bar of every page: leading slot, title, actions and an
// optional bottom item (a tab bar). On a page with a navigation drawer whose
// leading slot is taken (a back button, say), the menu button moves in
// front of the title so the drawer stays reachable.
ToolBar {
    id: bar

    property Item title: null
    // Shown in a plain label when no title item is given.
    property string titleText: ""
    property list<Item> actions
    property Item leading: null
    property bool automaticallyImplyLeading: true
    property bool centerTitle: false
    // Material 3 bars sit on the surface colour, with on-surface text and icons.
    property color backgroundColor: Theme.surface
    property color foregroundColor: Theme.onSurface
    // Shown below the toolbar (a tab bar, say); its implicitHeight is the
    // room it takes.
    property Item bottomItem: null
    property real toolbarHeight: Theme.appBarHeight

    readonly property real preferredHeight: toolbarHeight + (bottomItem !== null ? bottomItem.implicitHeight : 0)

    // The nearest enclosing page scaffold; none counts as no drawer.
    readonly property var scaffold: findScaffold()
    readonly property bool scaffoldHasDrawer: scaffold !== null && scaffold.hasDrawer
    readonly property bool leadingSlotTaken: leading !== null || !automaticallyImplyLeading
    readonly property bool showsTitleMenuButton: scaffoldHasDrawer && leadingSlotTaken

    function findScaffold() {
        // Reading each parent inside the binding re-runs it when any
        // ancestor is reparented.
        for (let item = bar.parent; item; item = item.parent) {
            if (item instanceof AppScaffold)
                return item
        }
        return null
    }

    function openDrawer(opener) {
        if (bar.scaffoldHasDrawer)
            bar.scaffold.openDrawer(opener)
    }

    function adopt(item, slot, fill) {
        if (item === null)
            return
        item.parent = slot
        if (fill) {
            item.anchors.fill = slot
        } else {
            item.anchors.left = slot.left
            item.anchors.right = slot.right
            item.anchors.verticalCenter = slot.verticalCenter
        }
    }

    function adoptActions() {
        for (let i = 0; i < bar.actions.length; ++i)
            bar.actions[i].parent = actionsRow
    }

    padding: 0
    implicitHeight: preferredHeight
    implicitWidth: toolbarArea.implicitWidth

    onLeadingChanged: adopt(bar.leading, leadingSlot, false)
    onTitleChanged: adopt(bar.title, titleSlot, false)
    onBottomItemChanged: adopt(bar.bottomItem, bottomSlot, true)
    onActionsChanged: adoptActions()
    Component.onCompleted: {
        adopt(bar.leading, leadingSlot, false)
        adopt(bar.title, titleSlot, false)
        adopt(bar.bottomItem, bottomSlot, true)
        adoptActions()
    }

    background: Rectangle {
        color: bar.backgroundColor
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        // A tab bar below the toolbar takes the bar's colours too.
        Material.foreground: bar.foregroundColor
        Material.background: bar.backgroundColor

        Item {
            id: toolbarArea
            Layout.fillWidth: true
            Layout.preferredHeight: bar.toolbarHeight
            implicitWidth: leadingSlot.width + titleRow.implicitWidth + actionsEnd + 2 * Theme.spacingLarge

            // A menu button before the title stands as far from the leading
            // slot as a leading button stands inside it, which keeps the title
            // where it is without one; the title keeps its distance from the
            // button, with room for the button's focus ring between them.
            readonly property real titleStart: leadingSlot.width
                                               + (bar.showsTitleMenuButton ? Theme.spacingXSmall : Theme.spacingLarge)
            // How far the actions reach in from the right edge.
            readonly property real actionsEnd: actionsRow.width + actionsRow.anchors.rightMargin
            readonly property real titleRoom: Math.max(0, width - titleStart - actionsEnd - Theme.spacingLarge)

            Item {
                id: leadingSlot
                objectName: "appBarLeadingSlot"
                anchors.left: parent.left
                anchors.top: parent.top
                anchors.bottom: parent.bottom
                // As wide as the bar is high: a square slot for one button.
                width: bar.leading !== null || impliedMenuButton.visible ? Theme.appBarHeight : 0

                NavigationMenuButton {
                    id: impliedMenuButton
                    objectName: "appBarLeadingMenuButton"
                    anchors.centerIn: parent
                    visible: bar.leading === null && bar.automaticallyImplyLeading && bar.scaffoldHasDrawer
                    onActivated: bar.openDrawer(impliedMenuButton)
                }
            }

            RowLayout {
                id: titleRow
                objectName: "appBarTitleRow"
                spacing: Theme.spacingLarge
                anchors.verticalCenter: parent.verticalCenter
                width: Math.min(implicitWidth, toolbarArea.titleRoom)
                x: bar.centerTitle
                   ? Math.max(toolbarArea.titleStart,
                              Math.min((toolbarArea.width - width) / 2,
                                       toolbarArea.width - toolbarArea.actionsEnd - Theme.spacingLarge - width))
                   : toolbarArea.titleStart

                NavigationMenuButton {
                    id: titleMenuButton
                    objectName: "appBarMenuButton"
                    visible: bar.showsTitleMenuButton
                    onActivated: bar.openDrawer(titleMenuButton)
                }

                Item {
                    id: titleSlot
                    objectName: "appBarTitleSlot"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    implicitWidth: bar.title !== null ? bar.title.implicitWidth : defaultTitle.implicitWidth
                    implicitHeight: bar.title !== null ? bar.title.implicitHeight : defaultTitle.implicitHeight

                    Label {
                        id: defaultTitle
                        objectName: "appBarTitleText"
                        anchors.left: parent.left
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        visible: bar.title === null
                        text: bar.titleText
                        Accessible.name: text
                        elide: Text.ElideRight
                        font: Theme.titleLarge
                    }
                }
            }

            Row {
                id: actionsRow
                objectName: "appBarActions"
                anchors.right: parent.right
                // Inset as the leading button is in its square slot, so the
                // focus ring of the last action is not cut off by the window.
                anchors.rightMargin: Theme.spacingXSmall
                anchors.verticalCenter: parent.verticalCenter
            }
        }

        Item {
            id: bottomSlot
            objectName: "appBarBottomSlot"
            Layout.fillWidth: true
            Layout.preferredHeight: bar.bottomItem !== null ? bar.bottomItem.implicitHeight : 0
            visible: bar.bottomItem !== null
        }
    }
}
