import QtQuick

// Shows its page only to the personas it allows. For now it lets everyone
// through; the persona check arrives with the account personas.
Item {
    id: guard

    required property Item content
    property var allowedPersonas: []

    objectName: "AccountPersonaGuard"

    Component.onCompleted: {
        content.parent = guard
        content.anchors.fill = guard
    }
}
