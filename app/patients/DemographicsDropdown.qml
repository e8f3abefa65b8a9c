import QtQuick
import NolderParvex.Ui

// A labelled choice of one of `options`, each text both the value stored
// and the label shown. An empty value shows no choice; a stored value that
// is none of the options (the server's lists are not ours) is shown as an
// entry of its own after them, so it reads as stored until changed.
AppDropdown {
    id: dropdown

    property var options: []
    property string value: ""

    // The chosen text; an empty text for no choice.
    signal chosen(string value)

    readonly property bool valueListed: dropdown.value.length === 0 || dropdown.options.indexOf(dropdown.value) >= 0

    model: dropdown.valueListed ? dropdown.options : dropdown.options.concat([dropdown.value])
    currentIndex: dropdown.value.length === 0 ? -1
                  : dropdown.valueListed ? dropdown.options.indexOf(dropdown.value) : dropdown.options.length
    onActivated: index => dropdown.chosen(index >= 0 && index < dropdown.model.length ? dropdown.model[index] : "")

    // The box picks an entry of its own when its list changes; it shows the
    // stored value again.
    Connections {
        target: dropdown.box
        function onModelChanged() {
            dropdown.box.currentIndex = Qt.binding(() => dropdown.currentIndex)
        }
    }
}
