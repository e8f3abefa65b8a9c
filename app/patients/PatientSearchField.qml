import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui
import NolderParvex.Patients

// The patient search box: heading, the text box with its search icon and
// clear button, and a note on what can be searched. The results are the
// owner's to show: the controller hands it every snapshot.
ColumnLayout {
    id: searchField

    property PatientSearchFieldController controller: null
    property bool showTitle: true
    readonly property string label: qsTr("Search by name, phone, email...")
    readonly property bool fieldEnabled: searchField.controller !== null && searchField.controller.enabled
    // The text box itself, for a page that opens with the keyboard in it.
    readonly property Item inputField: input

    spacing: Theme.spacingSmall

    Label {
        objectName: "patientSearchTitle"
        Layout.fillWidth: true
        visible: searchField.showTitle
        text: qsTr("Search Patients")
        font: Theme.titleLarge
        color: Theme.onSurface
        wrapMode: Text.Wrap
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }

    Label {
        objectName: "patientSearchLabel"
        Layout.fillWidth: true
        text: searchField.label
        font: Theme.labelLarge
        color: Theme.onSurfaceVariant
        wrapMode: Text.Wrap
        // The box says it; read once, not twice.
        Accessible.ignored: true
    }

    TextField {
        id: input
        objectName: "patientSearchInput"
        cursorDelegate: TextCursor {}
        font: Theme.bodyLarge
        Layout.fillWidth: true
        // Tall enough to hold the clear button whole, so nothing of it is cut off.
        Layout.minimumHeight: clearButton.implicitHeight
        verticalAlignment: TextInput.AlignVCenter
        enabled: searchField.fieldEnabled
        text: searchField.controller !== null ? searchField.controller.text : ""
        placeholderText: qsTr("e.g. Jane Doe, 555-0100, jane.doe@example.com")
        // The style's hint colour is too faint to read on the dark themes.
        placeholderTextColor: Theme.onSurfaceVariant
        leftPadding: searchIcon.width + 2 * Theme.spacingSmall
        rightPadding: clearButton.visible ? clearButton.width + Theme.spacingXSmall : Theme.spacingMedium
        inputMethodHints: Qt.ImhNoPredictiveText
        EnterKey.type: Qt.EnterKeySearch
        Accessible.name: searchField.label
        onTextEdited: {
            if (searchField.controller !== null)
                searchField.controller.edit(input.text)
        }
        // Return and Enter: search now.
        onAccepted: {
            if (searchField.controller !== null)
                searchField.controller.submit(input.text)
        }

        AppIcon {
            id: searchIcon
            anchors.left: parent.left
            anchors.leftMargin: Theme.spacingSmall
            anchors.verticalCenter: parent.verticalCenter
            name: "search"
            color: Theme.onSurfaceVariant
        }

        IconButton {
            id: clearButton
            objectName: "patientSearchClearButton"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            visible: input.text.length > 0
            enabled: searchField.fieldEnabled
            iconName: "close"
            name: qsTr("Clear search")
            onActivated: {
                if (searchField.controller !== null)
                    searchField.controller.clear()
            }
        }

        FocusRing {
            target: input
            shown: input.activeFocus
            controlRadius: Theme.cornerExtraSmall
        }
    }

    Rectangle {
        objectName: "patientSearchInfoPanel"
        Layout.fillWidth: true
        implicitHeight: infoText.implicitHeight + 2 * Theme.spacingSmall
        radius: Theme.cornerExtraSmall
        color: Theme.surfaceVariant

        Label {
            id: infoText
            objectName: "patientSearchInfo"
            anchors.fill: parent
            anchors.margins: Theme.spacingSmall
            text: qsTr("Search by first name, last name, phone number, or email address. Results are ranked by relevance.")
            font: Theme.bodySmall
            color: Theme.onSurfaceVariant
            wrapMode: Text.Wrap
        }
    }
}
