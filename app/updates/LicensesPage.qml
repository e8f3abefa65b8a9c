pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui
import NolderParvex.Updates

// The third-party components the application ships, each with the text of
// its licence, shown on request.
AppScaffold {
    id: page

    // "<version>+<build>", or "Loading..." when it was not known yet.
    property string applicationVersion: ""

    readonly property int gap: width < 430 ? Theme.spacingSmall : Theme.spacingMedium

    objectName: "LicensesPage"
    title: qsTr("Licenses")

    appBar: NolderAppBar {
        leading: IconButton {
            objectName: "licensesBackButton"
            iconName: "arrow_back"
            name: qsTr("Back")
            onActivated: licenses.back()
        }
        title: Label {
            objectName: "pageTitle"
            text: page.title
            Accessible.role: Accessible.Heading
            Accessible.name: text
            font: Theme.titleLarge
            color: Theme.onSurface
            elide: Text.ElideRight
        }
    }

    LicensesPageModel {
        id: licenses
    }

    PageScrollView {
        id: scroller

        anchors.fill: parent
        implicitWidth: 0
        implicitHeight: 0
        contentHeight: content.implicitHeight + 2 * page.gap

        ColumnLayout {
            id: content

            width: Math.max(0, Math.min(720, scroller.availableWidth - 2 * page.gap))
            x: Math.max(0, (scroller.availableWidth - width) / 2)
            y: page.gap
            spacing: page.gap

            NolderParvexWordmark {
                id: wordmark
                Layout.alignment: Qt.AlignHCenter
                maximumWidth: Math.min(220, content.width)
            }
            Label {
                objectName: "licensesVersion"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: page.applicationVersion
                textFormat: Text.PlainText
                font: Theme.bodyMedium
                color: Theme.onSurfaceVariant
                Accessible.role: Accessible.StaticText
                Accessible.name: qsTr("Version") + " " + text
            }

            Repeater {
                objectName: "licenseComponents"
                model: licenses.components

                delegate: AboutCard {
                    id: component

                    required property var modelData
                    required property int index

                    objectName: "license-" + index
                    Layout.fillWidth: true
                    padding: page.gap

                    ExpandableRow {
                        id: row

                        objectName: "licenseRow"
                        Layout.fillWidth: true
                        title: component.modelData.name + " (" + component.modelData.license + ")"

                        // Read only while open: some of these texts are long.
                        TextEdit {
                            id: licenseText

                            objectName: "licenseText"
                            Layout.fillWidth: true
                            readOnly: true
                            selectByMouse: true
                            selectByKeyboard: true
                            activeFocusOnTab: row.expanded
                            wrapMode: TextEdit.Wrap
                            textFormat: TextEdit.PlainText
                            text: row.expanded ? licenses.licenseText(component.index) : ""
                            font: Theme.bodySmall
                            color: Theme.onSurface
                            selectionColor: Theme.primary
                            selectedTextColor: Theme.onPrimary
                            Accessible.role: Accessible.EditableText
                            Accessible.readOnly: true
                            Accessible.multiLine: true
                            Accessible.name: component.modelData.name

                            FocusRing {
                                target: licenseText
                                shown: licenseText.activeFocus
                                controlRadius: Theme.cornerExtraSmall
                            }
                        }
                    }
                }
            }
        }
    }
}
