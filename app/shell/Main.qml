import QtQuick
import QtQuick.Controls
import NolderParvex.Shell
import NolderParvex.Ui

// The root of the window: the navigator's pages, its dialogs above them and
// its snack bar at the bottom.
Item {
    id: root

    required property AppNavigator navigator

    anchors.fill: parent

    // Brings the view in line with the navigator's stack with the fewest
    // steps, so ordinary pushes and pops animate.
    function syncPages() {
        const pages = []
        for (const page of root.navigator.pages)
            pages.push(page)
        let common = 0
        while (common < stack.depth && common < pages.length && stack.get(common) === pages[common])
            ++common
        if (common === stack.depth && common === pages.length)
            return
        if (common === stack.depth) {
            stack.push(pages.slice(common))
        } else if (common === pages.length && common > 0) {
            stack.pop(pages[common - 1])
        } else if (common > 0 && stack.depth === common + 1 && pages.length === common + 1) {
            stack.replace(pages[common])
        } else {
            stack.clear(StackView.Immediate)
            stack.push(pages, StackView.Immediate)
        }
    }

    // Follows a switch of the theme gently rather than at once.
    Rectangle {
        objectName: "themeBackground"
        anchors.fill: parent
        color: Theme.scaffoldBackground

        Behavior on color {
            ColorAnimation {
                duration: Theme.animationDuration
            }
        }
    }

    // Outermost first; created once, so what they hold survives page changes.
    WindowsTextScale {
        anchors.fill: parent

        AutoUpdateGovernanceGuard {
            anchors.fill: parent

            SessionExpiryWarning {
                anchors.fill: parent

                AccountPersonaBanner {
                    anchors.fill: parent

                    StackView {
                        id: stack
                        objectName: "navigatorStack"
                        anchors.fill: parent
                    }
                }
            }
        }
    }

    SnackBar {
        id: snackBar
        objectName: "snackBar"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: Theme.spacingXLarge
        maximumWidth: parent.width - 2 * Theme.spacingLarge
        text: root.navigator.snackBarText
        isError: root.navigator.snackBarIsError
        isSuccess: root.navigator.snackBarIsSuccess
        actionLabel: root.navigator.snackBarActionLabel
        onActionTriggered: root.navigator.triggerSnackBarAction()
    }

    Component.onCompleted: {
        root.navigator.dialogHost = root
        root.navigator.snackBarChanged.connect(snackBar.show)
        // Popped pages stay alive while the view animates them out.
        stack.busyChanged.connect(() => root.navigator.viewBusy = stack.busy)
        root.navigator.routesChanged.connect(root.syncPages)
        root.syncPages()
    }
}
