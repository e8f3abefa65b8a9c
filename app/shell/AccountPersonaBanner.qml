import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import NolderParvex.Shell
import NolderParvex.Ui

// Names the current account mode above every page, offers the switch, and
// freezes the pages while a switch runs so nothing is done in a mode that
// is on its way out. Signed out, only the content shows.
Item {
    id: banner

    // The navigator's view goes here, below the strip.
    default property alias content: contentArea.data
    // How long a change of mode takes to reach the strip's colour.
    property int colourChangeDuration: 200
    readonly property color shownStripColor: viewModel.hasPersona ? viewModel.stripColor : Theme.errorContainer
    readonly property color shownContentColor: viewModel.hasPersona ? viewModel.contentColor
                                                                    : Theme.onErrorContainer

    objectName: "AccountPersonaBanner"

    AccountPersonaBannerViewModel {
        id: viewModel
        objectName: "accountPersonaBannerViewModel"
    }

    Rectangle {
        id: strip

        objectName: "accountPersonaStrip"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        visible: viewModel.stripShown
        height: visible ? Math.max(44, row.implicitHeight + 2 * Theme.spacingXSmall) : 0
        color: banner.shownStripColor

        // Only between modes: the strip appears in its colour at sign-in.
        Behavior on color {
            enabled: strip.visible
            ColorAnimation {
                duration: banner.colourChangeDuration
            }
        }

        // A live region: a change of mode is announced wherever the focus is.
        Accessible.role: Accessible.Notification
        Accessible.name: viewModel.announcement

        // High contrast: the strip's edge drawn, so that it never runs into
        // a page of a similar shade.
        Rectangle {
            objectName: "accountPersonaStripEdge"
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: Theme.outlineWidth
            visible: Theme.highContrast
            color: Theme.onSurface
        }

        RowLayout {
            id: row

            anchors.left: parent.left
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            anchors.leftMargin: Theme.spacingLarge
            anchors.rightMargin: Theme.spacingSmall
            spacing: Theme.spacingSmall

            AppIcon {
                objectName: "accountPersonaIcon"
                name: viewModel.iconName
                size: 20
                color: banner.shownContentColor
            }

            Label {
                objectName: "accountPersonaModeText"
                Layout.fillWidth: true
                text: viewModel.modeText
                textFormat: Text.PlainText
                font: Theme.bodyMediumEmphasized
                color: banner.shownContentColor
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                // The strip announces it.
                Accessible.ignored: true
            }

            ProgressIndicator {
                objectName: "accountPersonaProgress"
                visible: viewModel.switching
                size: 18
                name: qsTr("Changing mode…")
                Material.accent: banner.shownContentColor
            }

            Label {
                objectName: "accountPersonaChanging"
                visible: viewModel.switching
                text: qsTr("Changing mode…")
                font: Theme.labelLarge
                color: banner.shownContentColor
            }

            TextButton {
                objectName: "accountPersonaSwitchButton"
                visible: viewModel.switchOffered
                text: qsTr("Switch")
                iconName: "swap_horiz"
                contentColor: banner.shownContentColor
                focusRingColor: banner.shownContentColor
                onClicked: viewModel.openSwitchDialog()
            }
        }
    }

    Item {
        id: contentArea

        objectName: "accountPersonaContent"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: strip.bottom
        anchors.bottom: parent.bottom
        // Nothing below reacts while the mode changes.
        enabled: !viewModel.switching
    }
}
