pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui
import NolderParvex.Updates

// "/about": what the application is, which version and build run, what
// changed in the latest and in earlier releases, the legal documents and the
// open-source licences.
AppScaffold {
    id: screen

    // Narrow windows: at most 360 wide the shorter texts, below 430 the
    // tighter spacing.
    readonly property bool veryCompact: width <= 360
    readonly property bool compact: width < 430
    readonly property int gap: compact ? Theme.spacingSmall : Theme.spacingMedium
    readonly property int cardPadding: compact ? Theme.spacingMedium : Theme.spacingLarge

    objectName: "AboutScreen"
    title: qsTr("About Nolder Parvex")

    appBar: NolderAppBar {
        leading: IconButton {
            objectName: "aboutBackButton"
            iconName: "arrow_back"
            name: qsTr("Back")
            onActivated: about.back()
        }
        title: Label {
            objectName: "pageTitle"
            text: screen.title
            Accessible.role: Accessible.Heading
            Accessible.name: text
            font: Theme.titleLarge
            color: Theme.onSurface
            elide: Text.ElideRight
        }
    }

    AboutScreenModel {
        id: about
    }

    ReleaseNotesModel {
        id: notes
    }

    component VersionRow: RowLayout {
        id: versionRow

        property string label
        property string value

        Layout.fillWidth: true
        spacing: Theme.spacingSmall

        Label {
            text: versionRow.label + ":"
            font: Theme.bodyMediumEmphasized
            color: Theme.onSurface
            Accessible.ignored: true
        }
        Label {
            objectName: versionRow.objectName + "Value"
            Layout.fillWidth: true
            text: versionRow.value
            textFormat: Text.PlainText
            wrapMode: Text.WrapAnywhere
            font: Theme.bodyMedium
            color: Theme.onSurfaceVariant
            Accessible.role: Accessible.StaticText
            Accessible.name: versionRow.label + ": " + versionRow.value
        }
    }

    PageScrollView {
        id: scroller

        objectName: "aboutScroll"
        anchors.fill: parent
        implicitWidth: 0
        implicitHeight: 0
        contentHeight: content.implicitHeight + 2 * screen.gap

        ColumnLayout {
            id: content

            width: Math.max(0, Math.min(720, scroller.availableWidth - 2 * screen.gap))
            x: Math.max(0, (scroller.availableWidth - width) / 2)
            y: screen.gap
            spacing: screen.gap

            AboutCard {
                objectName: "brandingCard"
                Layout.fillWidth: true
                padding: screen.cardPadding

                RowLayout {
                    Layout.fillWidth: true
                    spacing: Theme.spacingSmall

                    NolderParvexWordmark {
                        objectName: "aboutWordmark"
                        maximumWidth: Math.min(220, content.width - betaBadge.width - 3 * screen.cardPadding)
                    }
                    Rectangle {
                        id: betaBadge

                        objectName: "betaBadge"
                        Layout.alignment: Qt.AlignVCenter
                        implicitWidth: betaText.implicitWidth + 2 * Theme.spacingSmall
                        implicitHeight: betaText.implicitHeight + Theme.spacingXXSmall * 2
                        radius: Theme.cornerExtraSmall
                        color: Theme.caution
                        border.width: Theme.highContrast ? Theme.outlineWidth : 0
                        border.color: Theme.onCaution

                        Label {
                            id: betaText

                            anchors.centerIn: parent
                            text: qsTr("BETA")
                            font: Theme.labelSmall
                            color: Theme.onCaution
                            Accessible.role: Accessible.StaticText
                            Accessible.name: text
                        }
                    }
                    Item {
                        Layout.fillWidth: true
                    }
                }
                Label {
                    objectName: "brandingLine"
                    Layout.fillWidth: true
                    text: screen.veryCompact ? qsTr("Version, updates, and legal docs.")
                                             : qsTr("Track app version details, recent updates, and legal documents.")
                    wrapMode: Text.Wrap
                    font: Theme.bodyMedium
                    color: Theme.onSurfaceVariant
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }

            AboutCard {
                objectName: "versionCard"
                Layout.fillWidth: true
                padding: screen.cardPadding
                title: qsTr("App Version")

                VersionRow {
                    objectName: "releaseVersion"
                    label: qsTr("Release version")
                    value: about.releaseVersion
                }
                VersionRow {
                    objectName: "buildNumber"
                    label: qsTr("Build number")
                    value: about.buildNumber
                }
                VersionRow {
                    objectName: "platform"
                    label: qsTr("Platform")
                    value: about.platform
                }
            }

            AboutCard {
                objectName: "latestReleaseCard"
                Layout.fillWidth: true
                padding: screen.cardPadding
                title: qsTr("Latest release highlights")

                Label {
                    objectName: "latestReleaseLine"
                    Layout.fillWidth: true
                    text: screen.veryCompact ? qsTr("Recent changes:") : qsTr("What changed in the most recent release:")
                    wrapMode: Text.Wrap
                    font: Theme.bodyMedium
                    color: Theme.onSurfaceVariant
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
                Label {
                    objectName: "latestReleaseHeading"
                    Layout.fillWidth: true
                    visible: text.length > 0
                    text: notes.latestTitle
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: Theme.titleSmall
                    color: Theme.onSurface
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
                ReleaseSections {
                    objectName: "latestReleaseSections"
                    Layout.fillWidth: true
                    model: notes.latestSections
                }
            }

            AboutCard {
                objectName: "previousReleasesCard"
                Layout.fillWidth: true
                padding: screen.cardPadding
                title: qsTr("Previous releases")

                Label {
                    objectName: "previousReleasesLine"
                    Layout.fillWidth: true
                    text: screen.veryCompact ? qsTr("Tap to expand.") : qsTr("Tap a version to expand details.")
                    wrapMode: Text.Wrap
                    font: Theme.bodyMedium
                    color: Theme.onSurfaceVariant
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
                Repeater {
                    objectName: "previousReleases"
                    model: notes.previous

                    delegate: ExpandableRow {
                        id: releaseRow

                        required property var modelData

                        objectName: "release-" + modelData.version
                        Layout.fillWidth: true
                        title: modelData.title

                        ReleaseSections {
                            Layout.fillWidth: true
                            model: releaseRow.modelData.sections
                        }
                    }
                }
            }

            AboutCard {
                objectName: "legalCard"
                Layout.fillWidth: true
                padding: screen.cardPadding
                title: qsTr("Legal & Policy")

                AboutLinkRow {
                    objectName: "eulaRow"
                    Layout.fillWidth: true
                    iconName: "description"
                    text: qsTr("End-User License Agreement")
                    subtitle: screen.veryCompact ? qsTr("View in-app EULA") : qsTr("View the bundled in-app EULA")
                    busy: about.eulaLoading
                    enabled: !about.eulaLoading
                    onClicked: about.openEula()
                }
                AboutLinkRow {
                    objectName: "privacyRow"
                    Layout.fillWidth: true
                    iconName: "shield"
                    trailingIcon: "open_in_new"
                    text: qsTr("Privacy Policy")
                    subtitle: screen.veryCompact ? qsTr("Opens in browser") : qsTr("Opens ") + about.privacyPolicyAddress
                    onClicked: about.openPrivacyPolicy()
                }
                AboutLinkRow {
                    objectName: "termsRow"
                    Layout.fillWidth: true
                    iconName: "gavel"
                    trailingIcon: "open_in_new"
                    text: qsTr("Terms of Service")
                    subtitle: screen.veryCompact ? qsTr("Opens in browser") : qsTr("Opens ") + about.termsOfServiceAddress
                    onClicked: about.openTermsOfService()
                }
            }

            AboutCard {
                objectName: "licensesCard"
                Layout.fillWidth: true
                padding: screen.cardPadding

                AboutLinkRow {
                    objectName: "licensesRow"
                    Layout.fillWidth: true
                    iconName: "code"
                    text: qsTr("Open Source Licenses")
                    subtitle: screen.veryCompact ? qsTr("Third-party package licenses")
                                                 : qsTr("View third-party licenses used by this app")
                    onClicked: about.openLicenses()
                }
            }
        }
    }
}
