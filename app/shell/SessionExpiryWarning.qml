import QtQuick

// Warns before an idle session ends, above every page and dialog. Until the
// session manager drives it, it passes its content through unchanged.
Item {
    objectName: "SessionExpiryWarning"
}
