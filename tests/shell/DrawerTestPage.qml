import QtQuick
import NolderParvex.Ui

// A page in the common scaffold, with or without a leave flow of its own
// that counts how often the drawer ran it.
AppScaffold {
    id: page

    property bool withExit: false
    property int exits: 0

    title: "Chart"
    dashboardExitCallback: page.withExit ? function () {
        page.exits += 1
    } : null
}
