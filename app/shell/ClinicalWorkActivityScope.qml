import QtQuick

import NolderParvex.Shell

// Marks its page as open clinical work for as long as the page exists, so a
// persona switch can refuse while the work is unsaved.
Item {
    id: scope

    required property Item content
    property bool active: true

    objectName: "ClinicalWorkActivityScope"

    ClinicalWorkActivityToken {
        objectName: "clinicalWorkActivityToken"
        active: scope.active
    }

    Component.onCompleted: {
        content.parent = scope
        content.anchors.fill = scope
    }
}
