pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import NolderParvex.Ui
import NolderParvex.Workspace

// The family reviews of a coding record, one tile each, with their items,
// candidates and actions. It decides nothing itself: every action is a
// signal the coding panel sends on to the coding controller. While locked,
// every decision, reopening, correction and menu is inert; the evidence
// stays readable.
ColumnLayout {
    id: reviewPanel

    required property CodingFamilyListModel families
    property bool locked: false
    property bool allowAdd: true

    // An empty id is none: a family-level decision or reopening.
    signal decide(string family, string disposition, string itemId, string candidateId)
    signal reopen(string family, string itemId)
    signal correct(string family, string itemId)
    signal evidence(string family, string reference)

    spacing: Theme.spacingSmall

    component EvidenceButtons: Flow {
        id: evidenceRow

        required property string family
        required property var references
        required property string namePrefix

        Layout.fillWidth: true
        spacing: Theme.spacingXSmall
        visible: evidenceRow.references.length > 0

        Repeater {
            model: evidenceRow.references

            TextButton {
                required property string modelData
                required property int index

                objectName: evidenceRow.namePrefix + "-evidence-" + (index + 1)
                text: qsTr("Evidence %1").arg(index + 1)
                onClicked: reviewPanel.evidence(evidenceRow.family, modelData)
            }
        }
    }

    // "More options": the decisions that set an item or a family aside.
    component OptionsButton: TextButton {
        id: options

        required property string family
        // Empty for the whole family.
        property string itemId: ""

        text: qsTr("More options")
        enabled: !reviewPanel.locked
        Accessible.description: options.toolTipText
        readonly property string toolTipText: options.itemId.length > 0 ? qsTr("Code review options")
                                                                        : qsTr("Family review options")
        onClicked: menu.open()

        AppToolTip {
            visible: options.hovered || options.visualFocus
            text: options.toolTipText
        }

        Menu {
            id: menu

            objectName: options.objectName + "Menu"
            y: options.height

            MenuItem {
                objectName: options.objectName + "-review_later"
                font: Theme.bodyLarge
                text: qsTr("Review later")
                Accessible.name: text
                onTriggered: reviewPanel.decide(options.family, "review_later", options.itemId, "")
            }
            MenuItem {
                objectName: options.objectName + "-rejected"
                font: Theme.bodyLarge
                text: qsTr("Reject suggestion")
                Accessible.name: text
                onTriggered: reviewPanel.decide(options.family, "rejected", options.itemId, "")
            }
            MenuItem {
                objectName: options.objectName + "-not_applicable"
                font: Theme.bodyLarge
                text: qsTr("Not applicable")
                Accessible.name: text
                onTriggered: reviewPanel.decide(options.family, "not_applicable", options.itemId, "")
            }
            MenuItem {
                objectName: options.objectName + "-leave_blank"
                font: Theme.bodyLarge
                text: qsTr("Leave blank — no further review")
                Accessible.name: text
                onTriggered: reviewPanel.decide(options.family, "leave_blank", options.itemId, "")
            }
        }
    }

    Repeater {
        objectName: "codingFamilies"
        model: reviewPanel.families

        ExpandableTile {
            id: tile

            required property string family
            required title
            required subtitle
            required property bool noSupportedCandidate
            required property bool showsItems
            required property bool reopenOnly
            required property bool familyOptions
            required property CodingReviewRowsModel rows

            // The button pressed goes once the decision is taken (an
            // accepted code is listed as the selection, a reopened item
            // offers its candidates): the keyboard that was on it goes to
            // the family's header, which says how the review now stands.
            function keepKeyboard(pressed: ButtonBase) {
                if (pressed.activeFocus && pressed.focusReason !== Qt.MouseFocusReason)
                    tile.focusHeader()
            }

            objectName: "coding-family-" + family
            Layout.fillWidth: true
            expanded: true

            Label {
                objectName: tile.objectName + "-no-candidate"
                Layout.fillWidth: true
                visible: tile.noSupportedCandidate
                text: qsTr("No supported candidate for this encounter.")
                font: Theme.bodyMedium
                color: Theme.onSurfaceVariant
                wrapMode: Text.Wrap
            }

            Repeater {
                model: tile.showsItems ? tile.rows : null

                ColumnLayout {
                    id: line

                    required property string rowKey
                    required property string kind
                    required property string itemId
                    required property string candidateId
                    required property string line
                    required property string status
                    required property var evidenceRefs
                    required property string acceptName

                    objectName: "coding-row-" + tile.family + "-" + rowKey
                    Layout.fillWidth: true
                    spacing: Theme.spacingXXSmall

                    Label {
                        Layout.fillWidth: true
                        visible: line.kind === "selection" || line.kind === "candidate"
                        text: line.line
                        textFormat: Text.PlainText
                        font: line.kind === "selection" ? Theme.titleSmall : Theme.bodyLarge
                        color: Theme.onSurface
                        wrapMode: Text.Wrap
                    }
                    Label {
                        Layout.fillWidth: true
                        visible: line.kind === "selection"
                        text: line.status
                        font: Theme.bodyMedium
                        color: Theme.onSurfaceVariant
                        wrapMode: Text.Wrap
                    }
                    EvidenceButtons {
                        family: tile.family
                        references: line.evidenceRefs
                        namePrefix: line.objectName
                    }
                    OutlinedButton {
                        id: reopenItem
                        objectName: line.kind === "reopen" ? "coding-reopen-" + tile.family + "-" + line.itemId : ""
                        visible: line.kind === "reopen"
                        enabled: !reviewPanel.locked
                        text: qsTr("Reopen item")
                        onClicked: {
                            tile.keepKeyboard(reopenItem)
                            reviewPanel.reopen(tile.family, line.itemId)
                        }
                    }
                    FilledButton {
                        id: accept
                        objectName: line.kind === "candidate"
                                    ? "coding-accept-" + tile.family + "-" + line.itemId + "-" + line.candidateId : ""
                        visible: line.kind === "candidate"
                        enabled: !reviewPanel.locked
                        text: qsTr("Accept this code")
                        // Every candidate's button reads the same: the name says which code.
                        Accessible.name: line.acceptName
                        onClicked: {
                            tile.keepKeyboard(accept)
                            reviewPanel.decide(tile.family, "accepted", line.itemId, line.candidateId)
                        }
                    }
                    Flow {
                        Layout.fillWidth: true
                        visible: line.kind === "actions"
                        spacing: Theme.spacingXSmall

                        OutlinedButton {
                            objectName: line.kind === "actions" ? "coding-correct-" + tile.family + "-" + line.itemId : ""
                            enabled: !reviewPanel.locked
                            text: qsTr("Select / correct")
                            onClicked: reviewPanel.correct(tile.family, line.itemId)
                        }
                        OptionsButton {
                            objectName: line.kind === "actions" ? "coding-options-" + tile.family + "-" + line.itemId : ""
                            family: tile.family
                            itemId: line.itemId
                        }
                    }
                }
            }

            Flow {
                Layout.fillWidth: true
                spacing: Theme.spacingXSmall
                visible: tile.showsItems && (reviewPanel.allowAdd || tile.familyOptions)

                OutlinedButton {
                    objectName: "coding-add-" + tile.family
                    visible: reviewPanel.allowAdd
                    enabled: !reviewPanel.locked
                    text: qsTr("Add a code")
                    onClicked: reviewPanel.correct(tile.family, "")
                }
                OptionsButton {
                    objectName: "coding-options-" + tile.family
                    visible: tile.familyOptions
                    family: tile.family
                }
            }

            OutlinedButton {
                id: reopenReview
                objectName: "coding-reopen-" + tile.family
                visible: tile.reopenOnly
                enabled: !reviewPanel.locked
                text: qsTr("Reopen review")
                onClicked: {
                    tile.keepKeyboard(reopenReview)
                    reviewPanel.reopen(tile.family, "")
                }
            }
        }
    }
}
