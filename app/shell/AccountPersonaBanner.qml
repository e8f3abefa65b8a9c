import QtQuick

// Shows which account persona is active, above every page. Until personas
// can be switched it passes its content through unchanged.
Item {
    objectName: "AccountPersonaBanner"
}
