import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui
import NolderParvex.EncounterWorkspace

// The screen of "/new-note": one page for the encounter, chosen by the
// model and built by name, so that this module needs none of the modules
// whose pages it shows; or a sentence when the encounter cannot be shown.
Item {
    id: screen

    // The route's entries; those left out stay undefined.
    required property var patient
    required property var user
    property var encounterId
    property var initialCaptureMode
    property var initialNoteId
    property var dictationDraftBinding

    // The page built for the model's current choice, owned here.
    property Item shownPage: null

    objectName: "EncounterWorkspaceScreen"
    implicitWidth: 480
    implicitHeight: 400

    function dictationSigned(signResult) {
        return model.dictationSigned(signResult)
    }

    function rebuild() {
        if (screen.shownPage !== null) {
            screen.shownPage.destroy()
            screen.shownPage = null
        }
        if (model.pageName.length === 0)
            return
        let properties = model.pageProperties
        if (model.pageName === "DictationEncounterWorkspace")
            properties.dictationSignedCallback = screen.dictationSigned
        const navigator = AppNavigatorKey.current()
        const page = navigator ? navigator.buildNamedPage(model.pageName, properties, pageHost) : null
        if (page === null)
            return
        page.anchors.fill = pageHost
        if (page.backRequested)
            page.backRequested.connect(model.back)
        if (page.modeSelected)
            page.modeSelected.connect(model.selectDocumentationMode)
        if (model.pageName === "EncounterDocumentationModeSelectionPage")
            page.dictationEnabled = Qt.binding(() => model.dictationEnabled)
        screen.shownPage = page
    }

    EncounterWorkspaceModel {
        id: model
        objectName: "encounterWorkspaceModel"
        patient: screen.patient
        user: screen.user
        encounterId: screen.encounterId
        initialCaptureMode: screen.initialCaptureMode
        initialNoteId: screen.initialNoteId
        dictationDraftBinding: screen.dictationDraftBinding
        onDispatchChanged: screen.rebuild()
    }

    Component.onCompleted: screen.rebuild()

    Item {
        id: pageHost
        objectName: "encounterPageHost"
        anchors.fill: parent
        visible: model.pageName.length > 0
    }

    AppScaffold {
        id: unavailablePage

        objectName: "encounterUnavailablePage"
        anchors.fill: parent
        visible: model.pageName.length === 0
        title: qsTr("Clinical encounter")

        appBar: NolderAppBar {
            title: Label {
                objectName: "pageTitle"
                text: unavailablePage.title
                font: Theme.titleLarge
                color: Theme.onSurface
                elide: Text.ElideRight
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
        }

        ColumnLayout {
            anchors.centerIn: parent
            width: Math.min(560, unavailablePage.availableWidth - 2 * Theme.spacingLarge)
            spacing: Theme.spacingLarge

            Label {
                objectName: "unavailableText"
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                font: Theme.bodyLarge
                color: Theme.onSurface
                text: model.unavailableText
                Accessible.name: text
            }
            OutlinedButton {
                objectName: "unavailableBack"
                Layout.alignment: Qt.AlignHCenter
                text: qsTr("Back")
                onClicked: model.back()
            }
        }
    }
}
