import QtQuick
import QtQuick.Controls
import NolderParvex.Ui

// Stands in for a screen whose module is not built yet, so that every route
// leads somewhere and shows what it was opened with.
Page {
    id: page

    required property string pageName
    property var pageArguments: ({})

    objectName: pageName

    header: NolderAppBar {
        title: Label {
            objectName: "pageTitle"
            text: page.title
            Accessible.name: text
            font: Theme.titleLarge
            color: Theme.onSurface
            elide: Text.ElideRight
        }
    }

    Label {
        objectName: "unavailableText"
        anchors.centerIn: parent
        text: qsTr("This screen is not available yet.")
        Accessible.name: text
    }
}
