import QtQuick

// Holds the update governance prompts above every page and dialog. Until
// updates are governed it passes its content through unchanged.
Item {
    objectName: "AutoUpdateGovernanceGuard"
}
