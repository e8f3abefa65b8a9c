import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui

// The entry of a mobile number for sign-in codes by text message, with the
// consent the carriers require before the first text. The owner keeps the
// number (binds `phoneNumber`, follows `phoneNumberEdited`), runs the save on
// `submitted` and sets `busy` meanwhile; the form neither reads nor checks
// the number. The consent is the form's own: it only enables the button and
// is sent nowhere, and it starts unticked for every new form.
ColumnLayout {
    id: form

    property string title: ""
    property string submitLabel: ""
    property bool busy: false
    property string phoneNumber: ""
    // Ticked by the user only; kept while `busy` goes on and off.
    property bool consent: false
    readonly property bool canSubmit: form.consent && !form.busy

    signal phoneNumberEdited(string value)
    signal submitted

    spacing: Theme.spacingMedium

    Label {
        objectName: "phoneFormTitle"
        Layout.fillWidth: true
        text: form.title
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: Theme.titleLargeEmphasized
        color: Theme.onSurface
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }
    Label {
        objectName: "phoneFormIntro"
        Layout.fillWidth: true
        text: qsTr("Enter a mobile number you control. It is separate from clinical contact information. A phone number alone cannot prove chart identity or complete full account recovery.")
        wrapMode: Text.Wrap
        font: Theme.bodyMedium
        color: Theme.onSurface
        Accessible.name: text
    }
    Rectangle {
        objectName: "phoneFormWarning"
        Layout.fillWidth: true
        implicitHeight: warningRow.implicitHeight + 2 * Theme.spacingMedium
        radius: Theme.cornerExtraSmall
        color: Theme.secondaryContainer

        RowLayout {
            id: warningRow
            anchors.fill: parent
            anchors.margins: Theme.spacingMedium
            spacing: Theme.spacingSmall

            AppIcon {
                Layout.alignment: Qt.AlignTop
                name: "info"
                color: Theme.onSecondaryContainer
            }
            Label {
                objectName: "phoneFormWarningText"
                Layout.fillWidth: true
                text: qsTr("Text-message codes are weaker than an authenticator app. Phone numbers can be redirected or intercepted. Prefer an authenticator app for sign-in when both options are available.")
                wrapMode: Text.Wrap
                font: Theme.bodyMedium
                color: Theme.onSecondaryContainer
                Accessible.name: text
            }
        }
    }
    LabelledTextField {
        id: number
        objectName: "phoneNumber"
        Layout.fillWidth: true
        label: qsTr("Mobile phone number")
        text: form.phoneNumber
        enabled: !form.busy
        onTextEdited: value => form.phoneNumberEdited(value)
        // The inner field exists only once the control is complete.
        Component.onCompleted: {
            number.field.placeholderText = qsTr("+1 555 123 4567")
            number.field.inputMethodHints = Qt.ImhDialableCharactersOnly
        }
    }
    Label {
        objectName: "phoneFormOptInHeading"
        Layout.fillWidth: true
        text: qsTr("SMS opt-in")
        wrapMode: Text.Wrap
        font: Theme.titleMedium
        color: Theme.onSurface
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }
    Label {
        objectName: "phoneFormOptInText"
        Layout.fillWidth: true
        text: qsTr("By providing your mobile number and checking the box below, you agree to receive automated text messages from Nolder Parvex for account verification and sign-in codes. Message frequency varies. Msg & data rates may apply. Reply HELP for help, STOP to opt out.")
        wrapMode: Text.Wrap
        font: Theme.bodyMedium
        color: Theme.onSurface
        Accessible.name: text
    }
    AppCheckBox {
        objectName: "phoneConsent"
        Layout.fillWidth: true
        text: qsTr("I agree to receive Nolder Parvex account verification and sign-in texts at the mobile number I provide.")
        on: form.consent
        enabled: !form.busy
        onToggled: form.consent = checked
    }
    FilledButton {
        objectName: "phoneSubmit"
        Layout.fillWidth: true
        text: form.busy ? qsTr("Saving…") : form.submitLabel
        enabled: form.canSubmit
        Accessible.name: text
        onClicked: form.submitted()
    }
}
