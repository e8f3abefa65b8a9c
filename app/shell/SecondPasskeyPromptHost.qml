import QtQuick
import NolderParvex.Shell

// Sits around the homes and shows its page unchanged. Once it is in place it
// may offer a second passkey to an account that has only one (see
// SecondPasskeyPromptHostModel); each new host checks again.
Item {
    objectName: "SecondPasskeyPromptHost"

    SecondPasskeyPromptHostModel {
        objectName: "secondPasskeyPromptModel"
    }
}
