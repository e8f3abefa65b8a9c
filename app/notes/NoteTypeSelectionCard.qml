import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui
import NolderParvex.Notes

// The note type of the encounter being documented, in a card of its own.
Pane {
    id: card

    required property string encounterId
    readonly property NoteTypeSelectionWidget selection: selectionWidget

    padding: Theme.spacingLarge
    background: Rectangle {
        color: Theme.cardColor
        radius: Theme.cornerExtraSmall
        border.color: Theme.outlineVariant
        border.width: 1
    }

    ColumnLayout {
        width: card.availableWidth
        spacing: Theme.spacingMedium

        RowLayout {
            Layout.fillWidth: true
            spacing: Theme.spacingMedium
            AppIcon {
                name: "description"
                color: Theme.primary
                size: Theme.iconSizeLarge
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: Theme.spacingXXSmall
                Label {
                    objectName: "noteTypeCardTitle"
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    textFormat: Text.PlainText
                    font.family: Theme.titleMedium.family
                    font.pixelSize: Theme.titleMedium.pixelSize
                    font.weight: Font.Bold
                    color: Theme.onSurface
                    text: qsTr("Note Type Selection")
                    Accessible.role: Accessible.Heading
                }
                Label {
                    objectName: "noteTypeCardSubtitle"
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    textFormat: Text.PlainText
                    font: Theme.bodyMedium
                    color: Theme.onSurfaceVariant
                    text: qsTr("Select the type of clinical note for this encounter")
                }
            }
        }
        NoteTypeSelectionWidget {
            id: selectionWidget
            Layout.fillWidth: true
            encounterId: card.encounterId
        }
    }
}
