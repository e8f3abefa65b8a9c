/*
 * Applies a proportional line height to a whole text document, and does so again whenever its
 * contents change. Setting a document or factor and the document's contentsChanged signal all lead
 * to apply, where m_applying stops the signal caused by its own formatting from recursing.
 */
#include "app/workspace/text_line_height.h"

#include <QScopedValueRollback>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextDocument>

namespace np {

TextLineHeight::TextLineHeight(QObject *parent)
    : QObject(parent)
{
}

void TextLineHeight::setDocument(QQuickTextDocument *document)
{
    if (document == m_document)
        return;
    // Otherwise edits to the previous document would still trigger apply.
    disconnect(m_listening);
    m_document = document;
    if (QTextDocument *text = document ? document->textDocument() : nullptr) {
        // The format is layout, not an edit anyone could undo.
        text->setUndoRedoEnabled(false);
        m_listening = connect(text, &QTextDocument::contentsChanged, this, &TextLineHeight::apply);
    }
    apply();
    emit documentChanged();
}

void TextLineHeight::setFactor(qreal factor)
{
    if (qFuzzyCompare(factor, m_factor))
        return;
    m_factor = factor;
    apply();
    emit factorChanged();
}

void TextLineHeight::apply()
{
    QTextDocument *text = m_document ? m_document->textDocument() : nullptr;
    if (!text || m_applying)
        return;
    // Setting the format changes the contents once more.
    const QScopedValueRollback<bool> applying(m_applying, true);
    QTextBlockFormat format;
    // Percent: a factor of 1.5 becomes 150.
    format.setLineHeight(m_factor * 100, QTextBlockFormat::ProportionalHeight);
    QTextCursor cursor(text);
    cursor.select(QTextCursor::Document);
    // Merging leaves other block properties, such as alignment, as they were.
    cursor.mergeBlockFormat(format);
}

} // namespace np
