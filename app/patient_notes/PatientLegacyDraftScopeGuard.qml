import QtQuick
import NolderParvex.Ui

// The editor of an older draft opened from a patient's notes workspace,
// shown only while that workspace is live and current; once it is not, the
// editor goes and the unavailable page takes its place, whose only way out
// is the home page.
Item {
    id: guard

    // The PatientLegacyDraftScope the notes workspace made for this editor.
    required property var scope

    // The editor, owned here.
    property Item editor: null

    objectName: "PatientLegacyDraftScopeGuard"
    implicitWidth: 480
    implicitHeight: 400

    function dictationSigned(signResult) {
        return guard.scope.dictationSigned(signResult)
    }

    function showEditor() {
        if (!guard.scope.available)
            return
        const navigator = AppNavigatorKey.current()
        if (guard.scope.editorPageName.length > 0) {
            let properties = guard.scope.editorProperties
            properties.dictationSignedCallback = guard.dictationSigned
            guard.editor = navigator ? navigator.buildNamedPage(guard.scope.editorPageName, properties, editorHost)
                                     : null
        } else {
            const component = Qt.createComponent(guard.scope.editorPage)
            if (component.status === Component.Ready)
                guard.editor = component.createObject(editorHost, guard.scope.editorProperties)
        }
        if (guard.editor !== null)
            guard.editor.anchors.fill = editorHost
    }

    function dropEditor() {
        if (guard.editor !== null) {
            guard.editor.destroy()
            guard.editor = null
        }
    }

    Component.onCompleted: {
        guard.scope.page = guard
        guard.showEditor()
    }
    Component.onDestruction: {
        if (guard.scope)
            guard.scope.page = null
    }

    Connections {
        target: guard.scope
        function onAvailableChanged() {
            if (!guard.scope.available)
                guard.dropEditor()
        }
    }

    Item {
        id: editorHost
        objectName: "patientLegacyDraftEditorHost"
        anchors.fill: parent
        visible: guard.scope.available
    }

    PatientNotesWorkspaceUnavailable {
        objectName: "patientLegacyDraftUnavailable"
        anchors.fill: parent
        visible: !guard.scope.available
        onReturnRequested: guard.scope.returnHome()
    }
}
