pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui
import NolderParvex.CareTeam

// Where a clinician connects a patient's own account to the chart it was
// opened from: a case started from the code the patient shows, or reopened
// by its reference, the first and the independent second review, and the
// activation of an approved case. The chart stays the one it was opened
// with; server texts are shown as plain text.
AppScaffold {
    id: page

    // The chart's np::Patient, given by the chart when it opens the page.
    required property var patient

    readonly property font headingFont: Qt.font({
        family: Theme.titleMedium.family,
        pixelSize: Theme.titleMedium.pixelSize,
        weight: Font.Bold
    })

    objectName: "ProviderPatientLinkReviewScreen"
    title: qsTr("Connect patient portal")

    ProviderPatientLinkReviewModel {
        id: review
        objectName: "patientLinkReviewModel"
        patient: page.patient
    }

    // A bordered card of the page.
    component Card: Rectangle {
        id: card

        default property alias content: cardColumn.data

        Layout.fillWidth: true
        implicitHeight: cardColumn.implicitHeight + 2 * Theme.spacingMedium
        radius: Theme.cornerExtraSmall
        color: Theme.cardColor
        border.width: Theme.outlineWidth
        border.color: Theme.highContrast ? Theme.outline : Theme.outlineVariant

        ColumnLayout {
            id: cardColumn

            anchors.fill: parent
            anchors.margins: Theme.spacingMedium
            spacing: Theme.spacingSmall
        }
    }

    // A heading, read as one.
    component Heading: Label {
        Layout.fillWidth: true
        textFormat: Text.PlainText
        font: page.headingFont
        color: Theme.onSurface
        wrapMode: Text.Wrap
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }

    // A line of text, read as it is written.
    component Line: Label {
        Layout.fillWidth: true
        textFormat: Text.PlainText
        font: Theme.bodyMedium
        color: Theme.onSurface
        wrapMode: Text.Wrap
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    // An icon beside a heading and its explanation.
    component Notice: RowLayout {
        id: notice

        property string iconName: ""
        property string heading: ""
        property string detail: ""

        Layout.fillWidth: true
        spacing: Theme.spacingSmall

        AppIcon {
            Layout.alignment: Qt.AlignTop
            name: notice.iconName
            color: Theme.primary
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: Theme.spacingXXSmall

            Heading {
                objectName: notice.objectName + "Heading"
                text: notice.heading
            }
            Line {
                objectName: notice.objectName + "Detail"
                text: notice.detail
                color: Theme.onSurfaceVariant
            }
        }
    }

    // A checkbox with the line that explains it.
    component Attestation: ColumnLayout {
        id: attestation

        property string text: ""
        property string detail: ""
        property bool on: false

        signal toggledTo(bool value)

        Layout.fillWidth: true
        spacing: 0

        AppCheckBox {
            objectName: attestation.objectName + "Box"
            Layout.fillWidth: true
            text: attestation.text
            on: attestation.on
            enabled: !review.busy
            onToggled: attestation.toggledTo(checked)
        }
        Line {
            objectName: attestation.objectName + "Detail"
            Layout.leftMargin: 40 + Theme.spacingSmall
            visible: attestation.detail.length > 0
            text: attestation.detail
            font: Theme.bodySmall
            color: Theme.onSurfaceVariant
        }
    }

    appBar: NolderAppBar {
        leading: IconButton {
            objectName: "patientLinkReviewBack"
            iconName: "arrow_back"
            name: qsTr("Back")
            onActivated: review.back()
        }
        title: Label {
            objectName: "pageTitle"
            text: page.title
            textFormat: Text.PlainText
            font: Theme.titleLarge
            color: Theme.onSurface
            elide: Text.ElideRight
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
    }

    PageScrollView {
        id: scroll

        objectName: "patientLinkReviewScroll"
        anchors.fill: parent
        // Its own size, not its content's: the page takes its size from the view.
        implicitWidth: 480
        implicitHeight: 400
        contentHeight: body.implicitHeight + 2 * Theme.spacingLarge

        ColumnLayout {
            id: body

            x: Math.max(Theme.spacingLarge, (scroll.availableWidth - width) / 2)
            y: Theme.spacingLarge
            width: Math.min(720, Math.max(0, scroll.availableWidth - 2 * Theme.spacingLarge))
            spacing: Theme.spacingMedium

            Card {
                objectName: "patientLinkSelectedChart"

                Notice {
                    objectName: "patientLinkSelectedChartNotice"
                    iconName: "lock_person"
                    heading: qsTr("Selected chart is fixed")
                    detail: qsTr("Every create, review, and activation request remains bound to this independently selected chart.")
                }
                Line {
                    objectName: "patientLinkReviewPatient"
                    text: review.patientName
                    font: Theme.titleMedium
                }
                Line {
                    objectName: "patientLinkChartReference"
                    text: qsTr("Chart reference: ") + review.patientId
                    color: Theme.onSurfaceVariant
                }
            }

            Notice {
                objectName: "patientLinkSafetyNotice"
                iconName: "shield"
                heading: qsTr("Do not match by email, phone, date of birth, MRN, or code alone")
                detail: qsTr("Use the practice identity-verification process and record only a short opaque evidence reference here.")
            }

            Flow {
                objectName: "patientLinkModeChips"
                Layout.fillWidth: true
                spacing: Theme.spacingSmall

                ChoiceChip {
                    objectName: "patientLinkStartChip"
                    text: qsTr("Start a review")
                    selected: review.startNew
                    enabled: !review.busy
                    onClicked: review.chooseStartNew(true)
                }
                ChoiceChip {
                    objectName: "patientLinkContinueChip"
                    text: qsTr("Continue a review")
                    selected: !review.startNew
                    enabled: !review.busy
                    onClicked: review.chooseStartNew(false)
                }
            }

            Rectangle {
                objectName: "patientLinkError"
                Layout.fillWidth: true
                visible: review.errorText.length > 0
                implicitHeight: errorRow.implicitHeight + 2 * Theme.spacingMedium
                radius: Theme.cornerExtraSmall
                color: Theme.errorContainer
                border.width: Theme.highContrast ? Theme.outlineWidth : 0
                border.color: Theme.onErrorContainer
                Accessible.role: Accessible.AlertMessage
                Accessible.name: review.errorText

                RowLayout {
                    id: errorRow

                    anchors.fill: parent
                    anchors.margins: Theme.spacingMedium
                    spacing: Theme.spacingSmall

                    AppIcon {
                        Layout.alignment: Qt.AlignTop
                        name: "error"
                        color: Theme.onErrorContainer
                    }
                    Label {
                        objectName: "patientLinkErrorText"
                        Layout.fillWidth: true
                        text: review.errorText
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font: Theme.bodyMedium
                        color: Theme.onErrorContainer
                        Accessible.ignored: true
                    }
                }
            }

            // The new-case form.
            Card {
                objectName: "patientLinkNewCaseForm"
                visible: review.startNew

                Heading {
                    objectName: "patientLinkNewCaseHeading"
                    text: qsTr("Start provider-assisted chart connection")
                }
                Line {
                    objectName: "patientLinkNewCaseIntro"
                    text: qsTr("Use the short-lived code shown by the patient. Possessing the code is not identity proof and does not approve the connection.")
                    color: Theme.onSurfaceVariant
                }
                LabelledTextField {
                    objectName: "patientLinkPairingCode"
                    Layout.fillWidth: true
                    label: qsTr("Patient pairing code")
                    text: review.pairingCode
                    enabled: !review.busy
                    // The input is made with the field, after its own properties.
                    Component.onCompleted: {
                        field.placeholderText = "NP-2345-6789-ABCD"
                        field.inputMethodHints = Qt.ImhUppercaseOnly | Qt.ImhNoPredictiveText
                    }
                    onTextEdited: value => review.pairingCode = value
                }
                Attestation {
                    objectName: "patientLinkConsent"
                    text: qsTr("The patient requested or consented to this connection.")
                    detail: qsTr("This is a separate authorization checkpoint, not a demographic match.")
                    on: review.consentAttested
                    onToggledTo: value => review.consentAttested = value
                }
                Attestation {
                    objectName: "patientLinkEligibility"
                    text: qsTr("I reviewed the selected chart for adult-portal eligibility.")
                    detail: qsTr("This release does not support minor, guardian, or adolescent portal linking.")
                    on: review.eligibilityAttested
                    onToggledTo: value => review.eligibilityAttested = value
                }
                Rectangle {
                    Layout.fillWidth: true
                    Layout.topMargin: Theme.spacingSmall
                    implicitHeight: Theme.outlineWidth
                    color: Theme.highContrast ? Theme.outline : Theme.outlineVariant
                    Accessible.ignored: true
                }
                Heading {
                    objectName: "patientLinkEvidenceHeading"
                    text: qsTr("Identity evidence")
                }
                AppDropdown {
                    objectName: "patientLinkEvidenceType"
                    Layout.fillWidth: true
                    label: qsTr("Evidence type")
                    model: review.evidenceTypeLabels
                    currentIndex: review.evidenceTypeIndex
                    enabled: !review.busy
                    onActivated: index => review.evidenceTypeIndex = index
                }
                AppDropdown {
                    objectName: "patientLinkVerificationMethod"
                    Layout.fillWidth: true
                    label: qsTr("Verification method")
                    model: review.verificationMethodLabels
                    currentIndex: review.verificationMethodIndex
                    enabled: !review.busy
                    onActivated: index => review.verificationMethodIndex = index
                }
                LabelledTextField {
                    objectName: "patientLinkEvidenceReference"
                    Layout.fillWidth: true
                    label: qsTr("Opaque evidence reference (optional)")
                    text: review.evidenceReference
                    enabled: !review.busy
                    Component.onCompleted: {
                        field.maximumLength = review.evidenceReferenceLimit
                        field.inputMethodHints = Qt.ImhNoPredictiveText
                    }
                    onTextEdited: value => review.evidenceReference = value
                }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: Theme.spacingSmall

                    Line {
                        objectName: "patientLinkEvidenceReferenceHelp"
                        text: qsTr("Use a practice-controlled reference only. Do not enter document contents or identity numbers.")
                        font: Theme.bodySmall
                        color: Theme.onSurfaceVariant
                    }
                    Label {
                        objectName: "patientLinkEvidenceReferenceCounter"
                        Layout.alignment: Qt.AlignTop
                        text: review.evidenceReference.length + "/" + review.evidenceReferenceLimit
                        textFormat: Text.PlainText
                        font: Theme.bodySmall
                        color: Theme.onSurfaceVariant
                        Accessible.role: Accessible.StaticText
                        Accessible.name: qsTr("%1 of %2 characters").arg(review.evidenceReference.length)
                                                                    .arg(review.evidenceReferenceLimit)
                    }
                }
                Attestation {
                    objectName: "patientLinkEvidenceAttested"
                    text: qsTr("I verified this evidence through the selected governed method.")
                    on: review.evidenceAttested
                    onToggledTo: value => review.evidenceAttested = value
                }
                Notice {
                    objectName: "patientLinkReviewPolicy"
                    iconName: "people"
                    heading: qsTr("Independent second review is required")
                    detail: qsTr("A different authorized healthcare user must approve the case before activation. Remote identity proofing is scaffolded but disabled for this release.")
                }
                Item {
                    Layout.fillWidth: true
                    implicitHeight: createButton.implicitHeight

                    FilledButton {
                        id: createButton
                        objectName: "patientLinkCreate"
                        visible: !review.busy
                        text: qsTr("Create review case")
                        iconName: "checklist"
                        enabled: review.canCreateCase
                        onClicked: review.createCase()
                    }
                    ProgressIndicator {
                        objectName: "patientLinkCreating"
                        anchors.verticalCenter: parent.verticalCenter
                        visible: review.busy
                        size: 24
                        name: qsTr("Creating review case")
                    }
                }
            }

            // The case loader and the case.
            Card {
                objectName: "patientLinkCaseLoader"
                visible: !review.startNew

                Heading {
                    objectName: "patientLinkLoaderHeading"
                    text: qsTr("Continue a case for this chart")
                }
                Line {
                    objectName: "patientLinkLoaderIntro"
                    text: qsTr("A case reference can load only when the server confirms it belongs to the chart selected above.")
                    color: Theme.onSurfaceVariant
                }
                LabelledTextField {
                    objectName: "patientLinkCaseReference"
                    Layout.fillWidth: true
                    label: qsTr("Case reference")
                    text: review.caseReference
                    enabled: !review.busy
                    Component.onCompleted: field.inputMethodHints = Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
                    onTextEdited: value => review.caseReference = value
                }
                RowLayout {
                    spacing: Theme.spacingSmall

                    OutlinedButton {
                        objectName: "patientLinkLoad"
                        text: qsTr("Load case for selected chart")
                        iconName: "search"
                        enabled: !review.busy
                        onClicked: review.loadCase()
                    }
                    ProgressIndicator {
                        objectName: "patientLinkWorking"
                        visible: review.busy
                        size: 24
                        name: qsTr("Updating chart-connection review")
                    }
                }
            }

            Card {
                objectName: "patientLinkCaseCard"
                visible: !review.startNew && review.hasCase

                Heading {
                    objectName: "patientLinkCaseHeading"
                    text: qsTr("Case ") + review.caseId
                }
                Line {
                    objectName: "patientLinkCaseState"
                    text: qsTr("Workflow state: ") + review.caseState
                }
                Line {
                    objectName: "patientLinkCaseStatus"
                    text: qsTr("Patient-visible status: ") + review.casePatientStatus
                }
                Line {
                    objectName: "patientLinkCaseVersion"
                    text: qsTr("Version: ") + review.caseVersion
                }
                Line {
                    objectName: "patientLinkCaseExpires"
                    visible: review.caseExpires.length > 0
                    text: qsTr("Expires: ") + review.caseExpires
                }
                Line {
                    objectName: "patientLinkCaseMissing"
                    visible: review.caseMissingEvidence.length > 0
                    text: qsTr("Missing evidence: ") + review.caseMissingEvidence
                }
                Notice {
                    objectName: "patientLinkIndependentReviewer"
                    Layout.topMargin: Theme.spacingSmall
                    visible: review.caseStage === "secondReview"
                    iconName: "person_search"
                    heading: qsTr("Independent reviewer checkpoint")
                    detail: qsTr("The server rejects a second decision by the first reviewer. Confirm the evidence and selected chart independently.")
                }
                Heading {
                    objectName: "patientLinkDecisionHeading"
                    Layout.topMargin: Theme.spacingSmall
                    visible: review.caseStage === "firstReview" || review.caseStage === "secondReview"
                    text: (review.caseStage === "secondReview" ? qsTr("Independent") : qsTr("First"))
                          + qsTr(" review decision")
                }
                Flow {
                    objectName: "patientLinkDecisions"
                    Layout.fillWidth: true
                    visible: review.caseStage === "firstReview" || review.caseStage === "secondReview"
                    spacing: Theme.spacingSmall

                    FilledButton {
                        objectName: "patientLinkApprove"
                        text: qsTr("Approve")
                        iconName: "check"
                        enabled: !review.busy
                        onClicked: review.reviewCase("approved")
                    }
                    OutlinedButton {
                        objectName: "patientLinkHold"
                        text: qsTr("Place on hold")
                        iconName: "pause"
                        enabled: !review.busy
                        onClicked: review.reviewCase("hold")
                    }
                    OutlinedButton {
                        objectName: "patientLinkReject"
                        text: qsTr("Reject")
                        iconName: "block"
                        contentColor: Theme.error
                        enabled: !review.busy
                        onClicked: review.reviewCase("rejected")
                    }
                }
                Line {
                    objectName: "patientLinkApprovedText"
                    Layout.topMargin: Theme.spacingSmall
                    visible: review.caseStage === "activation"
                    text: qsTr("All required review stages are approved. Reconfirm the selected chart before activation.")
                }
                FilledButton {
                    objectName: "patientLinkActivate"
                    visible: review.caseStage === "activation"
                    text: qsTr("Activate chart connection")
                    iconName: "link"
                    enabled: !review.busy
                    onClicked: review.confirmActivation()
                }
                Notice {
                    objectName: "patientLinkActive"
                    Layout.topMargin: Theme.spacingSmall
                    visible: review.caseStage === "active"
                    iconName: "check_circle"
                    heading: qsTr("Chart connection is active")
                    detail: qsTr("The patient receives only the separately governed read-only portal scope.")
                }
                Line {
                    objectName: "patientLinkCannotAdvance"
                    Layout.topMargin: Theme.spacingSmall
                    visible: review.caseStage === "none"
                    text: qsTr("This case cannot advance from this screen. Follow the practice hold, evidence, or remediation workflow.")
                }
            }
        }
    }
}
