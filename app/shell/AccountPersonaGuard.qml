import QtQuick
import NolderParvex.Shell

// Shows its page only in the account modes it allows; in any other, or
// signed out, the persona-unavailable page stands in its place. The page
// stays built underneath, hidden and inert, so it comes back as it was when
// the mode allows it again; meanwhile it does not count as clinical work.
Item {
    id: guard

    required property Item content
    property var allowedPersonas: []

    objectName: "AccountPersonaGuard"

    AccountPersonaGuardViewModel {
        id: viewModel
        objectName: "accountPersonaGuardViewModel"
        allowedPersonas: guard.allowedPersonas
    }

    PersonaUnavailable {
        anchors.fill: parent
        visible: !viewModel.pageAllowed
        title: viewModel.unavailableTitle
        message: viewModel.unavailableMessage
        targetRoute: viewModel.unavailableRoute
    }

    Component.onCompleted: {
        content.parent = guard
        content.anchors.fill = guard
        content.visible = Qt.binding(() => viewModel.pageAllowed)
        content.enabled = Qt.binding(() => viewModel.pageAllowed)
        if (content.objectName === "ClinicalWorkActivityScope")
            content.active = Qt.binding(() => viewModel.pageAllowed)
    }
}
