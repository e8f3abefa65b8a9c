pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui

// Picks one day from a calendar month. The month and the year are chosen
// from lists or stepped through; the arrow keys move the day (a week up or
// down), Page Up and Page Down the month, Return or Enter picks and Escape
// cancels. Days outside the range are shown but cannot be reached. Shown
// through the navigator, which hands its `result` to whoever waits: the
// picked day as yyyy-MM-dd, or an empty text when cancelled.
ModalDialog {
    id: dialog

    // yyyy-MM-dd, all three.
    property string initialDate
    property string firstDate: "1900-01-01"
    property string lastDate
    property string result: ""

    function pick() {
        dialog.result = picker.currentIso
        dialog.close()
    }
    function cancel() {
        dialog.result = ""
        dialog.close()
    }

    objectName: "datePickerDialog"
    title: qsTr("Select date")
    initialFocusItem: grid
    onCancelRequested: dialog.cancel()

    DatePickerModel {
        id: picker
        objectName: "datePickerModel"
    }
    Component.onCompleted: picker.resetFromIso(dialog.initialDate, dialog.firstDate, dialog.lastDate)

    Label {
        objectName: "datePickerCurrentText"
        Layout.fillWidth: true
        text: picker.currentText
        font: Theme.titleMedium
        color: Theme.onSurface
        wrapMode: Text.Wrap
        // The calendar says it as the day moves.
        Accessible.ignored: true
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: Theme.spacingSmall

        IconButton {
            objectName: "datePickerPreviousMonth"
            Layout.alignment: Qt.AlignBottom
            iconName: "arrow_back"
            name: qsTr("Previous month")
            enabled: picker.canGoBack
            onActivated: picker.moveMonths(-1)
        }
        AppDropdown {
            objectName: "datePickerMonth"
            Layout.fillWidth: true
            label: qsTr("Month")
            model: picker.monthNames
            currentIndex: picker.month - 1
            disabledEntries: picker.disabledMonths
            onActivated: index => picker.chooseMonth(index)
        }
        AppDropdown {
            objectName: "datePickerYear"
            Layout.preferredWidth: 120
            label: qsTr("Year")
            model: picker.yearNames
            currentIndex: picker.yearIndex
            onActivated: index => picker.chooseYearIndex(index)
        }
        IconButton {
            objectName: "datePickerNextMonth"
            Layout.alignment: Qt.AlignBottom
            iconName: "arrow_forward"
            name: qsTr("Next month")
            enabled: picker.canGoForward
            onActivated: picker.moveMonths(1)
        }
    }

    DayOfWeekRow {
        objectName: "datePickerWeekdays"
        Layout.fillWidth: true
        font: Theme.labelMedium
        Accessible.ignored: true
        delegate: Label {
            required property string shortName
            text: shortName
            font: Theme.labelMedium
            color: Theme.onSurfaceVariant
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
    }

    MonthGrid {
        id: grid
        objectName: "datePickerGrid"
        Layout.fillWidth: true
        // The grid sizes its days to the room it has: six weeks of them.
        Layout.minimumHeight: 6 * 40 + 5 * grid.spacing + grid.topPadding + grid.bottomPadding
        month: picker.month - 1
        year: picker.year
        font: Theme.bodyMedium
        focusPolicy: Qt.StrongFocus
        activeFocusOnTab: true

        Accessible.role: Accessible.Table
        Accessible.name: picker.currentText
        Accessible.description: qsTr("Arrow keys move the day, Page Up and Page Down the month, Enter picks it")

        Keys.onPressed: event => {
            switch (event.key) {
            case Qt.Key_Left: picker.moveDays(-1); break
            case Qt.Key_Right: picker.moveDays(1); break
            case Qt.Key_Up: picker.moveDays(-7); break
            case Qt.Key_Down: picker.moveDays(7); break
            case Qt.Key_PageUp: picker.moveMonths(-1); break
            case Qt.Key_PageDown: picker.moveMonths(1); break
            case Qt.Key_Return:
            case Qt.Key_Enter: dialog.pick(); break
            default: return
            }
            event.accepted = true
        }

        delegate: Rectangle {
            id: cell

            required property int day
            required property int month
            required property int year

            readonly property int key: cell.year * 10000 + (cell.month + 1) * 100 + cell.day
            readonly property bool inMonth: cell.month === grid.month
            readonly property bool selectable: cell.key >= picker.firstKey && cell.key <= picker.lastKey
            readonly property bool current: cell.key === picker.currentKey

            implicitWidth: 40
            implicitHeight: 40
            radius: width / 2
            // Hidden, not left out: the grid keeps the other months' days in place.
            opacity: cell.inMonth ? 1 : 0
            color: cell.current ? Theme.primary : "transparent"

            Label {
                anchors.centerIn: parent
                text: cell.day
                font: Theme.bodyMedium
                color: cell.current ? Theme.onPrimary : cell.selectable ? Theme.onSurface : Theme.disabledContent
            }
            TapHandler {
                enabled: cell.inMonth && cell.selectable
                onTapped: picker.chooseDay(cell.year, cell.month + 1, cell.day)
            }
        }

        FocusRing {
            target: grid
            shown: grid.activeFocus
            controlRadius: Theme.cornerExtraSmall
        }
    }

    actions: [
        TextButton {
            objectName: "datePickerCancel"
            text: qsTr("Cancel")
            onClicked: dialog.cancel()
        },
        FilledButton {
            objectName: "datePickerOk"
            text: qsTr("OK")
            onClicked: dialog.pick()
        }
    ]
}
