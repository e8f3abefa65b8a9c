import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui

// What the patient registration steps show until the patient portal ships
// them: their title, a word that the step is not there yet, and the way
// back, which closes the step without an answer.
Page {
    id: page

    required property AppNavigator navigator

    function goBack() {
        page.navigator.pop()
    }

    header: NolderAppBar {
        title: Label {
            objectName: "pageTitle"
            text: page.title
            Accessible.role: Accessible.Heading
            Accessible.name: text
            font: Theme.titleLarge
            color: Theme.onSurface
            elide: Text.ElideRight
        }
    }

    PageScrollView {
        id: scroll

        anchors.fill: parent
        // Fixed so the page's size never follows the content it lays out.
        implicitWidth: 480
        implicitHeight: 400
        contentHeight: body.implicitHeight + 2 * Theme.spacingLarge

        ColumnLayout {
            id: body

            x: (scroll.availableWidth - width) / 2
            y: Math.max(Theme.spacingLarge, (scroll.availableHeight - height) / 2)
            width: Math.max(0, Math.min(scroll.availableWidth - 2 * Theme.spacingLarge, 480))
            spacing: Theme.spacingLarge

            Label {
                objectName: "unavailableText"
                text: qsTr("This screen is not available yet.")
                font: Theme.bodyLarge
                color: Theme.onSurface
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                Layout.fillWidth: true
                Accessible.name: text
            }
            OutlinedButton {
                objectName: "backButton"
                text: qsTr("Back")
                iconName: "arrow_back"
                Layout.alignment: Qt.AlignHCenter
                onClicked: page.goBack()
            }
        }
    }
}
