import QtQuick

// Scales the application's text with the system's text-scale setting. Until
// that setting is read it passes its content through unchanged.
Item {
    objectName: "WindowsTextScale"
}
