import QtQuick
import QtQuick.Controls
import NolderParvex.Ui

// The outlined, growing multi-line text field: at least
// `minimumLines` high, plain text, and Tab moves on instead of typing a tab,
// so the keyboard can always leave it.
TextArea {
    id: area

    property int minimumLines: 3

    cursorDelegate: TextCursor {}
    implicitHeight: Math.max(contentHeight, fontMetrics.lineSpacing * minimumLines) + topPadding + bottomPadding
    textFormat: TextEdit.PlainText
    wrapMode: TextEdit.Wrap
    font: Theme.bodyLarge
    color: Theme.onSurface
    placeholderTextColor: Theme.onSurfaceVariant
    selectByMouse: true
    selectionColor: Theme.primary
    selectedTextColor: Theme.onPrimary
    leftPadding: Theme.spacingMedium
    rightPadding: Theme.spacingMedium
    topPadding: Theme.spacingSmall
    bottomPadding: Theme.spacingSmall
    Keys.onTabPressed: event => {
        event.accepted = true
        area.nextItemInFocusChain(true).forceActiveFocus(Qt.TabFocusReason)
    }
    Keys.onBacktabPressed: event => {
        event.accepted = true
        area.nextItemInFocusChain(false).forceActiveFocus(Qt.BacktabFocusReason)
    }

    FontMetrics {
        id: fontMetrics
        font: area.font
    }

    background: Rectangle {
        radius: Theme.cornerExtraSmall
        color: Theme.surface
        border.width: area.activeFocus ? 2 : Theme.outlineWidth
        border.color: area.activeFocus ? Theme.primary : Theme.outline
    }
}
