import QtQuick

// The brand wordmark, scaled to fit within maximumWidth.
Item {
    id: wordmark

    property real maximumWidth: 280
    property bool withTagline: false

    readonly property string productName: qsTr("Nolder Parvex")
    readonly property string tagline: qsTr("Clinical notes, carefully kept.")
    readonly property string label: withTagline ? productName + ". " + tagline : productName

    implicitWidth: Math.min(maximumWidth, image.implicitWidth)
    implicitHeight: image.implicitWidth > 0 ? implicitWidth * image.implicitHeight / image.implicitWidth : 0

    Accessible.role: Accessible.Graphic
    Accessible.name: label

    Image {
        id: image
        objectName: "wordmarkImage"
        anchors.fill: parent
        source: wordmark.withTagline ? "assets/brand/nolder-parvex-wordmark-color-with-tagline.png"
                                     : "assets/brand/nolder-parvex-wordmark-color.png"
        fillMode: Image.PreserveAspectFit
        // The artwork is drawn large; mipmapping keeps it crisp when shrunk.
        smooth: true
        mipmap: true
        Accessible.ignored: true
    }
}
