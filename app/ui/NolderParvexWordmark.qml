import QtQuick

// The brand wordmark, scaled to fit within maximumWidth.
Item {
    id: wordmark

    property real maximumWidth: 280
    property bool withTagline: false

    readonly property string productName: qsTr("Nolder Parvex")
    readonly property string tagline: qsTr("Clinical notes, carefully kept.")
    readonly property string label: withTagline ? productName + ". " + tagline : productName

    readonly property url artworkSource: withTagline ? "assets/brand/nolder-parvex-wordmark-color-with-tagline.png"
                                                     : "assets/brand/nolder-parvex-wordmark-color.png"

    implicitWidth: Math.min(maximumWidth, artwork.implicitWidth)
    implicitHeight: artwork.implicitWidth > 0 ? implicitWidth * artwork.implicitHeight / artwork.implicitWidth : 0

    Accessible.role: Accessible.Graphic
    Accessible.name: label

    // The artwork at its own size, for the wordmark's proportions; never drawn.
    Image {
        id: artwork
        objectName: "wordmarkArtwork"
        visible: false
        source: wordmark.artworkSource
        Accessible.ignored: true
    }

    Image {
        id: image
        objectName: "wordmarkImage"
        anchors.fill: parent
        source: wordmark.artworkSource
        fillMode: Image.PreserveAspectFit
        // The artwork is drawn large and shrunk: decoded at the size it is
        // drawn, it is scaled smoothly once, on loading. Mipmaps would keep
        // it as crisp, but generating them costs a software renderer a
        // fifth of a second on the first frame that shows the wordmark.
        sourceSize.width: Math.ceil(width * Screen.devicePixelRatio)
        smooth: true
        Accessible.ignored: true
    }
}
