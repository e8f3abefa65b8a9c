pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui
import NolderParvex.Chart

// The patient's clinical facts as one long list to read and correct:
// fourteen sections, each a header and its rows or a placeholder. It
// scrolls itself and makes only the rows in sight; the host gives it its
// height. A row's menu edits a condition or changes the fact's status; the
// chart reloads and only the rows that changed are drawn again.
Item {
    id: root

    required property PatientChart chart

    implicitWidth: 360
    implicitHeight: view.loaded ? list.contentHeight : notice.implicitHeight

    MedicalSectionsView {
        id: view
        chart: root.chart
        listMode: true
    }

    MedicalSectionsNotLoaded {
        id: notice
        visible: !view.loaded
        width: root.width
        sectionsView: view
    }

    ListView {
        id: list

        objectName: "medicalList"
        visible: view.loaded
        anchors.fill: parent
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        model: view.listModel
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

        // Tab moves through the rows made so far; the list follows it, so the
        // control with the keyboard is always in sight.
        Connections {
            target: list.Window.window
            function onActiveFocusItemChanged() {
                const focused = list.Window.activeFocusItem
                for (let item = focused; item; item = item.parent) {
                    if (item.parent !== list.contentItem)
                        continue
                    const rect = focused.mapToItem(list.contentItem, 0, 0, focused.width, focused.height)
                    if (rect.y < list.contentY)
                        list.contentY = rect.y
                    else if (rect.y + rect.height > list.contentY + list.height)
                        list.contentY = rect.y + rect.height - list.height
                    return
                }
            }
        }

        // One delegate for the three kinds of entry: only the part of its
        // kind is shown, so the row is as tall as that part.
        delegate: Item {
            id: entry

            required property int index
            required property string type
            required property string title
            required property var details
            required property string iconName
            required property string colorRole
            required property var chips
            required property var menu
            required property string message
            required property bool addCondition

            width: ListView.view.width
            implicitHeight: entry.type === "header" ? header.implicitHeight
                          : entry.type === "placeholder" ? info.implicitHeight : row.implicitHeight
            height: implicitHeight

            RowLayout {
                id: header

                objectName: "medicalListHeader"
                visible: entry.type === "header"
                width: parent.width
                spacing: Theme.spacingSmall

                Label {
                    objectName: "medicalListHeaderText"
                    Layout.fillWidth: true
                    Layout.leftMargin: Theme.spacingMedium
                    Layout.topMargin: Theme.spacingMedium
                    Layout.bottomMargin: Theme.spacingXSmall
                    text: entry.title
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: Qt.font({
                        family: Theme.titleMedium.family,
                        pixelSize: Theme.titleMedium.pixelSize,
                        weight: Font.Bold
                    })
                    color: Theme.onSurface
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }

                IconButton {
                    objectName: "addConditionButton"
                    visible: entry.addCondition
                    Layout.rightMargin: Theme.spacingSmall
                    iconName: "add_circle"
                    iconColor: Theme.primary
                    name: qsTr("Add Condition")
                    onActivated: view.addCondition()
                }
            }

            MedicalInfoRow {
                id: info
                objectName: "medicalListPlaceholder"
                visible: entry.type === "placeholder"
                x: Theme.spacingMedium
                width: parent.width - 2 * Theme.spacingMedium
                label: entry.title
                message: entry.message
                tabStop: false
            }

            MedicalFactRow {
                id: row
                objectName: "medicalListRow"
                visible: entry.type === "row"
                x: Theme.spacingMedium
                width: parent.width - 2 * Theme.spacingMedium
                title: entry.title
                details: entry.details
                iconName: entry.iconName
                colorRole: entry.colorRole
                chips: entry.chips
                menu: entry.menu
                onActionChosen: action => view.runAction(view.listModel, entry.index, action)
            }
        }
    }
}
