pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui

// The sections of one release: each heading in bold, then its bullets, with a
// small gap between sections.
ColumnLayout {
    id: sections

    // Maps of "heading" and "bullets".
    property var model: []

    spacing: Theme.spacingSmall

    Repeater {
        model: sections.model

        delegate: ColumnLayout {
            id: section

            required property var modelData
            required property int index

            objectName: "releaseSection-" + modelData.heading
            Layout.fillWidth: true
            spacing: Theme.spacingXXSmall

            Label {
                objectName: "releaseSectionHeading"
                Layout.fillWidth: true
                text: section.modelData.heading
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: Theme.bodyMediumEmphasized
                color: Theme.onSurface
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            Repeater {
                model: section.modelData.bullets

                delegate: Label {
                    required property string modelData

                    objectName: "releaseBullet"
                    Layout.fillWidth: true
                    text: "• " + modelData
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: Theme.bodyMedium
                    color: Theme.onSurfaceVariant
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }
        }
    }
}
