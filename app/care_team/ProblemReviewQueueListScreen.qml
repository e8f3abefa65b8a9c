pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui
import NolderParvex.CareTeam

// The problem review queue of the pilot: one assigned patient at a time,
// filtered by status and deferral, a page at a time. An item opens in its
// review page; coming back loads the page again. Nothing shows, and nothing
// is asked of the backend, unless the pilot is on and the role is clinical.
AppScaffold {
    id: page

    readonly property bool pilotOpen: viewModel.gate === "open"
    // The width the content keeps on a wide window.
    readonly property real bodyWidth: Math.min(960, Math.max(0, page.width - 2 * Theme.spacingLarge))

    readonly property Component headerPart: Qt.createComponent("ProblemReviewQueueListHeader.qml")
    readonly property Component footerPart: Qt.createComponent("ProblemReviewQueueListFooter.qml")

    // The list's header or footer: it shows this page's state, as wide as
    // the items.
    function adopt(part) {
        if (!part)
            return
        part.viewModel = viewModel
        part.width = Qt.binding(() => page.bodyWidth)
        part.x = Qt.binding(() => (list.width - page.bodyWidth) / 2)
        Qt.callLater(list.showTopIfThere)
    }

    objectName: "ProblemReviewQueueListScreen"
    title: qsTr("Problem Review Queue (Pilot)")

    ProblemReviewQueueListViewModel {
        id: viewModel
        objectName: "problemReviewQueueListViewModel"
    }

    appBar: NolderAppBar {
        leading: IconButton {
            objectName: "problemReviewQueueBack"
            iconName: "arrow_back"
            name: qsTr("Back")
            onActivated: viewModel.goBack()
        }
        title: Label {
            objectName: "problemReviewQueueTitle"
            text: page.title
            textFormat: Text.PlainText
            font: Theme.titleLarge
            color: Theme.onSurface
            elide: Text.ElideRight
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        actions: [
            IconButton {
                objectName: "problemReviewQueueRefresh"
                visible: page.pilotOpen
                iconName: "refresh"
                name: qsTr("Refresh")
                onActivated: viewModel.refresh()
            }
        ]
    }

    // The gates: the pilot is off, or the role may not use it.
    ProblemReviewInfoState {
        objectName: "problemReviewQueueGate"
        anchors.centerIn: parent
        width: Math.min(480, parent.width - 2 * Theme.spacingLarge)
        visible: !page.pilotOpen
        iconName: viewModel.gate === "pilotDisabled" ? "visibility_off" : "lock"
        title: viewModel.gate === "pilotDisabled" ? qsTr("Pilot disabled") : qsTr("Access restricted")
        message: viewModel.gate === "pilotDisabled"
                 ? qsTr("Problem Review Queue frontend pilot is not enabled for this account.")
                 : qsTr("This pilot is available to clinician roles only.")
    }

    ColumnLayout {
        anchors.fill: parent
        visible: page.pilotOpen
        spacing: 0

        ProgressBar {
            objectName: "problemReviewPatientsProgress"
            Layout.fillWidth: true
            Layout.preferredHeight: 2
            visible: viewModel.loadingPatients
            indeterminate: true
            Accessible.name: qsTr("Loading assigned patients")
        }
        ProgressBar {
            objectName: "problemReviewQueueProgress"
            Layout.fillWidth: true
            Layout.preferredHeight: 2
            visible: viewModel.loadingQueue
            indeterminate: true
            Accessible.name: qsTr("Loading review queue")
        }

        ListView {
            id: list

            // The control with the keyboard, brought into view wherever it
            // is: in the cards above the items, an item, or the page buttons.
            function ensureVisible(item) {
                if (!item || !list.contentItem)
                    return
                let inside = false
                for (let it = item.parent; it; it = it.parent) {
                    if (it === list.contentItem) {
                        inside = true
                        break
                    }
                }
                if (!inside)
                    return
                const rect = item.mapToItem(list.contentItem, 0, 0, item.width, item.height)
                const margin = Theme.spacingLarge
                let target = list.contentY
                if (rect.y + rect.height + margin > target + list.height)
                    target = rect.y + rect.height + margin - list.height
                if (rect.y - margin < target)
                    target = rect.y - margin
                const lowest = list.originY - list.topMargin
                const highest = Math.max(lowest, list.originY + list.contentHeight + list.bottomMargin - list.height)
                list.contentY = Math.max(lowest, Math.min(target, highest))
                list.atTop = list.contentY <= lowest
            }

            // Whether the top of the list is in view: the cards above the
            // items then stay in view as they grow or shrink.
            property bool atTop: true

            // Tab visits the list's parts in the order of their items: the
            // header first, the items by index, the footer last, whenever
            // each was made.
            function placeInOrder(item, index) {
                const next = index < 0 ? list.contentItem.children[0] : list.itemAtIndex(index + 1)
                UiHelpers.placeBefore(item, next ? next : list.footerItem)
            }

            function showTopIfThere() {
                if (list.atTop)
                    list.positionViewAtBeginning()
            }

            objectName: "problemReviewQueueList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            spacing: Theme.spacingSmall
            topMargin: Theme.spacingLarge
            bottomMargin: Theme.spacingXXLarge
            // A whole page of 25 is made at once, so that the keyboard and
            // screen readers meet every item; a server that sends far more
            // still has the rest made as they come near.
            cacheBuffer: Math.max(height, 3200)
            model: viewModel.scopeShown ? viewModel.items : null
            Accessible.role: Accessible.List
            Accessible.name: qsTr("Review items")

            ScrollBar.vertical: ScrollBar {}

            // Pulled down past its top and let go: the page loads again.
            // "Refresh" in the app bar does the same from the keyboard.
            onMovementEnded: list.atTop = list.atYBeginning
            onDragEnded: {
                if (list.verticalOvershoot < -Theme.spacingXXLarge)
                    viewModel.refreshQueue()
            }

            Connections {
                target: list.headerItem
                function onHeightChanged() {
                    list.showTopIfThere()
                }
            }

            Connections {
                target: list.Window.window
                // Also called while the page goes (the keyboard leaves its
                // controls), when the list no longer answers to its name.
                function onActiveFocusItemChanged() {
                    if (list)
                        list.ensureVisible(list.Window.activeFocusItem)
                }
            }

            // Made from their own files: a component of this file is bound to
            // it, and the list makes its header and footer elsewhere.
            header: page.headerPart
            footer: page.footerPart
            onHeaderItemChanged: {
                page.adopt(list.headerItem)
                list.placeInOrder(list.headerItem, -1)
            }
            onFooterItemChanged: page.adopt(list.footerItem)

            delegate: ProblemReviewQueueItemCard {
                id: itemCard

                required property int index

                objectName: "problemReviewItem-" + index
                x: (list.width - width) / 2
                width: page.bodyWidth
                onClicked: viewModel.openItem(itemCard.index)
                Component.onCompleted: list.placeInOrder(itemCard, itemCard.index)
            }

        }
    }
}
