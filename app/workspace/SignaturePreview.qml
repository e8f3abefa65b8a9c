import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui
import NolderParvex.Workspace

// A clinician's signature as it will be applied, or as a signed note froze
// it: the heading, the image on white paper, then the name and credentials.
ColumnLayout {
    id: preview

    required property SignaturePreviewModel model

    spacing: 0

    Label {
        objectName: "signatureHeading"
        Layout.fillWidth: true
        Layout.bottomMargin: Theme.spacingSmall
        visible: preview.model.showsHeading
        text: preview.model.heading
        font: Theme.titleMedium
        color: Theme.onSurface
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }

    // Ink is drawn for paper: the box stays white in every theme.
    Rectangle {
        objectName: "signatureImageBox"
        Layout.fillWidth: true
        Layout.preferredHeight: preview.model.imageBoxHeight
        visible: preview.model.hasImage
        color: "white"
        border.color: Theme.outlineVariant
        radius: Theme.cornerExtraSmall

        Image {
            objectName: "signatureImage"
            anchors.fill: parent
            anchors.margins: Theme.spacingXSmall
            visible: preview.model.imageDecodable
            source: preview.model.imageSource
            fillMode: Image.PreserveAspectFit
            horizontalAlignment: Image.AlignLeft
            Accessible.role: Accessible.Graphic
            Accessible.name: preview.model.imageAccessibleName
        }
        Label {
            objectName: "signatureImageUnavailable"
            anchors.fill: parent
            anchors.margins: Theme.spacingSmall
            visible: !preview.model.imageDecodable
            text: preview.model.imageUnavailableText
            font: Theme.bodyMedium
            // Dark on the white paper, whatever the theme.
            color: "#1f1f1f"
            wrapMode: Text.Wrap
            verticalAlignment: Text.AlignVCenter
        }
    }

    Label {
        objectName: "signatureDisplayName"
        Layout.fillWidth: true
        Layout.topMargin: preview.model.hasImage ? Theme.spacingSmall : 0
        visible: preview.model.showsIdentity
        text: preview.model.displayName
        textFormat: Text.PlainText
        font: Theme.bodyLarge
        color: Theme.onSurface
        wrapMode: Text.Wrap
    }
    Label {
        objectName: "signatureCredentials"
        Layout.fillWidth: true
        visible: preview.model.showsIdentity && text.length > 0
        text: preview.model.credentials
        textFormat: Text.PlainText
        font: Theme.bodyMedium
        color: Theme.onSurfaceVariant
        wrapMode: Text.Wrap
    }
    Label {
        objectName: "signatureNoImage"
        Layout.fillWidth: true
        Layout.topMargin: Theme.spacingXSmall
        visible: text.length > 0
        text: preview.model.noImageText
        font: Theme.bodyMedium
        color: Theme.onSurfaceVariant
    }
}
