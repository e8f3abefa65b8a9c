import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui
import NolderParvex.CareTeam

// What the queue list shows below its items: the page buttons and where the
// page stands.
Item {
    id: footer

    property ProblemReviewQueueListViewModel viewModel: null

    implicitHeight: pagination.visible ? pagination.implicitHeight + Theme.spacingMedium : 0

    RowLayout {
        id: pagination

        objectName: "problemReviewPagination"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        visible: footer.viewModel?.paginationShown ?? false
        spacing: Theme.spacingSmall

        OutlinedButton {
            objectName: "problemReviewPrevious"
            text: qsTr("Previous")
            iconName: "chevron_left"
            enabled: footer.viewModel?.canGoPrevious ?? false
            onClicked: footer.viewModel.previousPage()
        }
        Label {
            objectName: "problemReviewPageText"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: footer.viewModel?.pageText ?? ""
            font: Theme.bodyMedium
            color: Theme.onSurface
            wrapMode: Text.Wrap
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        OutlinedButton {
            objectName: "problemReviewNext"
            text: qsTr("Next")
            iconName: "chevron_right"
            enabled: footer.viewModel?.canGoNext ?? false
            onClicked: footer.viewModel.nextPage()
        }
    }
}
