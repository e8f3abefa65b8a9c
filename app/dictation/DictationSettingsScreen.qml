import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui
import NolderParvex.Dictation

// "/settings/dictation": the signed-in user's dictation preferences. Layout
// only; the view model reads and stores them.
AppScaffold {
    id: screen

    readonly property DictationSettingsScreenModel model: viewModel

    objectName: "DictationSettingsScreen"
    title: qsTr("Dictation settings")

    appBar: NolderAppBar {
        title: Label {
            objectName: "pageTitle"
            text: qsTr("Dictation settings")
            Accessible.role: Accessible.Heading
            Accessible.name: text
            font: Theme.titleLarge
            color: Theme.onSurface
            elide: Text.ElideRight
        }
        leading: IconButton {
            objectName: "dictationSettingsBackButton"
            iconName: "arrow_back"
            name: qsTr("Back")
            onActivated: viewModel.goBack()
        }
    }

    DictationSettingsScreenModel {
        id: viewModel
        objectName: "dictationSettingsModel"
    }

    PageScrollView {
        id: scroller
        objectName: "dictationSettingsScroll"
        anchors.fill: parent
        contentHeight: card.implicitHeight + 2 * Theme.spacingLarge
        implicitWidth: 0
        implicitHeight: 0

        Rectangle {
            id: card
            objectName: "dictationPreferencesCard"
            x: Math.max(Theme.spacingLarge, (scroller.availableWidth - width) / 2)
            y: Theme.spacingLarge
            width: Math.max(0, Math.min(760, scroller.availableWidth - 2 * Theme.spacingLarge))
            implicitHeight: content.implicitHeight + 2 * Theme.spacingLarge
            radius: Theme.cornerExtraSmall
            color: Theme.cardColor
            border.width: Theme.outlineWidth
            border.color: Theme.highContrast ? Theme.outline : Theme.outlineVariant

            ColumnLayout {
                id: content
                anchors.fill: parent
                anchors.margins: Theme.spacingLarge
                spacing: Theme.spacingMedium

                Label {
                    objectName: "dictationPreferencesHeading"
                    Layout.fillWidth: true
                    text: qsTr("Dictation preferences")
                    font: Theme.titleMedium
                    color: Theme.onSurface
                    wrapMode: Text.Wrap
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }

                ProgressIndicator {
                    objectName: "dictationProfileLoading"
                    visible: !viewModel.profileReady
                    size: 24
                }

                Label {
                    objectName: "dictationPreferencesIntro"
                    Layout.fillWidth: true
                    visible: viewModel.profileReady
                    text: qsTr("These preferences apply when you create a note with Dictation.")
                    font: Theme.bodyMedium
                    color: Theme.onSurfaceVariant
                    wrapMode: Text.Wrap
                }

                DictationPreferenceSwitch {
                    objectName: "dictation-formatting-cues-setting"
                    Layout.fillWidth: true
                    visible: viewModel.profileReady
                    status: viewModel.formatterStatus
                    checked: viewModel.formatterEnabled
                    saving: viewModel.formatterSaving
                    title: qsTr("Apply spoken formatting cues")
                    subtitle: qsTr("Recognize exact System new line, new paragraph, and next section cues. Every applied cue remains visible and reversible before finalization.")
                    onToggledTo: enabled => viewModel.setFormatterEnabled(enabled)
                }

                Rectangle {
                    objectName: "dictationPreferencesDivider"
                    Layout.fillWidth: true
                    visible: viewModel.profileReady
                    implicitHeight: 1
                    color: Theme.dividerColor
                }

                DictationPreferenceSwitch {
                    objectName: "dictation-speech-recognition-notice-setting"
                    Layout.fillWidth: true
                    visible: viewModel.profileReady
                    status: viewModel.noticeStatus
                    checked: viewModel.noticeEnabled
                    saving: viewModel.noticeSaving
                    title: qsTr("Add speech-recognition notice")
                    subtitle: qsTr("Add a vendor-neutral notice to audio-created notes before review. The notice stays editable and becomes part of the signed note.")
                    onToggledTo: enabled => viewModel.setSpeechRecognitionNoticeEnabled(enabled)
                }

                Rectangle {
                    objectName: "dictationNoticeText"
                    Layout.fillWidth: true
                    visible: viewModel.profileReady
                    implicitHeight: noticeText.implicitHeight + 2 * Theme.spacingMedium
                    radius: Theme.cornerExtraSmall
                    color: Theme.surfaceVariant
                    border.width: Theme.highContrast ? Theme.outlineWidth : 0
                    border.color: Theme.outline

                    Label {
                        id: noticeText
                        anchors.fill: parent
                        anchors.margins: Theme.spacingMedium
                        text: qsTr("Notice text: This note was prepared with speech-recognition assistance and reviewed by the author before signing. Please contact the author if clarification is needed.")
                        font: Theme.bodyMedium
                        color: Theme.onSurfaceVariant
                        wrapMode: Text.Wrap
                    }
                }
            }
        }
    }
}
