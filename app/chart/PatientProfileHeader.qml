import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Chart
import NolderParvex.Ui

// The chart's first card: who the patient is, read as one group, with the
// way to edit the demographics.
Rectangle {
    id: card

    // A Patient.
    required property var patient

    signal editRequested()

    implicitWidth: 360
    implicitHeight: row.implicitHeight + 2 * Theme.spacingLarge
    radius: Theme.cornerExtraSmall
    color: Theme.cardColor
    border.color: Theme.outlineVariant
    Accessible.role: Accessible.Grouping
    Accessible.name: header.name

    PatientProfileHeaderModel {
        id: header
        patient: card.patient
    }

    RowLayout {
        id: row

        anchors.fill: parent
        anchors.margins: Theme.spacingLarge
        spacing: Theme.spacingLarge

        Rectangle {
            objectName: "patientHeaderAvatar"
            Layout.alignment: Qt.AlignTop
            implicitWidth: 56
            implicitHeight: 56
            radius: 28
            color: Theme.primaryContainer
            // The name beside it says who this is.
            Accessible.ignored: true

            Label {
                objectName: "patientHeaderInitials"
                anchors.centerIn: parent
                text: header.initials
                font: Theme.titleLarge
                color: Theme.onPrimaryContainer
                textFormat: Text.PlainText
                Accessible.ignored: true
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: Theme.spacingSmall

            RowLayout {
                Layout.fillWidth: true
                spacing: Theme.spacingSmall

                Label {
                    objectName: "patientHeaderName"
                    Layout.fillWidth: true
                    text: header.name
                    textFormat: Text.PlainText
                    font: Theme.titleLargeEmphasized
                    color: Theme.onSurface
                    elide: Text.ElideRight
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }

                IconButton {
                    objectName: "patientHeaderEdit"
                    iconName: "edit"
                    name: qsTr("Edit Demographics")
                    onActivated: card.editRequested()
                }
            }

            Label {
                objectName: "patientHeaderBirth"
                Layout.fillWidth: true
                text: header.birthLine
                textFormat: Text.PlainText
                font: Theme.bodyMedium
                color: Theme.onSurfaceVariant
                wrapMode: Text.Wrap
                Accessible.name: text
            }

            Label {
                objectName: "patientHeaderMrn"
                Layout.fillWidth: true
                text: header.mrnLine
                textFormat: Text.PlainText
                font: Theme.bodyMedium
                color: Theme.onSurfaceVariant
                wrapMode: Text.Wrap
                Accessible.name: text
            }

            RowLayout {
                objectName: "patientHeaderPhone"
                Layout.fillWidth: true
                visible: header.contact.length > 0
                spacing: Theme.spacingSmall
                Accessible.role: Accessible.StaticText
                Accessible.name: qsTr("Phone: ") + header.contact

                AppIcon {
                    name: "phone"
                    color: Theme.onSurfaceVariant
                }
                Label {
                    objectName: "patientHeaderContact"
                    Layout.fillWidth: true
                    text: header.contact
                    textFormat: Text.PlainText
                    font: Theme.bodyMedium
                    color: Theme.onSurfaceVariant
                    wrapMode: Text.Wrap
                    Accessible.ignored: true
                }
            }
        }
    }
}
