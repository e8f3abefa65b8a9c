import QtQuick
import NolderParvex.Ui

// A small line icon drawn on a 24 by 24 grid and scaled to its size, in the
// theme's icon colour unless told otherwise. Drawn here rather than taken
// from an icon theme: Windows has none, and a missing theme icon would leave
// an empty gap. Decorative by default: the control beside it says what it
// does.
Canvas {
    id: icon

    // "document", "openInNew", "gavel" or "error"; anything else draws nothing.
    property string name: ""
    property color color: Theme.iconColor
    property real size: Theme.iconSize

    implicitWidth: size
    implicitHeight: size
    Accessible.ignored: true

    onNameChanged: requestPaint()
    onColorChanged: requestPaint()
    onWidthChanged: requestPaint()
    onHeightChanged: requestPaint()

    function strokeDocument(ctx) {
        // A page with its top right corner folded, and two lines of text.
        ctx.beginPath()
        ctx.moveTo(5, 2)
        ctx.lineTo(14, 2)
        ctx.lineTo(19, 7)
        ctx.lineTo(19, 22)
        ctx.lineTo(5, 22)
        ctx.closePath()
        ctx.moveTo(14, 2)
        ctx.lineTo(14, 7)
        ctx.lineTo(19, 7)
        ctx.moveTo(8, 13)
        ctx.lineTo(16, 13)
        ctx.moveTo(8, 17)
        ctx.lineTo(13, 17)
        ctx.stroke()
    }

    function strokeOpenInNew(ctx) {
        // A box open at its top right corner, with an arrow leaving through it.
        ctx.beginPath()
        ctx.moveTo(20, 14)
        ctx.lineTo(20, 20)
        ctx.lineTo(4, 20)
        ctx.lineTo(4, 4)
        ctx.lineTo(10, 4)
        ctx.moveTo(14, 4)
        ctx.lineTo(20, 4)
        ctx.lineTo(20, 10)
        ctx.moveTo(20, 4)
        ctx.lineTo(11, 13)
        ctx.stroke()
    }

    function drawGavel(ctx) {
        // The head across the handle, and the block it strikes.
        ctx.beginPath()
        ctx.moveTo(15.4, 6.9)
        ctx.lineTo(11.1, 2.6)
        ctx.lineTo(2.6, 11.1)
        ctx.lineTo(6.9, 15.4)
        ctx.closePath()
        ctx.fill()
        ctx.beginPath()
        ctx.moveTo(11, 11)
        ctx.lineTo(20, 20)
        ctx.moveTo(3, 21)
        ctx.lineTo(13, 21)
        ctx.stroke()
    }

    function drawError(ctx) {
        // An exclamation mark in a ring.
        ctx.beginPath()
        ctx.arc(12, 12, 9, 0, 2 * Math.PI)
        ctx.moveTo(12, 7)
        ctx.lineTo(12, 13)
        ctx.stroke()
        ctx.beginPath()
        ctx.arc(12, 16.5, 1.25, 0, 2 * Math.PI)
        ctx.fill()
    }

    onPaint: {
        const ctx = getContext("2d")
        ctx.reset()
        if (width <= 0 || height <= 0)
            return
        ctx.scale(width / 24, height / 24)
        ctx.strokeStyle = icon.color
        ctx.fillStyle = icon.color
        ctx.lineWidth = 2
        ctx.lineCap = "round"
        ctx.lineJoin = "round"
        if (icon.name === "document")
            strokeDocument(ctx)
        else if (icon.name === "openInNew")
            strokeOpenInNew(ctx)
        else if (icon.name === "gavel")
            drawGavel(ctx)
        else if (icon.name === "error")
            drawError(ctx)
    }
}
