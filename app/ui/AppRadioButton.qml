import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui

// One answer among a few, as a radio button: a screen reader hears a radio
// button named by its label, with the description read after it and whether
// it is the one chosen. Taken by Tab; Space, Return and Enter choose it, as
// do a click and the screen reader's press or toggle action; the arrow keys
// move to the next or previous answer of its group (the radio buttons beside
// it) and choose that one, as radio buttons do on every desktop. The owner
// keeps the choice: a choice only asks for it through `chosen`, and the
// button shows `selected` again once the owner has had its say, so it shows
// what took effect.
RadioButton {
    id: control

    // Whether this is the answer the owner holds.
    property bool selected: false
    // A second line under the label, read after it by screen readers.
    property string description: ""
    // Tells the radio buttons of one group from the rest of their parent's children.
    readonly property bool isAppRadioButton: true

    // The user asks for this answer.
    signal chosen()

    function choose() {
        if (!control.enabled)
            return
        control.chosen()
        control.checked = Qt.binding(() => control.selected)
    }

    // The answers of its group that can be chosen now, in their order.
    function group() {
        const answers = []
        const siblings = control.parent ? control.parent.children : []
        for (let i = 0; i < siblings.length; ++i) {
            const sibling = siblings[i]
            if (sibling.isAppRadioButton === true && sibling.visible && sibling.enabled)
                answers.push(sibling)
        }
        return answers
    }

    function chooseNeighbour(step) {
        const answers = control.group()
        const here = answers.indexOf(control)
        if (here < 0 || answers.length < 2)
            return
        const next = answers[(here + step + answers.length) % answers.length]
        KeyboardFocus.moveTo(next)
        next.choose()
    }

    checked: selected
    // Only the owner's `selected` makes one exclusive of the others.
    autoExclusive: false
    focusPolicy: Qt.StrongFocus
    font: Theme.bodyLarge
    spacing: Theme.spacingMedium
    leftPadding: Theme.spacingSmall
    rightPadding: Theme.spacingSmall
    topPadding: Theme.spacingSmall
    bottomPadding: Theme.spacingSmall
    // Its label's own wrapped height, with room for the indicator.
    implicitHeight: Math.max(contentItem.implicitHeight, 40) + topPadding + bottomPadding

    // A click has already set `checked`; the owner decides what stays.
    onClicked: control.choose()

    Accessible.role: Accessible.RadioButton
    Accessible.name: text
    Accessible.description: description
    Accessible.checkable: true
    Accessible.checked: checked
    Accessible.onPressAction: control.choose()
    Accessible.onToggleAction: control.choose()
    Keys.onReturnPressed: control.choose()
    Keys.onEnterPressed: control.choose()
    Keys.onUpPressed: control.chooseNeighbour(-1)
    Keys.onLeftPressed: control.chooseNeighbour(-1)
    Keys.onDownPressed: control.chooseNeighbour(1)
    Keys.onRightPressed: control.chooseNeighbour(1)

    // A ring, filled in its middle when chosen, with the state layer round it
    // as on the shared check box.
    indicator: Rectangle {
        objectName: control.objectName.length > 0 ? control.objectName + "Mark" : ""
        implicitWidth: 20
        implicitHeight: 20
        x: control.leftPadding + (40 - width) / 2
        y: control.topPadding + (40 - height) / 2
        radius: 10
        color: "transparent"
        border.width: 2
        border.color: !control.enabled ? Theme.disabledContent
                      : control.checked ? Theme.primary : Theme.onSurfaceVariant

        Rectangle {
            anchors.centerIn: parent
            width: 10
            height: 10
            radius: 5
            visible: control.checked
            color: control.enabled ? Theme.primary : Theme.disabledContent
        }

        Rectangle {
            anchors.centerIn: parent
            width: 40
            height: 40
            radius: 20
            color: control.checked ? Theme.primary : Theme.onSurface
            opacity: !control.enabled ? 0 : control.down ? 0.12 : control.hovered ? 0.08 : 0
        }
    }

    contentItem: ColumnLayout {
        spacing: 0

        Label {
            objectName: control.objectName.length > 0 ? control.objectName + "Label" : ""
            Layout.fillWidth: true
            Layout.leftMargin: 40 + control.spacing
            text: control.text
            textFormat: Text.PlainText
            font: control.font
            color: control.enabled ? Theme.onSurface : Theme.disabledContent
            wrapMode: Text.Wrap
            // The button says it.
            Accessible.ignored: true
        }
        Label {
            objectName: control.objectName.length > 0 ? control.objectName + "Description" : ""
            Layout.fillWidth: true
            Layout.leftMargin: 40 + control.spacing
            visible: control.description.length > 0
            text: control.description
            textFormat: Text.PlainText
            font: Theme.bodyMedium
            color: control.enabled ? Theme.onSurfaceVariant : Theme.disabledContent
            wrapMode: Text.Wrap
            Accessible.ignored: true
        }
    }

    // The ring goes round the whole answer just inside its edges: answers
    // fill the width of the list or dialog they are in, which clips there.
    Item {
        id: ringBounds

        anchors.fill: parent
        anchors.margins: 4

        FocusRing {
            objectName: control.objectName.length > 0 ? control.objectName + "FocusRing" : ""
            target: ringBounds
            shown: control.visualFocus
            controlRadius: Theme.cornerExtraSmall
        }
    }
}
