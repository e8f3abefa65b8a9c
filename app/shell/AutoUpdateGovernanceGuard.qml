import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Shell
import NolderParvex.Ui

// Version governance above every page and dialog: a version the server
// warns about gets an amber banner along the top edge, above the content; a
// blocked one gets the "Update Required" dialog, which cannot be dismissed
// and stays while the version is blocked. The content otherwise passes
// through unchanged.
Item {
    id: guard

    // The navigator's view goes here, below the banner: laid over the pages,
    // the banner would hide their app bar (the menu, the way back) for as
    // long as the warning lasts.
    default property alias content: contentArea.data

    objectName: "AutoUpdateGovernanceGuard"

    AutoUpdateGovernanceGuardViewModel {
        id: viewModel
        objectName: "autoUpdateGovernanceGuardViewModel"
        dialog: blockingDialog
    }

    Rectangle {
        id: banner

        objectName: "updateGovernanceBanner"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        visible: viewModel.bannerVisible
        height: visible ? row.implicitHeight + 2 * Theme.spacingSmall : 0
        color: Theme.warningContainer

        // A live region: the warning is announced wherever the focus is.
        Accessible.role: Accessible.AlertMessage
        Accessible.name: viewModel.message

        // High contrast: the banner's edge drawn against the page below.
        Rectangle {
            objectName: "updateGovernanceBannerEdge"
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: 2 * Theme.outlineWidth
            visible: Theme.highContrast
            color: Theme.onWarningContainer
        }

        RowLayout {
            id: row

            anchors.left: parent.left
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            anchors.leftMargin: Theme.spacingLarge
            anchors.rightMargin: Theme.spacingSmall
            spacing: Theme.spacingMedium

            AppIcon {
                objectName: "updateGovernanceBannerIcon"
                Layout.alignment: Qt.AlignVCenter
                name: "warning"
                color: Theme.onWarningContainer
            }

            Label {
                objectName: "updateGovernanceBannerMessage"
                Layout.fillWidth: true
                text: viewModel.message
                textFormat: Text.PlainText
                font: Theme.bodyMediumEmphasized
                color: Theme.onWarningContainer
                wrapMode: Text.Wrap
                maximumLineCount: 3
                elide: Text.ElideRight
                // The banner announces it.
                Accessible.ignored: true
            }

            OutlinedButton {
                objectName: "updateGovernanceCheckNowButton"
                Layout.alignment: Qt.AlignVCenter
                text: qsTr("Check now")
                contentColor: Theme.onWarningContainer
                outlineColor: Theme.onWarningContainer
                focusRingColor: Theme.onWarningContainer
                onClicked: viewModel.checkNow()
            }
        }
    }

    Item {
        id: contentArea

        objectName: "autoUpdateGovernanceContent"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: banner.bottom
        anchors.bottom: parent.bottom
    }

    Component {
        id: blockingDialog

        ModalDialog {
            id: dialog

            // The view-model that opened it.
            required property AutoUpdateGovernanceGuardViewModel viewModel

            objectName: "updateRequiredDialog"
            title: qsTr("Update Required")
            // Only an update or leaving ends it: no Escape, no click outside.
            dismissible: false
            closePolicy: Popup.NoAutoClose
            initialFocusItem: checkButton

            Label {
                objectName: "updateRequiredMessage"
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
                color: Theme.onSurfaceVariant
                font: Theme.bodyMedium
                text: dialog.viewModel ? dialog.viewModel.dialogMessage : ""
            }

            actions: [
                TextButton {
                    objectName: "exitAppButton"
                    text: qsTr("Exit app")
                    onClicked: dialog.viewModel.exitApp()
                },
                FilledButton {
                    id: checkButton
                    objectName: "checkForUpdatesButton"
                    text: qsTr("Check for updates")
                    onClicked: dialog.viewModel.checkForUpdates()
                }
            ]
        }
    }
}
