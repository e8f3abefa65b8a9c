/*
 * Draws the uncertain words as character formats through a QSyntaxHighlighter attached to the
 * editor's document. The outer object holds ranges, colour and composing flag; the inner
 * highlighter reads them by reference whenever Qt asks it to format a block. Each setter ignores
 * an unchanged value, otherwise stores it, redraws and emits changed().
 */
#include "app/dictation/dictation_confidence_highlighter.h"

#include <QTextCharFormat>
#include <QTextDocument>

#include <algorithm>

namespace np {

class DictationConfidenceHighlighter::Highlighter : public QSyntaxHighlighter {
public:
    Highlighter(QTextDocument *document, DictationConfidenceHighlighter &owner)
        : QSyntaxHighlighter(document)
        , m_owner(owner)
    {
    }

protected:
    void highlightBlock(const QString &text) override
    {
        // Qt replaces a block's formats with what this call sets, so returning early clears the
        // underlines.
        if (m_owner.m_composing)
            return;
        QTextCharFormat format;
        // Qt Quick's text renderer draws only a solid underline.
        format.setUnderlineStyle(QTextCharFormat::SingleUnderline);
        format.setUnderlineColor(m_owner.m_color);
        // The renderer draws the underline in the text's colour, so the word
        // takes the colour too.
        format.setForeground(m_owner.m_color);
        // Ranges count from the start of the document, setFormat() from the start of the block.
        // For a block at 10 with 5 characters, the range 12 to 20 is cut to 12 to 15 and drawn as
        // setFormat(2, 3); a range wholly outside gives start >= end.
        const int blockStart = currentBlock().position();
        const int blockEnd = blockStart + int(text.size());
        for (const QVariant &value : std::as_const(m_owner.m_ranges)) {
            const QVariantMap range = value.toMap();
            const int start = std::max(range.value(QStringLiteral("start")).toInt(), blockStart);
            const int end = std::min(range.value(QStringLiteral("end")).toInt(), blockEnd);
            if (start < end)
                setFormat(start - blockStart, end - start, format);
        }
    }

private:
    DictationConfidenceHighlighter &m_owner;
};

DictationConfidenceHighlighter::DictationConfidenceHighlighter(QObject *parent)
    : QObject(parent)
{
}

DictationConfidenceHighlighter::~DictationConfidenceHighlighter()
{
    // It reads this object's ranges while it draws.
    delete m_highlighter.data();
}

void DictationConfidenceHighlighter::setDocument(QQuickTextDocument *document)
{
    if (m_document == document)
        return;
    // Null if the old document already took its highlighter with it, and deleting null does
    // nothing.
    delete m_highlighter.data();
    m_document = document;
    // A new highlighter schedules its own first pass, so refresh() is not called here.
    if (document && document->textDocument())
        m_highlighter = new Highlighter(document->textDocument(), *this);
    emit changed();
}

void DictationConfidenceHighlighter::setRanges(const QVariantList &ranges)
{
    if (m_ranges == ranges)
        return;
    m_ranges = ranges;
    refresh();
    emit changed();
}

void DictationConfidenceHighlighter::setColor(const QColor &color)
{
    if (m_color == color)
        return;
    m_color = color;
    refresh();
    emit changed();
}

void DictationConfidenceHighlighter::setComposing(bool composing)
{
    if (m_composing == composing)
        return;
    m_composing = composing;
    refresh();
    emit changed();
}

void DictationConfidenceHighlighter::refresh()
{
    if (m_highlighter)
        m_highlighter->rehighlight();
}

} // namespace np
