import QtQuick

// Sits around the homes so that a second passkey can be offered once signed
// in. It shows its page unchanged until that offer exists.
Item {
    objectName: "SecondPasskeyPromptHost"
}
