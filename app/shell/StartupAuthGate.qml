import QtQuick
import QtQuick.Controls
import NolderParvex.Shell
import NolderParvex.Ui

// The navigator's home: a progress indicator for the first frame, then the
// sign-in page in its place.
Page {
    id: gate

    required property AppNavigator navigator

    objectName: "StartupAuthGate"

    StartupAuthGateState {
        id: gateState
        navigator: gate.navigator
        window: gate.Window.window
        pageHolder: signInHolder
    }

    BusyIndicator {
        objectName: "startupProgress"
        anchors.centerIn: parent
        visible: !gateState.showSignIn
        running: visible
    }

    Item {
        id: signInHolder
        objectName: "signInHolder"
        anchors.fill: parent
        visible: gateState.showSignIn && !gateState.resolving
    }
}
